# The program's window layer and classes.
add_library(platform_ui STATIC
    src/platform/MessageMap.cpp src/platform/Resources.cpp src/platform/Controls.cpp
    src/platform/Dialog.cpp src/platform/Application.cpp src/platform/File.cpp)
target_include_directories(platform_ui PUBLIC src)
target_link_libraries(platform_ui PUBLIC Qt6::Widgets platform_net platform_files)

add_library(qaldren_app STATIC
    src/QaldrenUpdate.cpp src/QaldrenUpdateDlg.cpp src/QaldrenUpdateSession.cpp src/QaldrenUpdateRecord.cpp src/StreamDigest.cpp src/IPSetting.cpp
    res/Resources.cpp res/resources.qrc)
target_include_directories(qaldren_app PUBLIC src res)
target_link_libraries(qaldren_app PUBLIC platform_ui qaldren_net qaldren_protocol qaldren_fleet qaldren_several)
# The several-registers window and the entry that opens it in Korean: the
# .ts files are the sources (`cmake --build build --target update_translations`
# refreshes them from the code), their .qm files are built into the program,
# with Qt's own Korean for its standard buttons and dialogs.
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)
# The texts translated for the operator; the translations test reads the same list.
set(QALDREN_I18N_SOURCES)
foreach(f src/several/SeveralRegistersDlg.cpp src/several/SeveralRegistersDlg.h
          src/several/RegisterTable.cpp src/several/RegisterTable.h
          src/several/Report.cpp src/several/Report.h res/Resources.cpp)
    list(APPEND QALDREN_I18N_SOURCES ${CMAKE_SOURCE_DIR}/${f})
endforeach()
qt_add_translations(qaldren_app
    TS_FILES res/translations/qaldren_ko.ts
    SOURCES ${QALDREN_I18N_SOURCES}
    LUPDATE_OPTIONS -no-obsolete -locations none
    RESOURCE_PREFIX /i18n)
find_file(QALDREN_QTBASE_KO qtbase_ko.qm
    PATHS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}" /usr/share/qt6/translations NO_DEFAULT_PATH)
if(QALDREN_QTBASE_KO)
    get_filename_component(qtbase_ko_dir "${QALDREN_QTBASE_KO}" DIRECTORY)
    qt_add_resources(qaldren_app qt_translations PREFIX /i18n BASE "${qtbase_ko_dir}" FILES "${QALDREN_QTBASE_KO}")
else()
    message(WARNING "qtbase_ko.qm not found (qt6-translations-l10n): Qt's own buttons are taken from the system at run time")
endif()

# The version record and the About box take the number from project().
target_compile_definitions(qaldren_app PRIVATE QALDREN_VERSION="${PROJECT_VERSION}")

add_executable(QaldrenUpdate src/main.cpp)
target_link_libraries(QaldrenUpdate PRIVATE qaldren_app)
set_target_properties(QaldrenUpdate PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Installing like any desktop program.
include(GNUInstallDirs)
install(TARGETS QaldrenUpdate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES res/qaldren-update.desktop res/qaldren-update-several.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48)
    install(FILES res/icons/qaldren-update-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME qaldren-update.png)
endforeach()
configure_file(res/QaldrenUpdate.1.in QaldrenUpdate.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/QaldrenUpdate.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)


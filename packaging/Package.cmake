# Three Debian packages, one per install component, under /usr, built by
# `cmake --build BUILD --target package` (CPack's DEB generator):
#   qaldren-push      the command-line uploader, Qt Core only (headless shop PCs)
#   qaldren-update    the window; install() rules without a component land here
#   qaldren-register  the register simulator, for training
set(QALDREN_PACKAGE_MAINTAINER "QaldrenUpdate developers <qaldren-update@example.com>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qaldren-update)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QALDREN_PACKAGE_MAINTAINER})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL qaldren-push qaldren-update qaldren-register)
foreach(c IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${c} C)
    set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${c})
    set(CPACK_DEBIAN_${C}_FILE_NAME DEB-DEFAULT)   # NAME_VERSION_ARCH.deb
endforeach()
set(CPACK_DEBIAN_QALDREN-UPDATE_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_QALDREN-UPDATE_DESCRIPTION [=[update QALDREN point-of-sale registers over the shop network
QaldrenUpdate sends a new application program or a picture to a QALDREN
point-of-sale cash register over the shop's network and shows the register's
verdict. Registers 1 to 32 are reached at 192.168.0.11 to 192.168.0.42, TCP
port 2001. The tool is in the desktop menu under Office, with a window that
updates several registers at once.]=])
set(CPACK_DEBIAN_QALDREN-PUSH_DESCRIPTION [=[update every QALDREN register of a shop from the command line
qaldren-push uploads a new application program or a picture to many QALDREN
point-of-sale registers at once over the shop's network, for scripts and for
work over SSH, and keeps a record of what each register took. It needs no
desktop.]=])
set(CPACK_DEBIAN_QALDREN-REGISTER_DESCRIPTION [=[simulated QALDREN registers for training and tests
qaldren-register plays the update service of QALDREN point-of-sale registers
on TCP, with fault modes, so that uploads can be tried without a register.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Libraries from the binaries (dpkg-shlibdeps); the font stands in for the
# dialogs' Korean face, which Debian does not have.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_QALDREN-UPDATE_PACKAGE_DEPENDS fonts-nanum)
# The group, the one record's folder and the per-register lock files, made
# at boot by systemd-tmpfiles and at once by the postinst, for both
# uploaders; the postinst also brings an older version's history into the
# record, once. Each package ships the entry under its own name: they
# install side by side, and either alone is whole.
foreach(c qaldren-push qaldren-update)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/tmpfiles.conf DESTINATION lib/tmpfiles.d RENAME ${c}.conf COMPONENT ${c})
    set(QALDREN_TMPFILES ${c}.conf)
    set(QALDREN_PACKAGE ${c})
    if(c STREQUAL qaldren-push)
        set(QALDREN_IMPORT "qaldren-push import-history")
    else()
        set(QALDREN_IMPORT "QaldrenUpdate --import-history")
    endif()
    configure_file(${CMAKE_CURRENT_LIST_DIR}/postinst.in ${CMAKE_BINARY_DIR}/packaging/${c}/postinst @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    string(TOUPPER ${c} C)
    set(CPACK_DEBIAN_${C}_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/${c}/postinst)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian's layout of the staged tree: compressed manual pages, a changelog and
# the copyright file (the work dh_installdocs and dh_compress do for packages
# built from a debian/ folder).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/stage.cmake)
set(CPACK_QALDREN_DOCS ${CMAKE_CURRENT_LIST_DIR})
include(CPack)

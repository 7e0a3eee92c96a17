# Runs inside CPack after the install into the staging tree, before packing.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")

file(MAKE_DIRECTORY "${doc}")
file(COPY "${CPACK_QALDREN_DOCS}/copyright" DESTINATION "${doc}")
set(VERSION "${CPACK_PACKAGE_VERSION}")
set(MAINTAINER "${CPACK_PACKAGE_CONTACT}")
configure_file("${CPACK_QALDREN_DOCS}/changelog.in" "${doc}/changelog" @ONLY)

file(GLOB_RECURSE pages LIST_DIRECTORIES false "${root}/share/man/*")
foreach(f IN LISTS pages ITEMS "${doc}/changelog")
    if(NOT f MATCHES "\\.gz$")
        execute_process(COMMAND gzip -9nf "${f}" RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "cannot compress ${f}")
        endif()
    endif()
endforeach()

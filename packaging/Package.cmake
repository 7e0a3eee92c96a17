# The Debian package: whatever the install rules install, under /usr, built by
# `cmake --build BUILD --target package` (CPack's DEB generator). It has no
# components, so every later install() rule lands in it without a change here.
set(QALDREN_PACKAGE_MAINTAINER "QaldrenUpdate developers <qaldren-update@example.com>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qaldren-update)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QALDREN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "update QALDREN point-of-sale registers over the shop network")
set(CPACK_PACKAGE_DESCRIPTION [=[
QaldrenUpdate sends a new application program or a picture to a QALDREN
point-of-sale cash register over the shop's network and shows the register's
verdict. Registers 1 to 32 are reached at 192.168.0.11 to 192.168.0.42, TCP
port 2001. The tool is in the desktop menu under Office.

The package also holds qaldren-push, which updates many registers at once
from the command line, and qaldren-register, which plays the registers' side
of an update for training and tests.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)            # qaldren-update_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Libraries from the binaries (dpkg-shlibdeps); the font stands in for the
# dialogs' Korean face, which Debian does not have.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-nanum)
# Debian's layout of the staged tree: compressed manual pages, a changelog and
# the copyright file (the work dh_installdocs and dh_compress do for packages
# built from a debian/ folder).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/stage.cmake)
set(CPACK_QALDREN_DOCS ${CMAKE_CURRENT_LIST_DIR})
include(CPack)

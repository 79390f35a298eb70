# Installation (the program, its man page and its documentation) and the
# Debian package. A toolchain file may name a package of its own
# (QDXTOP_DEBIAN_PACKAGE, as the ARMv6 build does); its documentation then
# goes to /usr/share/doc/<that name>, where Debian looks for it.
if(NOT QDXTOP_DEBIAN_PACKAGE)
  set(QDXTOP_DEBIAN_PACKAGE qdxtop)
endif()
set(CMAKE_INSTALL_DOCDIR share/doc/${QDXTOP_DEBIAN_PACKAGE} CACHE PATH "Documentation (DATAROOTDIR/doc/${QDXTOP_DEBIAN_PACKAGE})")
include(GNUInstallDirs)

install(TARGETS qdxtop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The man page carries the project's version.
set(QDXTOP_MAN_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/qdxtop.1)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/doc/qdxtop.1 ${QDXTOP_MAN_SOURCE} @ONLY)

# The changelog's newest entry names the release; a version bumped in
# project() alone would ship a package whose changelog says otherwise.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog QDXTOP_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT QDXTOP_CHANGELOG_TOP MATCHES "^qdxtop \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "doc/changelog begins with \"${QDXTOP_CHANGELOG_TOP}\": "
                      "its newest entry must be version ${PROJECT_VERSION}")
endif()

# Debian keeps man pages and changelogs compressed; where gzip is at hand
# they are installed as .gz, else as they stand.
find_program(QDXTOP_GZIP gzip)
if(QDXTOP_GZIP AND NOT WIN32)
  set(QDXTOP_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/qdxtop.1.gz)
  set(QDXTOP_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  # -n leaves the name and time out, so that the package builds the same bytes every time.
  add_custom_command(
    OUTPUT ${QDXTOP_MAN_PAGE}
    COMMAND ${QDXTOP_GZIP} -9 -n -c ${QDXTOP_MAN_SOURCE} > ${QDXTOP_MAN_PAGE}
    DEPENDS ${QDXTOP_MAN_SOURCE}
    VERBATIM)
  add_custom_command(
    OUTPUT ${QDXTOP_CHANGELOG}
    COMMAND ${QDXTOP_GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog > ${QDXTOP_CHANGELOG}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog
    VERBATIM)
  add_custom_target(qdxtop_docs ALL DEPENDS ${QDXTOP_MAN_PAGE} ${QDXTOP_CHANGELOG})
else()
  set(QDXTOP_MAN_PAGE ${QDXTOP_MAN_SOURCE})
  set(QDXTOP_CHANGELOG ${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog)
endif()
install(FILES ${QDXTOP_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# /usr/share/doc/qdxtop: what a sysop reads first, and a board to start from.
# The pages the README links to stand in doc/ beside it, as in the sources.
install(FILES README.md doc/copyright ${QDXTOP_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES doc/DOWNLOAD-LOGS.md doc/LIVE-BOARD.md doc/WINDOWS.md doc/RASPBERRY-PI.md doc/FILE-FORMATS.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)
install(FILES doc/qdxtop.logrotate DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY example/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/board)
# The static ARMv6 build tells lintian that it is static on purpose.
if(QDXTOP_STATIC AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/lintian/${QDXTOP_DEBIAN_PACKAGE})
  install(FILES packaging/lintian/${QDXTOP_DEBIAN_PACKAGE} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides)
endif()

# The nightly run as a systemd timer per board, a template whose instance
# is the board's directory; the package ships it and enables nothing. The
# runner starts the program with --board, which opens the directory safely
# and takes its owner, as a unit's User= cannot; a night with a "!" line
# fails the unit.
if(NOT WIN32)
  set(QDXTOP_BOARD_RUNNER ${CMAKE_INSTALL_FULL_LIBEXECDIR}/qdxtop/qdxtop-board)
  set(QDXTOP_PROGRAM_PATH ${CMAKE_INSTALL_FULL_BINDIR}/qdxtop)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/systemd/qdxtop@.service.in
                 ${CMAKE_CURRENT_BINARY_DIR}/systemd/qdxtop@.service @ONLY)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/systemd/qdxtop-board.in
                 ${CMAKE_CURRENT_BINARY_DIR}/systemd/qdxtop-board @ONLY)
  set(QDXTOP_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "Where the systemd units go, under the prefix")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/systemd/qdxtop@.service ${CMAKE_CURRENT_SOURCE_DIR}/systemd/qdxtop@.timer
          DESTINATION ${QDXTOP_SYSTEMD_UNIT_DIR})
  install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/systemd/qdxtop-board DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/qdxtop)
endif()

set(CPACK_PACKAGE_NAME ${QDXTOP_DEBIAN_PACKAGE})
set(CPACK_PACKAGE_VENDOR "The QDXTOP developers")
set(CPACK_PACKAGE_CONTACT "QDXTOP developers <qdxtop@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download counts and Top N downloads file for bulletin boards")
set(CPACK_PACKAGE_DESCRIPTION
    "QDXTOP counts the downloads that QDX recorded in QDX.STA into the board's
statistics data file and writes the board's ranked Top N downloads display
file, with progress on the console and in a stamped activity log. It is run
from the board's nightly event; no download is lost or counted twice, whatever
the disk, the input or a Ctrl-C does.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(NOT WIN32)
  # The package installs where the build was configured for (scripts/package.sh:
  # /usr), so that the paths written into the units and the runner hold.
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(NOT CMAKE_CROSSCOMPILING)
  # The architecture is CPack's own (the build machine's); Depends comes from
  # the libraries that the program links (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # The toolchain file names the Debian architecture. dpkg-shlibdeps knows only
  # the build machine's libraries, so Depends comes from the program's symbol
  # versions when CPack runs (cmake/cross-depends.cmake.in).
  if(QDXTOP_DEBIAN_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QDXTOP_DEBIAN_ARCHITECTURE})
  endif()
  if(QDXTOP_STATIC)
    # A static program needs no library of the system. It takes the place of
    # the qdxtop package, whose program is the same command for newer boards.
    set(CPACK_DEBIAN_PACKAGE_CONFLICTS qdxtop)
    set(CPACK_DEBIAN_PACKAGE_REPLACES qdxtop)
    set(CPACK_DEBIAN_PACKAGE_PROVIDES qdxtop)
    string(APPEND CPACK_PACKAGE_DESCRIPTION "

This is the build for the ARMv6 Raspberry Pis (Pi Zero, Zero W and Pi 1). It
is linked statically and runs on every 32-bit Raspberry Pi OS.")
  elseif(NOT WIN32)
    string(REGEX MATCH "^[0-9]+" QDXTOP_GCC_MAJOR ${CMAKE_CXX_COMPILER_VERSION})
    set(QDXTOP_PROGRAM_FILE ${CMAKE_CURRENT_BINARY_DIR}/qdxtop)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/cross-depends.cmake.in
                   ${CMAKE_CURRENT_BINARY_DIR}/cross-depends.cmake @ONLY)
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cross-depends.cmake)
  endif()
endif()

include(CPack)

# Installation (bin/qdxtop and its man page) and the Debian package.
include(GNUInstallDirs)

install(TARGETS qdxtop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian keeps man pages compressed; where gzip is at hand the page is
# installed as qdxtop.1.gz, else as it stands.
find_program(QDXTOP_GZIP gzip)
if(QDXTOP_GZIP AND NOT WIN32)
  set(QDXTOP_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/qdxtop.1.gz)
  add_custom_command(
    OUTPUT ${QDXTOP_MAN_PAGE}
    # -n leaves the name and time out, so that the package builds the same bytes every time.
    COMMAND ${QDXTOP_GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/doc/qdxtop.1 > ${QDXTOP_MAN_PAGE}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/qdxtop.1
    VERBATIM)
  add_custom_target(qdxtop_man ALL DEPENDS ${QDXTOP_MAN_PAGE})
else()
  set(QDXTOP_MAN_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/doc/qdxtop.1)
endif()
install(FILES ${QDXTOP_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME qdxtop)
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
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from the libraries that the program links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
find_program(QDXTOP_DPKG dpkg)
if(QDXTOP_DPKG)
  execute_process(COMMAND ${QDXTOP_DPKG} --print-architecture
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

include(CPack)

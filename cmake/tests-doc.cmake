# The man page against the sources: every message the program can print,
# every keyword of the control file and every switch has its entry in
# doc/qdxtop.1. The script reads the sources, not the program, so it runs
# on the host in every build.
add_test(NAME doc.man_page
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/doc/man_page_test.py ${CMAKE_SOURCE_DIR})
set_tests_properties(doc.man_page PROPERTIES TIMEOUT 120 LABELS doc)

# End-to-end tests: the built program run on boards in temporary directories,
# one CTest test per group so that they run in parallel.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The script runs on the host. Its path, not the Python3::Interpreter target:
# a cross build puts its emulator in front of every executable target.
foreach(group RunControl Log Statistics Display Failure)
  add_test(NAME e2e.${group}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/e2e_test.py
                   $<TARGET_FILE:qdxtop> ${CMAKE_CROSSCOMPILING_EMULATOR} -- ${group}Test)
  set_tests_properties(e2e.${group} PROPERTIES TIMEOUT 300 LABELS e2e)
endforeach()

# The ANSI display file, the preview and the Unix-style options.
foreach(group AnsiFile UnixOptions Preview Terminal)
  add_test(NAME e2e.${group}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/ansi_test.py
                   $<TARGET_FILE:qdxtop> ${CMAKE_CROSSCOMPILING_EMULATOR} -- ${group}Test)
  set_tests_properties(e2e.${group} PROPERTIES TIMEOUT 300 LABELS e2e)
endforeach()

# Names as today's boards write them, and the mistakes of a board set up by hand.
add_test(NAME e2e.Names
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/names_test.py
                 $<TARGET_FILE:qdxtop> ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(e2e.Names PROPERTIES TIMEOUT 300 LABELS e2e)

# Ctrl-C while the program waits, a Ctrl-C ignored by the parent, a closed
# standard output.
add_test(NAME e2e.Signals
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/signals_test.py
                 $<TARGET_FILE:qdxtop> ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(e2e.Signals PROPERTIES TIMEOUT 300 LABELS e2e)

# A live board: downloads during runs, runs at once, the lock, kills.
foreach(group LiveBoard KilledRun Lock)
  add_test(NAME e2e.${group}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/live_board_test.py
                   $<TARGET_FILE:qdxtop> ${CMAKE_CROSSCOMPILING_EMULATOR} -- ${group}Test)
  set_tests_properties(e2e.${group} PROPERTIES TIMEOUT 300 LABELS e2e)
endforeach()

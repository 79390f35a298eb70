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

# A live board: downloads during runs, runs at once, the lock, kills.
foreach(group LiveBoard KilledRun Lock)
  add_test(NAME e2e.${group}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/live_board_test.py
                   $<TARGET_FILE:qdxtop> ${CMAKE_CROSSCOMPILING_EMULATOR} -- ${group}Test)
  set_tests_properties(e2e.${group} PROPERTIES TIMEOUT 300 LABELS e2e)
endforeach()

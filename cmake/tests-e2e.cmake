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

# Runs under real memory limits (address-space limits where the system has them).
add_test(NAME e2e.MemoryLimit
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/memory_limit_test.py
                 $<TARGET_FILE:qdxtop> ${CMAKE_CROSSCOMPILING_EMULATOR} -- MemoryLimitTest)
set_tests_properties(e2e.MemoryLimit PROPERTIES TIMEOUT 300 LABELS e2e)

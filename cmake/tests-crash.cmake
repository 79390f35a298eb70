# Crash sweep: the program dies at each file operation in turn, then a
# normal run must count every download once and leave no stray file. The
# script drives a test build of the program that arms that death.
add_executable(qdxtop_crash_child ${CMAKE_SOURCE_DIR}/tests/fault/crash_child.cpp)
target_link_libraries(qdxtop_crash_child PRIVATE qdxcore)
add_test(NAME fault.crash_sweep
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/fault/crash_sweep_test.py
                 $<TARGET_FILE:qdxtop_crash_child> ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(fault.crash_sweep PROPERTIES TIMEOUT 1200 LABELS fault SKIP_RETURN_CODE 77
                     ENVIRONMENT "${QDXTOP_TEST_ENVIRONMENT}")

# Crash sweep: the program dies at each file operation in turn, then a
# normal run must count every download once and leave no stray file.
add_executable(qdxtop_crash_child ${CMAKE_SOURCE_DIR}/tests/fault/crash_child.cpp)
target_link_libraries(qdxtop_crash_child PRIVATE qdxcore)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME fault.crash
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/fault/crash_sweep_test.py
                 $<TARGET_FILE:qdxtop_crash_child> ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(fault.crash PROPERTIES TIMEOUT 1200 LABELS fault)

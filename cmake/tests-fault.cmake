# Fault tests: whole runs in which each file operation fails in turn or the
# list memory runs short, and Ctrl-C sent into runs of the real program.
add_executable(qdxtop_fault_tests ${CMAKE_SOURCE_DIR}/tests/fault/fault_sweep_test.cpp)
target_link_libraries(qdxtop_fault_tests PRIVATE qdxcore GTest::gtest GTest::gtest_main)
gtest_discover_tests(qdxtop_fault_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 1200 LABELS fault)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME fault.interrupt
         COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/fault/interrupt_test.py $<TARGET_FILE:qdxtop>)
set_tests_properties(fault.interrupt PROPERTIES TIMEOUT 1200 LABELS fault)

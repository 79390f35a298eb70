# Ctrl-C at the points where it could be missed or could cost the log its
# lines: whole runs in this process, with the fault seam pressing it.
add_executable(qdxtop_signal_tests ${CMAKE_SOURCE_DIR}/tests/fault/signal_test.cpp)
target_link_libraries(qdxtop_signal_tests PRIVATE qdxcore GTest::gtest GTest::gtest_main)
gtest_discover_tests(qdxtop_signal_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS fault)

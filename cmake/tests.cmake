# Unit tests: every *_test.cpp beside the code goes into one binary.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB_RECURSE QDXTOP_UNIT_TESTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/app/*_test.cpp
  ${CMAKE_SOURCE_DIR}/log/*_test.cpp
  ${CMAKE_SOURCE_DIR}/platform/*_test.cpp
  ${CMAKE_SOURCE_DIR}/stats/*_test.cpp
  ${CMAKE_SOURCE_DIR}/topten/*_test.cpp
  ${CMAKE_SOURCE_DIR}/util/*_test.cpp)

if(QDXTOP_UNIT_TESTS)
  add_executable(qdxtop_tests ${QDXTOP_UNIT_TESTS})
  target_link_libraries(qdxtop_tests PRIVATE qdxcore GTest::gtest GTest::gtest_main)
  gtest_discover_tests(qdxtop_tests DISCOVERY_TIMEOUT 60)
endif()

# Further groups of tests each keep their own file here.
file(GLOB QDXTOP_TEST_GROUPS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/tests-*.cmake)
foreach(group ${QDXTOP_TEST_GROUPS})
  include(${group})
endforeach()

# Tests. A native build takes the installed GoogleTest where it finds one; a
# cross build compiles it for its target from the sources that Debian's
# libgtest-dev ships, and every test program then runs through
# CMAKE_CROSSCOMPILING_EMULATOR.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()
if(NOT GTest_FOUND)
  if(NOT EXISTS ${QDXTOP_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "The tests need GoogleTest, and its sources are not in ${QDXTOP_GTEST_SOURCE} "
                        "either: install libgtest-dev, set QDXTOP_GTEST_SOURCE, "
                        "or configure with -DBUILD_TESTING=OFF")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QDXTOP_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(library gtest gtest_main)
    # GoogleTest's own warnings are not the project's to fix.
    set_target_properties(${library} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
endif()
include(GoogleTest)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# In a cross build the list of a test program's tests is read when the tests
# run rather than right after each build, so that building needs no emulator.
if(CMAKE_CROSSCOMPILING)
  set(QDXTOP_DISCOVERY_MODE PRE_TEST)
else()
  set(QDXTOP_DISCOVERY_MODE POST_BUILD)
endif()

# A test program of GoogleTest tests, each test run as a CTest test of its own.
function(qdxtop_gtest_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;LABEL" "SOURCES")
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE qdxcore GTest::gtest GTest::gtest_main)
  set(properties TIMEOUT ${arg_TIMEOUT})
  if(arg_LABEL)
    list(APPEND properties LABELS ${arg_LABEL})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE ${QDXTOP_DISCOVERY_MODE}
                       PROPERTIES ${properties})
endfunction()

# The program as a test script starts it: through the emulator in a cross
# build. Scripts that take the emulator as arguments of their own get
# QDXTOP_RUN_ARGS; the others get QDXTOP_LAUNCHER, one command that starts it.
set(QDXTOP_RUN_ARGS $<TARGET_FILE:qdxtop> ${CMAKE_CROSSCOMPILING_EMULATOR})
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\" \"" QDXTOP_EMULATOR_WORDS)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/run-qdxtop
       CONTENT "#!/bin/sh\nexec \"${QDXTOP_EMULATOR_WORDS}\" \"$<TARGET_FILE:qdxtop>\" \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(QDXTOP_LAUNCHER ${CMAKE_BINARY_DIR}/run-qdxtop)
else()
  set(QDXTOP_LAUNCHER $<TARGET_FILE:qdxtop>)
endif()
# The version that the program shows, for the scripts that compare its output.
set(QDXTOP_TEST_ENVIRONMENT QDXTOP_VERSION=${PROJECT_VERSION})
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine")
  list(APPEND QDXTOP_TEST_ENVIRONMENT QDXTOP_UNDER_WINE=1)
endif()

# Unit tests: every *_test.cpp beside the code goes into one program.
file(GLOB_RECURSE QDXTOP_UNIT_TESTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/app/*_test.cpp
  ${CMAKE_SOURCE_DIR}/log/*_test.cpp
  ${CMAKE_SOURCE_DIR}/platform/*_test.cpp
  ${CMAKE_SOURCE_DIR}/stats/*_test.cpp
  ${CMAKE_SOURCE_DIR}/topten/*_test.cpp
  ${CMAKE_SOURCE_DIR}/util/*_test.cpp)
if(QDXTOP_UNIT_TESTS)
  qdxtop_gtest_program(qdxtop_tests SOURCES ${QDXTOP_UNIT_TESTS} TIMEOUT 300)
endif()

# Further groups of tests each keep their own file here.
file(GLOB QDXTOP_TEST_GROUPS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/tests-*.cmake)
foreach(group ${QDXTOP_TEST_GROUPS})
  include(${group})
endforeach()

# End-to-end tests: the built program run on boards in temporary directories.
# The scripts run on the host (its path, not the Python3::Interpreter target:
# a cross build puts its emulator in front of every executable target) and
# get the program and the emulator that runs it.
#
# Every unittest class of every tests/e2e/*_test.py is a CTest test of its
# own, e2e.<class without "Test">, so that the classes run in parallel. The
# classes are asked of the scripts themselves (harness.py --classes) whenever
# one of them changes, so a new class or a new script runs with no edit here.
# A class whose tests all skipped exits 77 and shows as skipped.
file(GLOB QDXTOP_E2E_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*_test.py)
set(QDXTOP_E2E_HARNESS ${CMAKE_SOURCE_DIR}/tests/e2e/harness.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QDXTOP_E2E_HARNESS} ${QDXTOP_E2E_SCRIPTS})
execute_process(COMMAND ${Python3_EXECUTABLE} ${QDXTOP_E2E_HARNESS} --classes ${QDXTOP_E2E_SCRIPTS}
                OUTPUT_VARIABLE QDXTOP_E2E_CLASSES ERROR_VARIABLE QDXTOP_E2E_ERRORS
                RESULT_VARIABLE QDXTOP_E2E_RESULT)
if(NOT QDXTOP_E2E_RESULT EQUAL 0)
  message(FATAL_ERROR "harness.py could not list the end-to-end test classes:\n${QDXTOP_E2E_ERRORS}")
endif()
if(QDXTOP_E2E_ERRORS)
  # A script that does not import yet runs whole, and its test shows why.
  message(WARNING "${QDXTOP_E2E_ERRORS}")
endif()

string(REPLACE "\n" ";" QDXTOP_E2E_CLASSES "${QDXTOP_E2E_CLASSES}")
foreach(line IN LISTS QDXTOP_E2E_CLASSES)
  if(line STREQUAL "")
    continue()
  endif()
  string(REPLACE " " ";" words "${line}")
  list(GET words 0 file)
  list(GET words 1 class)
  string(REGEX REPLACE "_test\\.py$" "" script ${file})
  if(class STREQUAL "*")
    set(name e2e.${script})
    set(arguments)
  else()
    string(REGEX REPLACE "Test$" "" group ${class})
    set(name e2e.${group})
    # Two scripts may name a class alike: the later one's test takes its
    # script's name in front.
    if(TEST ${name})
      set(name e2e.${script}.${group})
    endif()
    set(arguments -- ${class})
  endif()
  add_test(NAME ${name}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/${file} ${QDXTOP_RUN_ARGS} ${arguments})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS e2e SKIP_RETURN_CODE 77
                       ENVIRONMENT "${QDXTOP_TEST_ENVIRONMENT}")
endforeach()

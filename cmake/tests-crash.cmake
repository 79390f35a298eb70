# Crash sweep: the program dies at each file operation in turn, then a
# normal run must count every download once and leave no stray file. The
# script drives a test build of the program that arms that death.
# Each of its variants (board layouts) is a test of its own,
# fault.crash_sweep.<variant>, so that they run in parallel; the names are
# asked of the script whenever it changes, so a new row of its table is a
# new test with no edit here.
add_executable(qdxtop_crash_child ${CMAKE_SOURCE_DIR}/tests/fault/crash_child.cpp)
target_link_libraries(qdxtop_crash_child PRIVATE qdxcore)
set(QDXTOP_CRASH_SWEEP ${CMAKE_SOURCE_DIR}/tests/fault/crash_sweep_test.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QDXTOP_CRASH_SWEEP})
set_property(GLOBAL APPEND PROPERTY QDXTOP_SCRIPTS_REGISTERED ${QDXTOP_CRASH_SWEEP})
execute_process(COMMAND ${Python3_EXECUTABLE} -B ${QDXTOP_CRASH_SWEEP} --list
                OUTPUT_VARIABLE QDXTOP_CRASH_VARIANTS ERROR_VARIABLE QDXTOP_CRASH_ERRORS
                RESULT_VARIABLE QDXTOP_CRASH_RESULT)
string(REPLACE "\n" ";" QDXTOP_CRASH_VARIANTS "${QDXTOP_CRASH_VARIANTS}")
list(REMOVE_ITEM QDXTOP_CRASH_VARIANTS "")
if(NOT QDXTOP_CRASH_RESULT EQUAL 0 OR NOT QDXTOP_CRASH_VARIANTS)
  # A script mid-edit runs whole, and its test shows why.
  message(WARNING "crash_sweep_test.py could not list its variants:\n${QDXTOP_CRASH_ERRORS}")
  set(QDXTOP_CRASH_VARIANTS "*")
endif()
foreach(variant IN LISTS QDXTOP_CRASH_VARIANTS)
  if(variant STREQUAL "*")
    set(name fault.crash_sweep)
    set(arguments)
  else()
    set(name fault.crash_sweep.${variant})
    set(arguments -- ${variant})
  endif()
  add_test(NAME ${name}
           COMMAND ${Python3_EXECUTABLE} ${QDXTOP_CRASH_SWEEP}
                   $<TARGET_FILE:qdxtop_crash_child> ${CMAKE_CROSSCOMPILING_EMULATOR} ${arguments})
  set_tests_properties(${name} PROPERTIES TIMEOUT 1200 LABELS fault SKIP_RETURN_CODE 77
                       ENVIRONMENT "${QDXTOP_TEST_ENVIRONMENT}")
endforeach()

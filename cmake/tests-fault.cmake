# Fault tests: whole runs in which each file operation fails in turn or the
# list memory runs short, and Ctrl-C sent into runs of the real program.
# Each tests/fault/*_test.cpp is a test program of its own, each
# tests/fault/*_test.py a script that gets the command that starts the program.
file(GLOB QDXTOP_FAULT_PROGRAMS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fault/*_test.cpp)
foreach(source ${QDXTOP_FAULT_PROGRAMS})
  get_filename_component(name ${source} NAME_WE)
  # It presses Ctrl-C as a POSIX signal from inside the process and waits on
  # pipes that nobody writes; Windows has neither.
  if(WIN32 AND name STREQUAL "signal_test")
    continue()
  endif()
  qdxtop_gtest_program(qdxtop_${name} SOURCES ${source} TIMEOUT 1200 LABEL fault)
endforeach()

# A script that another file of tests registers in its own way (the crash
# sweep) is left to it; 77 from a script means it skipped.
file(GLOB QDXTOP_FAULT_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fault/*_test.py)
get_property(QDXTOP_SCRIPTS_REGISTERED GLOBAL PROPERTY QDXTOP_SCRIPTS_REGISTERED)
foreach(script ${QDXTOP_FAULT_SCRIPTS})
  get_filename_component(name ${script} NAME_WE)
  string(REGEX REPLACE "_test$" "" name ${name})
  if(NOT script IN_LIST QDXTOP_SCRIPTS_REGISTERED AND NOT TEST fault.${name})
    add_test(NAME fault.${name} COMMAND ${Python3_EXECUTABLE} ${script} ${QDXTOP_LAUNCHER})
    set_tests_properties(fault.${name} PROPERTIES TIMEOUT 1200 LABELS fault SKIP_RETURN_CODE 77
                         ENVIRONMENT "${QDXTOP_TEST_ENVIRONMENT}")
  endif()
endforeach()

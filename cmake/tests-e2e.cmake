# End-to-end tests: the built program run on boards in temporary directories.
# The script runs on the host (its path, not the Python3::Interpreter target:
# a cross build puts its emulator in front of every executable target) and
# gets the program and the emulator that runs it.
# e2e_test.py runs as one CTest test per group, so that the groups run in
# parallel; every other tests/e2e/*_test.py runs as one test of its own.
foreach(group RunControl Log Statistics Display Failure)
  add_test(NAME e2e.${group}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/e2e_test.py ${QDXTOP_RUN_ARGS} -- ${group}Test)
  set_tests_properties(e2e.${group} PROPERTIES TIMEOUT 300 LABELS e2e ENVIRONMENT "${QDXTOP_TEST_ENVIRONMENT}")
endforeach()

# Registered after every block of this file, so that a file given tests of
# its own above is not run twice.
function(qdxtop_e2e_scripts)
  file(GLOB scripts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*_test.py)
  foreach(script ${scripts})
    get_filename_component(file ${script} NAME)
    if(file STREQUAL "e2e_test.py")
      continue()
    endif()
    string(REGEX REPLACE "_test\\.py$" "" name ${file})
    if(NOT TEST e2e.${name})
      add_test(NAME e2e.${name} COMMAND ${Python3_EXECUTABLE} ${script} ${QDXTOP_RUN_ARGS})
      set_tests_properties(e2e.${name} PROPERTIES TIMEOUT 600 LABELS e2e ENVIRONMENT "${QDXTOP_TEST_ENVIRONMENT}")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qdxtop_e2e_scripts)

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

# A file whose classes run as groups of their own (in parallel); the glob
# below leaves such a file out.
function(qdxtop_e2e_groups file)
  foreach(group ${ARGN})
    add_test(NAME e2e.${group}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/${file} ${QDXTOP_RUN_ARGS} -- ${group}Test)
    set_tests_properties(e2e.${group} PROPERTIES TIMEOUT 600 LABELS e2e ENVIRONMENT "${QDXTOP_TEST_ENVIRONMENT}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QDXTOP_E2E_GROUPED ${file})
endfunction()

# The ANSI display file, the preview and the Unix-style options.
qdxtop_e2e_groups(ansi_test.py AnsiFile UnixOptions Preview Terminal)
# The further forms: the terminal ones, the web page and the data, --show of each.
qdxtop_e2e_groups(forms_test.py Forms WebPage FormsPreview)
# A live board: downloads during runs, runs at once, the lock, kills.
qdxtop_e2e_groups(live_board_test.py LiveBoard KilledRun Lock)

# A night nobody watches: --check, --quiet and the refused guesses.
qdxtop_e2e_groups(night_test.py Check Quiet QuietInterrupt Refused)

# Every other tests/e2e/*_test.py runs as one test, e2e.<name>. Registered
# after every block of this file, so that no file runs twice.
function(qdxtop_e2e_scripts)
  get_property(grouped GLOBAL PROPERTY QDXTOP_E2E_GROUPED)
  file(GLOB scripts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*_test.py)
  foreach(script ${scripts})
    get_filename_component(file ${script} NAME)
    if(file STREQUAL "e2e_test.py" OR file IN_LIST grouped)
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

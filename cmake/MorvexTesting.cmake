# morvex_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [PROSODY group] [KEYCHAIN]
#                 [TIMEOUT seconds] [ARGS ...])
# One Qt Test executable registered with ctest. PROSODY makes the test need the Prosody fixture of
# that group (one server per group, tests of a group run one at a time); KEYCHAIN runs it under its
# own D-Bus session with an unlocked gnome-keyring and a temporary HOME.
function(morvex_add_test)
  cmake_parse_arguments(ARG "KEYCHAIN" "NAME;PROSODY;TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE morvex_test_support Qt6::Test ${ARG_LIBS})
  morvex_warnings(${ARG_NAME})

  set(labels ${ARG_LABELS})
  set(env "QT_QPA_PLATFORM=offscreen"
          "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          "QT_LOGGING_RULES=qt.qpa.*=false")
  if(ARG_KEYCHAIN)
    add_test(NAME ${ARG_NAME}
             COMMAND bash "${PROJECT_SOURCE_DIR}/tests/support/run-with-keyring.sh"
                     $<TARGET_FILE:${ARG_NAME}> ${ARG_ARGS})
    list(APPEND labels keychain)
  else()
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME} ${ARG_ARGS})
  endif()

  if(ARG_PROSODY)
    morvex_prosody_group(${ARG_PROSODY})
    list(APPEND env "MORVEX_TEST_PROSODY_ENV=${CMAKE_BINARY_DIR}/prosody/${ARG_PROSODY}/fixture.env")
    list(APPEND labels prosody)
    set_tests_properties(${ARG_NAME} PROPERTIES
      FIXTURES_REQUIRED prosody_${ARG_PROSODY}
      RESOURCE_LOCK prosody_${ARG_PROSODY})
  endif()

  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES
    LABELS "${labels}"
    ENVIRONMENT "${env}"
    TIMEOUT ${ARG_TIMEOUT})
endfunction()

# One Prosody per group, started before its first test and stopped after its last.
function(morvex_prosody_group group)
  get_property(done GLOBAL PROPERTY morvex_prosody_group_${group})
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY morvex_prosody_group_${group} TRUE)
  set(dir "${CMAKE_BINARY_DIR}/prosody/${group}")
  set(script "${PROJECT_SOURCE_DIR}/tests/prosody/prosody-fixture.sh")
  add_test(NAME prosody_start_${group} COMMAND bash "${script}" start "${dir}")
  add_test(NAME prosody_stop_${group} COMMAND bash "${script}" stop "${dir}")
  # The test server answers the operator's administration commands in the build's namespace.
  set_tests_properties(prosody_start_${group} PROPERTIES FIXTURES_SETUP prosody_${group}
                       LABELS "prosody;fixture" TIMEOUT 60
                       ENVIRONMENT "MORVEX_ADMIN_NAMESPACE=${MORVEX_ADMIN_NAMESPACE}")
  set_tests_properties(prosody_stop_${group} PROPERTIES FIXTURES_CLEANUP prosody_${group}
                       LABELS "prosody;fixture" TIMEOUT 60)
endfunction()

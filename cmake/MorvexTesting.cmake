# morvex_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [PROSODY group] [KEYCHAIN]
#                 [TIMEOUT seconds] [ARGS ...])
# One Qt Test executable registered with ctest. PROSODY makes the test need the Prosody fixture of
# that group (one server per group, tests of a group run one at a time); KEYCHAIN runs it under its
# own D-Bus session with an unlocked gnome-keyring and a temporary HOME. FULL_ONLY tests (and those
# needing a server or the keyring) belong to the full build: a unit-tests-only build (the sanitizer
# build) keeps their targets out of "all" and does not register them.
function(morvex_add_test)
  cmake_parse_arguments(ARG "KEYCHAIN;FULL_ONLY" "NAME;PROSODY;TIMEOUT" "SOURCES;LIBS;LABELS;ARGS"
                        ${ARGN})
  set(skip OFF)
  if(MORVEX_UNIT_TESTS_ONLY AND (ARG_FULL_ONLY OR ARG_KEYCHAIN OR ARG_PROSODY))
    set(skip ON)
  endif()
  if(skip)
    add_executable(${ARG_NAME} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_executable(${ARG_NAME} ${ARG_SOURCES})
  endif()
  target_link_libraries(${ARG_NAME} PRIVATE morvex_test_support Qt6::Test ${ARG_LIBS})
  morvex_offline_dns(${ARG_NAME})
  morvex_warnings(${ARG_NAME})
  if(skip)
    return()
  endif()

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
  morvex_test_cost(${ARG_NAME})
endfunction()

# morvex_offline_dns(target): the program answers host-name lookups itself, so that no test or
# benchmark sends a name query off the machine.
function(morvex_offline_dns target)
  if(NOT TARGET morvex_test_offline_dns)
    return()
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:morvex_test_offline_dns>)
  target_link_libraries(${target} PRIVATE morvex_services)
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

# morvex_full_only_target(target): keeps a renderer or tool of the full build out of a
# unit-tests-only build. Returns TRUE in out when the caller should skip registering it.
function(morvex_full_only_target target out)
  if(MORVEX_UNIT_TESTS_ONLY)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The longest tests start first, so that a short test is never the one a run waits for at its end
# (ctest knows the times only after a first run in the same build folder). Longest first.
function(morvex_test_cost name)
  set(long morvex_screens tst_chat_window_live tst_run_script tst_keys_live tst_service_teardown
    startup_bench service_bench tst_delivery_live tst_app_run_settings tst_app_views_live
    tst_chat_messages tst_app_e2e tst_hostile_peer xmpp_bench tst_xmpp_admin_live
    tst_link_faults_live tst_chat_window_random tst_app_quit tst_openpgp_service tst_presence)
  list(FIND long ${name} rank)
  if(rank GREATER_EQUAL 0)
    math(EXPR cost "1000 - 10 * ${rank}")
    set_tests_properties(${name} PROPERTIES COST ${cost})
  endif()
endfunction()

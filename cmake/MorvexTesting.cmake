# morvex_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [PROSODY group] [KEYCHAIN]
#                 [TIMEOUT seconds] [ARGS ...] [JOIN])
# One Qt Test executable registered with ctest. PROSODY makes the test need the Prosody fixture of
# that group (one server per group, tests of a group run one at a time); KEYCHAIN runs it under its
# own D-Bus session with an unlocked gnome-keyring and a temporary HOME. FULL_ONLY tests (and those
# needing a server or the keyring) belong to the full build: a unit-tests-only build (the sanitizer
# build) keeps their targets out of "all" and does not register them.
# JOIN puts the test into its folder's shared test program (see morvex_join_test) instead of a
# program of its own; it still runs in a process of its own, under its own name. A test whose
# program needs anything of its own (definitions, output folder, dependencies, its own main) is
# added without JOIN, as the target "name".
function(morvex_add_test)
  cmake_parse_arguments(ARG "KEYCHAIN;FULL_ONLY;JOIN" "NAME;PROSODY;TIMEOUT"
                        "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  set(skip OFF)
  if(MORVEX_UNIT_TESTS_ONLY AND (ARG_FULL_ONLY OR ARG_KEYCHAIN OR ARG_PROSODY))
    set(skip ON)
  endif()
  set(program ${ARG_NAME})
  set(program_args ${ARG_ARGS})
  if(ARG_JOIN AND NOT skip)
    morvex_join_test(program ${ARG_NAME} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
    set(program_args ${ARG_NAME} ${ARG_ARGS})
  elseif(skip)
    add_executable(${ARG_NAME} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_executable(${ARG_NAME} ${ARG_SOURCES})
  endif()
  if(NOT ARG_JOIN OR skip)
    target_link_libraries(${ARG_NAME} PRIVATE morvex_test_support Qt6::Test ${ARG_LIBS})
    morvex_offline_dns(${ARG_NAME})
    morvex_warnings(${ARG_NAME})
  endif()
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
                     $<TARGET_FILE:${program}> ${program_args})
    list(APPEND labels keychain)
  else()
    add_test(NAME ${ARG_NAME} COMMAND ${program} ${program_args})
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

# morvex_join_test(out name SOURCES ... LIBS ...): adds a test's files to the test program its
# folder shares with the other joined tests of that folder (one for tests/presentation, one for
# tests/data/network, ...; tests built against Qt Widgets, Qt Gui or Qt Core alone have one each,
# so that QTEST_MAIN makes the same application as in a program of their own). The program is
# compiled in batches of files (MORVEX_TEST_UNITY_BATCH), which is most of what joining saves:
# what the files share is parsed and instantiated once a batch, and linked once a folder. A name
# local to one test file must then be unique in its folder (structure_unity_names checks it).
# The program takes the test's name (its first file's name) as its first argument; what follows
# goes to Qt Test. Sets out to the program's target.
set(MORVEX_TEST_UNITY_BATCH 8 CACHE STRING "Test files in one unity batch of a joined test program")
function(morvex_join_test out name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(first ${ARG_SOURCES})
  list(FILTER first INCLUDE REGEX "\\.cpp$")
  list(GET first 0 first)
  get_filename_component(stem "${first}" NAME_WE)
  if(NOT stem STREQUAL name)
    message(FATAL_ERROR "joined test ${name}: its first file must be named ${name}.cpp")
  endif()
  # What the program links besides the test's own libraries (morvex_offline_dns brings the
  # services).
  set(base morvex_test_support)
  if(TARGET morvex_test_offline_dns)
    list(APPEND base morvex_services)
  endif()
  morvex_links(widgets Widgets ${ARG_LIBS} ${base})
  morvex_links(gui Gui ${ARG_LIBS} ${base})
  if(widgets)
    set(kind widgets)
  elseif(gui)
    set(kind gui)
  else()
    set(kind core)
  endif()
  file(RELATIVE_PATH area "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" area "${area}")
  set(program morvex_tests_${area}_${kind})
  if(NOT TARGET ${program})
    add_executable(${program})
    target_link_libraries(${program} PRIVATE morvex_test_runner morvex_test_support Qt6::Test)
    morvex_offline_dns(${program})
    morvex_warnings(${program})
    set(batch ${MORVEX_TEST_UNITY_BATCH})
    if(NOT MORVEX_UNITY)
      set(batch 1)
    endif()
    set_target_properties(${program} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch}
      UNITY_BUILD_CODE_BEFORE_INCLUDE "#include \"joined_test_main.h\"")
  endif()
  target_sources(${program} PRIVATE ${ARG_SOURCES})
  # For the name check (morvex_write_joined_lists).
  set(cpp ${ARG_SOURCES})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  list(TRANSFORM cpp PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" REGEX "^[^/]")
  set_property(GLOBAL APPEND PROPERTY morvex_joined_programs ${program})
  set_property(GLOBAL APPEND PROPERTY morvex_joined_files_${program} ${cpp})
  if(ARG_LIBS)
    target_link_libraries(${program} PRIVATE ${ARG_LIBS})
  endif()
  set(${out} ${program} PARENT_SCOPE)
endfunction()

# Writes <build>/joined-tests/<program>.txt, the test files of each joined program one a line, and
# sets out to the list of those files.
function(morvex_write_joined_lists out)
  get_property(programs GLOBAL PROPERTY morvex_joined_programs)
  list(REMOVE_DUPLICATES programs)
  set(lists)
  foreach(program IN LISTS programs)
    get_property(files GLOBAL PROPERTY morvex_joined_files_${program})
    list(JOIN files "\n" text)
    set(listing "${CMAKE_BINARY_DIR}/joined-tests/${program}.txt")
    file(CONFIGURE OUTPUT "${listing}" CONTENT "${text}\n" @ONLY)
    list(APPEND lists "${listing}")
  endforeach()
  set(${out} ${lists} PARENT_SCOPE)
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

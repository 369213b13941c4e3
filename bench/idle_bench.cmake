# The signed-in window at rest and under a burst into the open chat, against a throw-away Prosody
# on loopback: idle CPU, wakeups, RSS after the burst (python3-slixmpp is the contact).
if(MORVEX_BUILD_TESTS AND TARGET morvex_app AND TARGET morvex_test_support)
  add_executable(idle_bench idle_bench.cpp)
  target_link_libraries(idle_bench PRIVATE morvex_app morvex_test_support Qt6::Test)
  target_include_directories(idle_bench PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  morvex_path_definitions(idle_bench
    MORVEX_PROSODY_FIXTURE_SCRIPT "${PROJECT_SOURCE_DIR}/tests/prosody/prosody-fixture.sh"
    MORVEX_XMPP_CONTACT_SCRIPT "${CMAKE_CURRENT_SOURCE_DIR}/xmpp_contact.py")
  if(TARGET morvex_pgp)
    morvex_beside_pgp_library(idle_bench)
  endif()
  morvex_warnings(idle_bench)
  # At its smallest size, so that it keeps working; the figures come from a run by hand.
  add_test(NAME idle_bench
           COMMAND idle_bench --idle-seconds 5 --messages 100 --json "${CMAKE_BINARY_DIR}/bench/idle.json")
  set_tests_properties(idle_bench PROPERTIES LABELS "bench;prosody" TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false")
  morvex_test_cost(idle_bench)
endif()

# Messaging over a throw-away Prosody on loopback: send to stored at the peer, with and without
# the server's TCP_NODELAY, in turns with a like-for-like slixmpp pair on the same server
# (python3-slixmpp).
if(TARGET morvex_network AND TARGET morvex_test_support)
  add_executable(xmpp_bench xmpp_bench.cpp)
  target_link_libraries(xmpp_bench PRIVATE morvex_network morvex_test_support Qt6::Test Qt6::WebSockets)
  morvex_path_definitions(xmpp_bench
    MORVEX_PROSODY_FIXTURE_SCRIPT "${PROJECT_SOURCE_DIR}/tests/prosody/prosody-fixture.sh"
    MORVEX_XMPP_ANCHOR_SCRIPT "${CMAKE_CURRENT_SOURCE_DIR}/xmpp_anchor.py")
  morvex_warnings(xmpp_bench)
  if(MORVEX_BUILD_TESTS)
    add_test(NAME xmpp_bench
             COMMAND xmpp_bench --messages 50 --json "${CMAKE_BINARY_DIR}/bench/xmpp.json")
    set_tests_properties(xmpp_bench PROPERTIES LABELS "bench;prosody" TIMEOUT 600)
    morvex_test_cost(xmpp_bench)
  endif()
endif()

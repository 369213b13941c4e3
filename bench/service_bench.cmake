# Messaging service against the test server: a fresh account's sign-in, encrypted sending and an
# encrypted archive catch-up, each with the longest stall of the services' event loop.
if(MORVEX_BUILD_TESTS AND TARGET morvex_network AND TARGET morvex_pgp AND TARGET morvex_test_support)
  add_executable(service_bench service_bench.cpp stall_probe.h)
  target_link_libraries(service_bench PRIVATE morvex_network morvex_test_support Qt6::Test)
  morvex_beside_pgp_library(service_bench)
  morvex_warnings(service_bench)
  morvex_prosody_group(bench)
  add_test(NAME service_bench
           COMMAND service_bench --messages 200 --sends 20 --json "${CMAKE_BINARY_DIR}/bench/service.json")
  set_tests_properties(service_bench PROPERTIES
    LABELS "bench;prosody"
    FIXTURES_REQUIRED prosody_bench
    RESOURCE_LOCK prosody_bench
    TIMEOUT 600
    # Alone: its stall figures mean nothing beside the suite's load, and twice in a loaded run
    # the archive catch-up of its offline reader stalled (it then prints the reader's log).
    RUN_SERIAL TRUE
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;MORVEX_TEST_PROSODY_ENV=${CMAKE_BINARY_DIR}/prosody/bench/fixture.env")
  morvex_test_cost(service_bench)
endif()

# Contact list: the roster panel over 2,000 conversations, built and updated.
if(TARGET morvex_presentation)
  add_executable(roster_bench roster_bench.cpp)
  target_link_libraries(roster_bench PRIVATE morvex_presentation)
  morvex_warnings(roster_bench)
  if(MORVEX_BUILD_TESTS)
    add_test(NAME roster_bench
             COMMAND roster_bench --conversations 200 --builds 5 --updates 50 --json "${CMAKE_BINARY_DIR}/bench/roster-200.json")
    set_tests_properties(roster_bench PROPERTIES LABELS "bench" TIMEOUT 600
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false")
  endif()
endif()

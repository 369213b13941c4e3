# Animated smileys: paint time per clock tick with 60 classic smileys in view, decoded size.
if(TARGET morvex_presentation)
  add_executable(smiley_bench smiley_bench.cpp)
  target_link_libraries(smiley_bench PRIVATE morvex_presentation Qt6::Widgets)
  morvex_warnings(smiley_bench)
  if(MORVEX_BUILD_TESTS)
    add_test(NAME smiley_bench COMMAND smiley_bench --ticks 20
             --json "${CMAKE_BINARY_DIR}/bench/smiley.json")
    set_tests_properties(smiley_bench PROPERTIES LABELS "bench" TIMEOUT 300
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endif()

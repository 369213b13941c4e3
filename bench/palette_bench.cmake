# Command palette: message-body search over the store benchmark's history, keystroke to paint.
if(TARGET morvex_presentation AND TARGET store_bench)
  add_executable(palette_bench palette_bench.cpp)
  target_link_libraries(palette_bench PRIVATE morvex_presentation Qt6::Widgets QCoro6::Core)
  morvex_warnings(palette_bench)
  add_dependencies(palette_bench store_bench)
  if(MORVEX_BUILD_TESTS)
    add_test(NAME palette_bench
             COMMAND palette_bench --messages 2000 --runs 3
                     --json "${CMAKE_BINARY_DIR}/bench/palette-2k.json")
    set_tests_properties(palette_bench PROPERTIES LABELS "bench" TIMEOUT 900
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endif()

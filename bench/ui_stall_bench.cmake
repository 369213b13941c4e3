# Work kept off the UI thread: preference saves, staged-photo thumbnails and a video thumbnail,
# each with the longest stall of the UI thread's event loop.
if(TARGET morvex_presentation)
  add_executable(ui_stall_bench ui_stall_bench.cpp stall_probe.h)
  target_link_libraries(ui_stall_bench PRIVATE morvex_presentation Qt6::Widgets QCoro6::Core)
  morvex_warnings(ui_stall_bench)
  if(MORVEX_BUILD_TESTS)
    add_test(NAME ui_stall_bench
             COMMAND ui_stall_bench --json "${CMAKE_BINARY_DIR}/bench/ui-stall.json")
    set_tests_properties(ui_stall_bench PROPERTIES LABELS "bench" TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endif()

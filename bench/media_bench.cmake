# Video and voice messages: waveform decode, a tap's first frame, UI stalls while a video plays
# in a scrolling chat.
if(TARGET morvex_presentation)
  add_executable(media_bench media_bench.cpp stall_probe.h)
  target_link_libraries(media_bench PRIVATE morvex_presentation Qt6::Widgets QCoro6::Core)
  morvex_warnings(media_bench)
  if(MORVEX_BUILD_TESTS)
    add_test(NAME media_bench COMMAND media_bench --runs 2 --scroll-seconds 1
             --json "${CMAKE_BINARY_DIR}/bench/media.json")
    set_tests_properties(media_bench PROPERTIES LABELS "bench;media" TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false")
  endif()
endif()

# Crafted media from a peer: a huge-frame video, a long voice message, an endless remote video.
if(TARGET morvex_presentation)
  add_executable(hostile_media_bench hostile_media_bench.cpp stall_probe.h)
  target_link_libraries(hostile_media_bench PRIVATE morvex_presentation Qt6::Widgets QCoro6::Core)
  morvex_warnings(hostile_media_bench)
  if(MORVEX_BUILD_TESTS)
    add_test(NAME hostile_media_bench COMMAND hostile_media_bench
             --json "${CMAKE_BINARY_DIR}/bench/hostile_media.json")
    set_tests_properties(hostile_media_bench PROPERTIES LABELS "bench;media" TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false")
  endif()
endif()

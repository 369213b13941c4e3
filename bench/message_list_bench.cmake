# The message list: first frame, frame work while scrolling, jumping and taking arrivals, live
# rows, memory; and, with --pictures, a chat of photos from loopback scrolled through (stalls,
# decodes, caches).
if(TARGET morvex_presentation)
  add_executable(message_list_bench message_list_bench.cpp message_list_bench_images.cpp
                 message_list_bench.h stall_probe.h)
  target_link_libraries(message_list_bench PRIVATE morvex_presentation)
  morvex_warnings(message_list_bench)
  if(MORVEX_BUILD_TESTS)
    add_test(NAME message_list_bench
             COMMAND message_list_bench --messages 2000 --json "${CMAKE_BINARY_DIR}/bench/message-list.json")
    set_tests_properties(message_list_bench PROPERTIES LABELS "bench" TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false")
    add_test(NAME message_list_pictures_bench
             COMMAND message_list_bench --messages 600 --pictures 60
                     --json "${CMAKE_BINARY_DIR}/bench/message-list-pictures.json")
    set_tests_properties(message_list_pictures_bench PROPERTIES LABELS "bench;images" TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false")
  endif()
endif()

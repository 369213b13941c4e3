# The chat state holder's window over a 20,000-message chat: opening, a live delivery with 2,000
# messages in the window, an older page.
if(TARGET morvex_presentation)
  add_executable(chat_window_bench chat_window_bench.cpp)
  target_link_libraries(chat_window_bench PRIVATE morvex_presentation)
  morvex_warnings(chat_window_bench)
  if(MORVEX_BUILD_TESTS)
    add_test(NAME chat_window_bench
             COMMAND chat_window_bench --messages 2000 --runs 5 --json "${CMAKE_BINARY_DIR}/bench/chat-window.json")
    set_tests_properties(chat_window_bench PROPERTIES LABELS "bench" TIMEOUT 600
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endif()

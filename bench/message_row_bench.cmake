# Message rows one by one: build and paint time per kind of row at a desktop width.
if(TARGET morvex_presentation)
  add_executable(message_row_bench message_row_bench.cpp)
  target_link_libraries(message_row_bench PRIVATE morvex_presentation)
  morvex_warnings(message_row_bench)
  if(MORVEX_BUILD_TESTS)
    add_test(NAME message_row_bench
             COMMAND message_row_bench --rows 60 --json "${CMAKE_BINARY_DIR}/bench/message-rows.json")
    set_tests_properties(message_row_bench PROPERTIES LABELS "bench" TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false")
  endif()
endif()

# The open chat's header and its in-chat search.
set(_chrome_dir "${CMAKE_CURRENT_SOURCE_DIR}/chat")
morvex_add_test(NAME tst_chat_header SOURCES ${_chrome_dir}/tst_chat_header.cpp
                LIBS morvex_chat_fixture LABELS chatchrome ui TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_chat_search SOURCES ${_chrome_dir}/tst_chat_search.cpp
                LIBS morvex_chat_fixture LABELS chatchrome ui TIMEOUT 120 JOIN)

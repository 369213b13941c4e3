# The open chat: the pane, the message list engine and its scrolling, the phone chat stack, the
# message viewport and nudge, the visibility gate.
set(_cl_dir "${CMAKE_CURRENT_SOURCE_DIR}/chat")
morvex_add_test(NAME tst_message_list SOURCES ${_cl_dir}/tst_message_list.cpp
                ${_cl_dir}/list_test_support.h
                LIBS morvex_presentation LABELS msglist TIMEOUT 300 JOIN)
morvex_add_test(NAME tst_message_list_scroll SOURCES ${_cl_dir}/tst_message_list_scroll.cpp
                LIBS morvex_presentation LABELS msglist TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_chat_list_parts SOURCES ${_cl_dir}/tst_chat_list_parts.cpp
                ${_cl_dir}/list_test_support.h
                LIBS morvex_presentation LABELS msglist TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_chat_pane SOURCES ${_cl_dir}/tst_chat_pane.cpp ${_cl_dir}/list_test_support.h
                LIBS morvex_presentation LABELS msglist TIMEOUT 120 JOIN)

# The chat state holder: state and events, the conversation list and requests (chatbloc), the
# open chat's window and archive history (chatwindow).
set(_cb_dir "${CMAKE_CURRENT_SOURCE_DIR}/chat_bloc")
morvex_add_test(NAME tst_chat_state SOURCES ${_cb_dir}/tst_chat_state.cpp
                LIBS morvex_chat_fixture LABELS chatbloc TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_chat_bloc SOURCES ${_cb_dir}/tst_chat_bloc.cpp
                LIBS morvex_chat_fixture LABELS chatbloc TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_message_predicates SOURCES ${_cb_dir}/tst_message_predicates.cpp
                LIBS morvex_presentation LABELS chatbloc TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_chat_window SOURCES ${_cb_dir}/tst_chat_window.cpp
                LIBS morvex_presentation LABELS chatwindow TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_chat_bloc_live SOURCES ${_cb_dir}/tst_chat_bloc_live.cpp
                LIBS morvex_chat_fixture LABELS chatbloc PROSODY chatbloc TIMEOUT 240 JOIN)
morvex_add_test(NAME tst_chat_bloc_window SOURCES ${_cb_dir}/tst_chat_bloc_window.cpp
                LIBS morvex_chat_fixture LABELS chatwindow TIMEOUT 180 JOIN)
morvex_add_test(NAME tst_chat_window_random SOURCES ${_cb_dir}/tst_chat_window_random.cpp
                LIBS morvex_chat_fixture LABELS chatwindow TIMEOUT 900 JOIN)
morvex_add_test(NAME tst_chat_window_live SOURCES ${_cb_dir}/tst_chat_window_live.cpp
                LIBS morvex_chat_fixture Qt6::Sql LABELS chatwindow PROSODY chatwindow TIMEOUT 420 JOIN)
morvex_add_test(NAME tst_chat_bloc_teardown SOURCES ${_cb_dir}/tst_chat_bloc_teardown.cpp
                LIBS morvex_chat_fixture LABELS structure chatwindow TIMEOUT 60 JOIN)

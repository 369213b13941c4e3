# The chat state holder: state and events, the conversation list and requests (chatbloc), the
# open chat's window and archive history (chatwindow).
set(_cb_dir "${CMAKE_CURRENT_SOURCE_DIR}/chat_bloc")
morvex_add_test(NAME tst_chat_state SOURCES ${_cb_dir}/tst_chat_state.cpp
                LIBS morvex_chat_fixture LABELS chatbloc TIMEOUT 60)
morvex_add_test(NAME tst_chat_bloc SOURCES ${_cb_dir}/tst_chat_bloc.cpp
                LIBS morvex_chat_fixture LABELS chatbloc TIMEOUT 120)

# The signed-in window: layout, keyboard and Esc chain, rail and views, linked popups, options
# draft, administrator probe and feedback chat.
set(_shell_dir "${CMAKE_CURRENT_SOURCE_DIR}/shell")
morvex_add_test(NAME tst_key_router SOURCES ${_shell_dir}/tst_key_router.cpp
                LIBS morvex_presentation LABELS shell TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_linked_popup SOURCES ${_shell_dir}/tst_linked_popup.cpp
                LIBS morvex_presentation LABELS shell TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_shell_layout SOURCES ${_shell_dir}/tst_shell_layout.cpp
                LIBS morvex_presentation LABELS shell TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_shell_model SOURCES ${_shell_dir}/tst_shell_model.cpp
                LIBS morvex_presentation LABELS shell TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_adaptive_chat_shell SOURCES ${_shell_dir}/tst_adaptive_chat_shell.cpp
                LIBS morvex_chat_fixture LABELS shell admin chatwindow TIMEOUT 180 JOIN)
morvex_add_test(NAME tst_shell_signed_in SOURCES ${_shell_dir}/tst_shell_signed_in.cpp
                LIBS morvex_presentation morvex_network LABELS shell PROSODY shell TIMEOUT 180 JOIN)
morvex_add_test(NAME tst_theme_switch SOURCES ${_shell_dir}/tst_theme_switch.cpp
                LIBS morvex_chat_fixture LABELS shell roster msgrow msglist TIMEOUT 120)
morvex_path_definitions(tst_theme_switch MORVEX_SCREENS_DIR "${CMAKE_BINARY_DIR}/screens")

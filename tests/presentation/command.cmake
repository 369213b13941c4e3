# The command palette: its catalog and its view.
set(_cmdk_dir "${CMAKE_CURRENT_SOURCE_DIR}/command")
morvex_add_test(NAME tst_command_catalog SOURCES ${_cmdk_dir}/tst_command_catalog.cpp
                LIBS morvex_presentation LABELS cmdk TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_command_palette SOURCES ${_cmdk_dir}/tst_command_palette.cpp
                LIBS morvex_test_support morvex_presentation LABELS cmdk ui TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_command_palette_shell SOURCES ${_cmdk_dir}/tst_command_palette_shell.cpp
                LIBS morvex_chat_fixture LABELS cmdk ui TIMEOUT 120 JOIN)

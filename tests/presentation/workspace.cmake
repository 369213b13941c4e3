# Workspace sections: the list and its rows, the detail pane, and their place in the shell.
set(_workspace_dir "${CMAKE_CURRENT_SOURCE_DIR}/workspace")
morvex_add_test(NAME tst_workspace_views SOURCES ${_workspace_dir}/tst_workspace_views.cpp
                LIBS morvex_presentation LABELS workspace TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_workspace_shell SOURCES ${_workspace_dir}/tst_workspace_shell.cpp
                LIBS morvex_chat_fixture LABELS workspace shell TIMEOUT 120 JOIN)

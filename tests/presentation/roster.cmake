# Contact list: roster panel, tree, rows, new-chat dialog, footer; status popups and the
# extended-status picker.
set(_roster_dir "${CMAKE_CURRENT_SOURCE_DIR}")
morvex_add_test(NAME tst_status_popups SOURCES ${_roster_dir}/status/tst_status_popups.cpp
                LIBS morvex_presentation LABELS roster TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_roster_models SOURCES ${_roster_dir}/roster/tst_roster_models.cpp
                LIBS morvex_presentation LABELS roster TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_roster_widgets SOURCES ${_roster_dir}/roster/tst_roster_widgets.cpp
                LIBS morvex_chat_fixture morvex_presentation LABELS roster TIMEOUT 180 JOIN)
morvex_add_test(NAME tst_roster_server SOURCES ${_roster_dir}/roster/tst_roster_server.cpp
                LIBS morvex_presentation LABELS roster PROSODY roster TIMEOUT 300 JOIN)

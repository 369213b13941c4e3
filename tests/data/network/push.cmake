morvex_add_test(NAME tst_morvex_push SOURCES tst_morvex_push.cpp
                LIBS morvex_network LABELS messaging TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_push_service SOURCES tst_push_service.cpp
                LIBS morvex_network LABELS messaging PROSODY push TIMEOUT 90 JOIN)
morvex_add_test(NAME tst_desktop_push_host SOURCES tst_desktop_push_host.cpp LIBS morvex_network
                LABELS messaging TIMEOUT 60 JOIN)

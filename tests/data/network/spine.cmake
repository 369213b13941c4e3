morvex_add_test(NAME tst_xmpp_service_lifecycle SOURCES tst_xmpp_service_lifecycle.cpp
                LIBS morvex_network LABELS messaging TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_xmpp_service_server SOURCES tst_xmpp_service_server.cpp
                LIBS morvex_network LABELS messaging PROSODY spine TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_service_teardown SOURCES tst_service_teardown.cpp
                LIBS morvex_network LABELS messaging structure TIMEOUT 300 JOIN)

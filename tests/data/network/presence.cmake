morvex_add_test(NAME tst_status_catalogue SOURCES tst_status_catalogue.cpp LIBS morvex_network
                LABELS messaging TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_presence SOURCES tst_presence.cpp LIBS morvex_network
                LABELS messaging PROSODY presence TIMEOUT 120 JOIN)

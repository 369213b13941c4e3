morvex_add_test(NAME tst_status_catalogue SOURCES tst_status_catalogue.cpp LIBS morvex_network
                LABELS messaging TIMEOUT 60)

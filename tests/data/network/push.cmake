morvex_add_test(NAME tst_morvex_push SOURCES tst_morvex_push.cpp service_fixture.h
                LIBS morvex_network LABELS messaging TIMEOUT 60)

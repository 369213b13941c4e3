morvex_add_test(NAME tst_delivery SOURCES tst_delivery.cpp service_fixture.h
                LIBS morvex_network LABELS messaging TIMEOUT 60)

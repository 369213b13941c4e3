morvex_add_test(NAME tst_fetch_policy SOURCES tst_fetch_policy.cpp LIBS morvex_services
                LABELS messaging http)

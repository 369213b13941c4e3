morvex_add_test(NAME tst_fetch_policy SOURCES tst_fetch_policy.cpp LIBS morvex_services
                LABELS messaging http JOIN)
morvex_add_test(NAME tst_guarded_get SOURCES tst_guarded_get.cpp loopback_http_server.h
                LIBS morvex_services LABELS messaging http TIMEOUT 60 JOIN)

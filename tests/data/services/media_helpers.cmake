morvex_add_test(NAME tst_media_helpers SOURCES tst_media_helpers.cpp LIBS morvex_services
                LABELS messaging images JOIN)

morvex_add_test(NAME tst_link_preview SOURCES tst_link_preview.cpp LIBS morvex_services
                LABELS messaging http JOIN)
morvex_add_test(NAME tst_media_cache SOURCES tst_media_cache.cpp LIBS morvex_services
                LABELS messaging http JOIN)

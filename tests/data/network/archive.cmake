morvex_add_test(NAME tst_archive SOURCES tst_archive.cpp LIBS morvex_network
                LABELS messaging TIMEOUT 60)
morvex_add_test(NAME tst_archive_live SOURCES tst_archive_live.cpp
                LIBS morvex_network LABELS messaging PROSODY archive TIMEOUT 120)

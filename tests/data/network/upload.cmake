morvex_add_test(NAME tst_upload SOURCES tst_upload.cpp LIBS morvex_network
                LABELS messaging http TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_upload_live SOURCES tst_upload_live.cpp
                LIBS morvex_network LABELS messaging http PROSODY media TIMEOUT 120 JOIN)

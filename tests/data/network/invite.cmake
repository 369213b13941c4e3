morvex_add_test(NAME tst_invite_link SOURCES tst_invite_link.cpp LIBS morvex_network
                LABELS messaging JOIN)
morvex_add_test(NAME tst_invite_registration SOURCES tst_invite_registration.cpp
                LIBS morvex_network LABELS messaging http TIMEOUT 60 JOIN)

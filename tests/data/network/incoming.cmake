morvex_add_test(NAME tst_incoming SOURCES tst_incoming.cpp
                LIBS morvex_network LABELS messaging TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_incoming_live SOURCES tst_incoming_live.cpp
                LIBS morvex_network LABELS messaging PROSODY incoming TIMEOUT 90 JOIN)
morvex_add_test(NAME tst_hostile_peer SOURCES tst_hostile_peer.cpp
                LIBS morvex_network LABELS messaging xmpp PROSODY hostile TIMEOUT 240 JOIN)

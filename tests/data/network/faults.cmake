morvex_add_test(NAME tst_store_faults_live SOURCES tst_store_faults_live.cpp
                LIBS morvex_network Qt6::Sql LABELS messaging xmpp PROSODY faults TIMEOUT 180 JOIN)
morvex_add_test(NAME tst_link_faults_live SOURCES tst_link_faults_live.cpp
                LIBS morvex_network LABELS messaging xmpp PROSODY faults TIMEOUT 180 JOIN)

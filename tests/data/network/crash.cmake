# A program of its own: its main also runs the child the test kills.
morvex_add_test(NAME tst_crash_resume_live SOURCES tst_crash_resume_live.cpp
                LIBS morvex_network LABELS messaging xmpp PROSODY crash TIMEOUT 280)
morvex_add_test(NAME tst_fill_receipts_live SOURCES tst_fill_receipts_live.cpp
                LIBS morvex_network LABELS messaging xmpp PROSODY crash TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_outage_order_live SOURCES tst_outage_order_live.cpp
                LIBS morvex_network LABELS messaging xmpp PROSODY crash TIMEOUT 120 JOIN)

morvex_add_test(NAME tst_crash_resume_live SOURCES tst_crash_resume_live.cpp
                LIBS morvex_network LABELS messaging xmpp PROSODY crash TIMEOUT 280)

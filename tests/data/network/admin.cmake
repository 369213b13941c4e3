# The administration client: its requests, replies and limits against a scripted transport, and
# every command against the test server (with the test module for the operator's commands).
morvex_add_test(NAME tst_xmpp_admin_service SOURCES tst_xmpp_admin_service.cpp
                LIBS morvex_network LABELS admin TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_xmpp_admin_live SOURCES tst_xmpp_admin_live.cpp
                LIBS morvex_network LABELS admin PROSODY admin TIMEOUT 240 JOIN)

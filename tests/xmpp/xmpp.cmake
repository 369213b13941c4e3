morvex_add_test(NAME tst_xmpp_units SOURCES tst_xmpp_units.cpp LIBS morvex_xmpp LABELS xmpp JOIN)
morvex_add_test(NAME tst_xmpp_bad_server SOURCES tst_xmpp_bad_server.cpp xmpp_test_util.h
  LIBS morvex_xmpp LABELS xmpp TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_xmpp_client SOURCES tst_xmpp_client.cpp xmpp_test_util.h LIBS morvex_xmpp
  LABELS xmpp PROSODY xmpp TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_xmpp_restart SOURCES tst_xmpp_restart.cpp xmpp_test_util.h LIBS morvex_xmpp
  LABELS xmpp PROSODY xmpp_restart TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_xmpp_inbox SOURCES tst_xmpp_inbox.cpp xmpp_test_util.h
  LIBS morvex_xmpp LABELS xmpp TIMEOUT 60 JOIN)

morvex_add_test(NAME tst_xmpp_ack_wire SOURCES tst_xmpp_ack_wire.cpp xmpp_test_util.h
  LIBS morvex_xmpp LABELS xmpp PROSODY xmpp TIMEOUT 120 JOIN)

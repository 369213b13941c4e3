morvex_add_test(NAME tst_xmpp_liveness SOURCES tst_xmpp_liveness.cpp xmpp_test_util.h
  LIBS morvex_xmpp LABELS xmpp TIMEOUT 60 JOIN)

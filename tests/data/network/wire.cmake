morvex_add_test(NAME tst_xmpp_event SOURCES tst_xmpp_event.cpp LIBS morvex_network LABELS messaging)

morvex_add_test(NAME tst_xmpp_resume_send SOURCES tst_xmpp_resume_send.cpp xmpp_test_util.h
  LIBS morvex_xmpp LABELS xmpp TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_xmpp_frame_records SOURCES tst_xmpp_frame_records.cpp
  LIBS morvex_xmpp LABELS xmpp TIMEOUT 60 JOIN)

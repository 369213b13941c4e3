morvex_add_test(NAME tst_xmpp_event SOURCES tst_xmpp_event.cpp LIBS morvex_network LABELS messaging TIMEOUT 60)
morvex_add_test(NAME tst_stanza_builder SOURCES tst_stanza_builder.cpp LIBS morvex_network LABELS messaging TIMEOUT 60)
morvex_add_test(NAME tst_stanza_parser SOURCES tst_stanza_parser.cpp LIBS morvex_network LABELS messaging TIMEOUT 60)
target_compile_definitions(tst_stanza_parser PRIVATE
  MORVEX_STANZA_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures/stanzas")
morvex_add_test(NAME tst_wire_roundtrip SOURCES tst_wire_roundtrip.cpp LIBS morvex_network LABELS messaging TIMEOUT 60)

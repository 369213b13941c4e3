morvex_add_test(NAME tst_xmpp_event SOURCES tst_xmpp_event.cpp LIBS morvex_network LABELS messaging TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_stanza_builder SOURCES tst_stanza_builder.cpp LIBS morvex_network LABELS messaging TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_stanza_parser SOURCES tst_stanza_parser.cpp LIBS morvex_network LABELS messaging TIMEOUT 60)
morvex_path_definitions(tst_stanza_parser
  MORVEX_STANZA_FIXTURES "${PROJECT_SOURCE_DIR}/tests/fixtures/stanzas")
# Each extension unit's stanzas against the text its feature wrote before, and hostile replies.
morvex_add_test(NAME tst_stanza_units SOURCES tst_stanza_units.cpp LIBS morvex_network LABELS messaging TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_wire_roundtrip SOURCES tst_wire_roundtrip.cpp LIBS morvex_network LABELS messaging TIMEOUT 60 JOIN)
# Encrypted stanzas through the real OpenPGP library.
if(TARGET morvex_pgp AND TARGET morvex_crypto AND TARGET morvex_store)
  morvex_add_test(NAME tst_wire_openpgp SOURCES tst_wire_openpgp.cpp
                  LIBS morvex_network LABELS messaging TIMEOUT 120)
  morvex_beside_pgp_library(tst_wire_openpgp)
endif()

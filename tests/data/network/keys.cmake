morvex_add_test(NAME tst_key_nodes SOURCES tst_key_nodes.cpp LIBS morvex_network
                LABELS messaging TIMEOUT 60 JOIN)
# The key bootstrap against the test server, with the real OpenPGP library.
if(TARGET morvex_pgp AND TARGET morvex_crypto)
  morvex_add_test(NAME tst_keys_live SOURCES tst_keys_live.cpp
                  LIBS morvex_network LABELS messaging PROSODY keys TIMEOUT 180)
  morvex_beside_pgp_library(tst_keys_live)
endif()

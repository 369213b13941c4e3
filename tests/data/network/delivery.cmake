morvex_add_test(NAME tst_delivery SOURCES tst_delivery.cpp
                LIBS morvex_network LABELS messaging TIMEOUT 60 JOIN)
# End to end against the test server, with the real OpenPGP library.
if(TARGET morvex_pgp AND TARGET morvex_crypto)
  morvex_add_test(NAME tst_delivery_live SOURCES tst_delivery_live.cpp
                  LIBS morvex_network LABELS messaging PROSODY delivery TIMEOUT 240)
  morvex_beside_pgp_library(tst_delivery_live)
endif()

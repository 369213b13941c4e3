# The forward dialog, the key-verification panel, the link card and the members sheet.
set(_extras_dir "${CMAKE_CURRENT_SOURCE_DIR}/chat")
morvex_add_test(NAME tst_chat_extras SOURCES ${_extras_dir}/tst_chat_extras.cpp
                LIBS morvex_chat_fixture LABELS chatextras ui TIMEOUT 120 JOIN)
# End to end against the test server, with the real OpenPGP library.
if(TARGET morvex_pgp AND TARGET morvex_crypto)
  morvex_add_test(NAME tst_chat_extras_live SOURCES ${_extras_dir}/tst_chat_extras_live.cpp
                  LIBS morvex_chat_fixture LABELS chatextras PROSODY chatextras TIMEOUT 240)
  morvex_beside_pgp_library(tst_chat_extras_live)
endif()

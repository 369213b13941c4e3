morvex_add_test(NAME tst_archive SOURCES tst_archive.cpp LIBS morvex_network
                LABELS messaging TIMEOUT 120)
morvex_add_test(NAME tst_archive_live SOURCES tst_archive_live.cpp
                LIBS morvex_network LABELS messaging PROSODY archive TIMEOUT 120 JOIN)
# Encrypted archive results go through the real OpenPGP library when it is built.
if(TARGET morvex_pgp AND TARGET tst_archive)
  morvex_beside_pgp_library(tst_archive)
  target_compile_definitions(tst_archive PRIVATE MORVEX_TEST_WITH_PGP=1)
endif()

# The OpenPGP library's C contract, and its interoperation with the rnp and sq tools.
if(TARGET morvex_pgp)
  morvex_add_test(NAME tst_pgp_native SOURCES tst_pgp_native.cpp pgp_reply.h
                  LIBS morvex_pgp PkgConfig::RNP LABELS pgp native TIMEOUT 120 JOIN)
  morvex_add_test(NAME tst_pgp_unlocked_keys SOURCES tst_pgp_unlocked_keys.cpp pgp_reply.h
                  LIBS morvex_pgp LABELS pgp native TIMEOUT 120 JOIN)
  morvex_add_test(NAME tst_pgp_interop SOURCES tst_pgp_interop.cpp pgp_reply.h
                  LIBS morvex_pgp LABELS pgp native TIMEOUT 120 JOIN)
endif()

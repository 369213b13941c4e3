# OpenPGP library: key generation, encrypt-and-sign, decrypt-and-verify, escrow create and open,
# with librnp's own operations on the same keys beside them.
if(TARGET morvex_pgp)
  add_executable(pgp_bench pgp_bench.cpp)
  target_link_libraries(pgp_bench PRIVATE morvex_pgp PkgConfig::RNP nlohmann_json::nlohmann_json)
  set_target_properties(pgp_bench PROPERTIES AUTOMOC OFF)
  morvex_warnings(pgp_bench)
endif()

# The OpenPGP binding over a scripted stand-in library.
add_library(morvex_pgp_stub SHARED pgp_stub.cpp)
set_target_properties(morvex_pgp_stub PROPERTIES
  OUTPUT_NAME morvex_pgp
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/pgp_stub"
  CXX_VISIBILITY_PRESET hidden
  AUTOMOC OFF)
morvex_warnings(morvex_pgp_stub)

if(TARGET morvex_crypto)
  morvex_add_test(NAME tst_pgp_binding SOURCES tst_pgp_binding.cpp
                  LIBS morvex_crypto Qt6::Concurrent LABELS pgp crypto TIMEOUT 60)
  target_compile_definitions(tst_pgp_binding PRIVATE
    MORVEX_PGP_STUB_PATH="$<TARGET_FILE:morvex_pgp_stub>")
  add_dependencies(tst_pgp_binding morvex_pgp_stub)
endif()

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
  # A folder of its own: the test puts the stand-in beside itself.
  set_target_properties(tst_pgp_binding PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/pgp_binding")
  morvex_path_definitions(tst_pgp_binding MORVEX_PGP_STUB_PATH
    "${CMAKE_CURRENT_BINARY_DIR}/pgp_stub/${CMAKE_SHARED_LIBRARY_PREFIX}morvex_pgp${CMAKE_SHARED_LIBRARY_SUFFIX}")
  add_dependencies(tst_pgp_binding morvex_pgp_stub)
endif()

# The service against real stores and the real library, placed beside the test.
if(TARGET morvex_crypto AND TARGET morvex_store AND TARGET morvex_pgp
   AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/tst_openpgp_service.cpp")
  morvex_add_test(NAME tst_openpgp_service SOURCES tst_openpgp_service.cpp
                  LIBS morvex_crypto morvex_store LABELS pgp crypto TIMEOUT 120)
  morvex_beside_pgp_library(tst_openpgp_service)
endif()

# A library without one of the exports, found in "windows" beside the program's folder.
add_library(morvex_pgp_stub_partial SHARED pgp_stub.cpp)
target_compile_definitions(morvex_pgp_stub_partial PRIVATE MORVEX_PGP_STUB_OMIT_DERIVE)
set_target_properties(morvex_pgp_stub_partial PROPERTIES
  OUTPUT_NAME morvex_pgp
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/pgp_partial/windows"
  CXX_VISIBILITY_PRESET hidden
  AUTOMOC OFF)
morvex_warnings(morvex_pgp_stub_partial)
if(TARGET morvex_crypto)
  morvex_add_test(NAME tst_pgp_binding_partial SOURCES tst_pgp_binding_partial.cpp
                  LIBS morvex_crypto LABELS pgp crypto TIMEOUT 60)
  set_target_properties(tst_pgp_binding_partial PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/pgp_partial/bin")
  add_dependencies(tst_pgp_binding_partial morvex_pgp_stub_partial)
endif()

morvex_add_test(NAME tst_stanza_corpus SOURCES tst_stanza_corpus.cpp stanza_parser_fuzz.cpp
                LIBS morvex_network LABELS messaging TIMEOUT 120)
morvex_path_definitions(tst_stanza_corpus
  MORVEX_STANZA_CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/corpus/stanza"
  MORVEX_STANZA_FIXTURES "${PROJECT_SOURCE_DIR}/tests/fixtures/stanzas")

if(MORVEX_FUZZ)
  add_executable(fuzz_stanza_parser stanza_parser_fuzz.cpp)
  target_compile_definitions(fuzz_stanza_parser PRIVATE MORVEX_LIBFUZZER=1)
  target_compile_options(fuzz_stanza_parser PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_stanza_parser PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_stanza_parser PROPERTIES MORVEX_NO_PCH ON)
  target_link_libraries(fuzz_stanza_parser PRIVATE morvex_network)
  morvex_warnings(fuzz_stanza_parser)
endif()

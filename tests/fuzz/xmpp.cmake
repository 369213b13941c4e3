# XMPP frame and stanza parsing. The corpus runner builds and runs the seed corpus; with
# -DMORVEX_FUZZ=ON (clang) the libFuzzer binary reads it in the runner's place, since the
# library then carries coverage hooks that only a libFuzzer binary links.
set(_xmpp_corpus "${CMAKE_CURRENT_SOURCE_DIR}/corpus/xmpp")
if(MORVEX_FUZZ)
  target_compile_options(morvex_xmpp PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(xmpp_fuzzer xmpp_fuzz.cpp)
  target_link_libraries(xmpp_fuzzer PRIVATE morvex_xmpp)
  target_compile_options(xmpp_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(xmpp_fuzzer PRIVATE -fsanitize=fuzzer)
  # Compiled with other flags than the executables that share a precompiled header.
  set_target_properties(xmpp_fuzzer PROPERTIES MORVEX_NO_PCH ON)
  morvex_warnings(xmpp_fuzzer)
  add_test(NAME xmpp_fuzz_corpus COMMAND xmpp_fuzzer -runs=0 "${_xmpp_corpus}")
else()
  add_executable(xmpp_fuzz_corpus xmpp_fuzz.cpp xmpp_corpus_main.cpp)
  target_link_libraries(xmpp_fuzz_corpus PRIVATE morvex_xmpp)
  morvex_warnings(xmpp_fuzz_corpus)
  add_test(NAME xmpp_fuzz_corpus COMMAND xmpp_fuzz_corpus "${_xmpp_corpus}")
endif()
set_tests_properties(xmpp_fuzz_corpus PROPERTIES LABELS "xmpp;fuzz" TIMEOUT 120
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

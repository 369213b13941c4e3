# Outside input of the services and views: link-card pages, album lists, voice files and the
# replies of administration commands. Each harness has a seed corpus that its corpus runner reads
# in every build; with -DMORVEX_FUZZ=ON (clang) the libFuzzer binaries take the runners' place.
# Those are compiled with -fsanitize=fuzzer, so they keep off the precompiled header shared by
# the executables.
function(morvex_fuzz_input name labels)
  set(source "${name}_fuzz.cpp")
  set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
  if(MORVEX_FUZZ)
    # The libraries carry libFuzzer's coverage hooks here, which only a libFuzzer binary links;
    # it reads the seed corpus once and stops when given no runs.
    add_executable(fuzz_${name} ${source})
    target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${name} PROPERTIES MORVEX_NO_PCH ON)
    morvex_warnings(fuzz_${name})
    add_test(NAME ${name}_fuzz_corpus COMMAND fuzz_${name} -runs=0 "${corpus}")
  else()
    add_executable(${name}_fuzz_corpus ${source} xmpp_corpus_main.cpp)
    target_link_libraries(${name}_fuzz_corpus PRIVATE ${ARGN})
    morvex_warnings(${name}_fuzz_corpus)
    add_test(NAME ${name}_fuzz_corpus COMMAND ${name}_fuzz_corpus "${corpus}")
  endif()
  set_tests_properties(${name}_fuzz_corpus PROPERTIES LABELS "${labels};fuzz" TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# The parsers under test carry libFuzzer's coverage (Qt's own JSON reader of the album list
# does not, and neither does the rest of the views).
if(MORVEX_FUZZ)
  target_compile_options(morvex_services PRIVATE -fsanitize=fuzzer-no-link)
  target_compile_options(morvex_network PRIVATE -fsanitize=fuzzer-no-link)
endif()

morvex_fuzz_input(link_card "messaging;http" morvex_services)
morvex_fuzz_input(album_json images morvex_presentation)
morvex_fuzz_input(waveform media morvex_services)
morvex_fuzz_input(admin_form admin morvex_network)

# The smiley sets, their pictures and clock, the picker, and the picker in the composer.
set(_smileys_dir "${CMAKE_CURRENT_SOURCE_DIR}/smileys")
morvex_add_test(NAME tst_smileys SOURCES ${_smileys_dir}/tst_smileys.cpp
                LIBS morvex_presentation morvex_test_support LABELS smileys ui TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_smiley_composer SOURCES ${_smileys_dir}/tst_smiley_composer.cpp
                LIBS morvex_chat_fixture LABELS smileys composer TIMEOUT 120 JOIN)

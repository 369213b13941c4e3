# The options window: values, navigation, controls, pages, the pane, the phone stack and the
# shell's draft rules.
set(_settings_dir "${CMAKE_CURRENT_SOURCE_DIR}/settings")
morvex_add_test(NAME tst_settings_model SOURCES ${_settings_dir}/tst_settings_model.cpp
                LIBS morvex_presentation LABELS settings l10n TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_settings_views SOURCES ${_settings_dir}/tst_settings_views.cpp
                LIBS morvex_presentation LABELS settings TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_settings_shell SOURCES ${_settings_dir}/tst_settings_shell.cpp
                LIBS morvex_chat_fixture morvex_presentation LABELS settings shell TIMEOUT 180 JOIN)

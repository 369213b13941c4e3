# Visual foundation: palette and theme, text styles, layout metrics, inputs, shared controls,
# icons; and the languages.
set(_ui_dir "${CMAKE_CURRENT_SOURCE_DIR}")
morvex_add_test(NAME tst_ulvo_theme SOURCES ${_ui_dir}/theme/tst_ulvo_theme.cpp
                LIBS morvex_presentation LABELS ui TIMEOUT 60)
morvex_add_test(NAME tst_ulvo_type SOURCES ${_ui_dir}/theme/tst_ulvo_type.cpp
                LIBS morvex_presentation LABELS ui TIMEOUT 60)
morvex_add_test(NAME tst_ulvo_layout SOURCES ${_ui_dir}/theme/tst_ulvo_layout.cpp
                LIBS morvex_presentation LABELS ui TIMEOUT 60)
morvex_add_test(NAME tst_app_localizations SOURCES ${_ui_dir}/i18n/tst_app_localizations.cpp
                LIBS morvex_presentation LABELS l10n TIMEOUT 60)
morvex_add_test(NAME tst_ulvo_inputs SOURCES ${_ui_dir}/theme/tst_ulvo_inputs.cpp
                LIBS morvex_presentation LABELS ui TIMEOUT 60)
morvex_add_test(NAME tst_language_controller SOURCES ${_ui_dir}/i18n/tst_language_controller.cpp
                LIBS morvex_presentation LABELS l10n TIMEOUT 60)
morvex_add_test(NAME tst_ulvo_controls SOURCES ${_ui_dir}/widgets/tst_ulvo_controls.cpp
                LIBS morvex_presentation LABELS ui TIMEOUT 60)

# Visual foundation: palette and theme, text styles, layout metrics, inputs, shared controls,
# icons; and the languages.
set(_ui_dir "${CMAKE_CURRENT_SOURCE_DIR}")
morvex_add_test(NAME tst_ulvo_theme SOURCES ${_ui_dir}/theme/tst_ulvo_theme.cpp
                LIBS morvex_presentation LABELS ui TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_ulvo_type SOURCES ${_ui_dir}/theme/tst_ulvo_type.cpp
                LIBS morvex_presentation LABELS ui TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_ulvo_layout SOURCES ${_ui_dir}/theme/tst_ulvo_layout.cpp
                LIBS morvex_presentation LABELS ui TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_app_localizations SOURCES ${_ui_dir}/i18n/tst_app_localizations.cpp
                LIBS morvex_presentation LABELS l10n TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_ulvo_inputs SOURCES ${_ui_dir}/theme/tst_ulvo_inputs.cpp
                LIBS morvex_presentation LABELS ui TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_language_controller SOURCES ${_ui_dir}/i18n/tst_language_controller.cpp
                LIBS morvex_presentation LABELS l10n TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_ulvo_controls SOURCES ${_ui_dir}/widgets/tst_ulvo_controls.cpp
                LIBS morvex_presentation LABELS ui TIMEOUT 60 JOIN)

# The gallery: every control in light and dark at phone, tablet and desktop widths, as PNGs.
add_executable(morvex_ui_gallery ${_ui_dir}/gallery/ui_gallery.cpp)
target_link_libraries(morvex_ui_gallery PRIVATE morvex_presentation)
target_include_directories(morvex_ui_gallery PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
morvex_path_definitions(morvex_ui_gallery
  MORVEX_SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  MORVEX_GALLERY_DEFAULT_DIR "${CMAKE_BINARY_DIR}/gallery")
morvex_warnings(morvex_ui_gallery)
morvex_full_only_target(morvex_ui_gallery _skip_gallery)
if(NOT _skip_gallery)
  add_test(NAME ui_gallery COMMAND morvex_ui_gallery --out "${CMAKE_BINARY_DIR}/gallery")
  set_tests_properties(ui_gallery PROPERTIES LABELS ui TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;QT_LOGGING_RULES=qt.qpa.*=false")
endif()

# The desktop: tray and taskbar badges, closing to the tray, the updater and the version badge.
set(_desktop_dir "${CMAKE_CURRENT_SOURCE_DIR}/desktop")
morvex_add_test(NAME tst_desktop_integration
                SOURCES ${_desktop_dir}/tst_desktop_integration.cpp ${_desktop_dir}/fake_desktop.h
                LIBS morvex_app LABELS desktop TIMEOUT 120)
morvex_add_test(NAME tst_app_updater
                SOURCES ${_desktop_dir}/tst_app_updater.cpp ${_desktop_dir}/fake_updater.h
                LIBS morvex_updater LABELS desktop TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_version_badge
                SOURCES ${_desktop_dir}/tst_version_badge.cpp ${_desktop_dir}/fake_updater.h
                LIBS morvex_presentation LABELS desktop TIMEOUT 60 JOIN)

# The real tray icon in a real XEmbed tray host on a virtual display.
add_executable(tst_tray_xembed ${_desktop_dir}/tst_tray_xembed.cpp)
target_link_libraries(tst_tray_xembed PRIVATE morvex_test_support morvex_presentation Qt6::Test xcb)
morvex_path_definitions(tst_tray_xembed MORVEX_SCREENS_DIR "${CMAKE_BINARY_DIR}/screens")
morvex_warnings(tst_tray_xembed)
add_test(NAME tst_tray_xembed
         COMMAND bash "${_desktop_dir}/run-with-tray.sh" $<TARGET_FILE:tst_tray_xembed>)
set_tests_properties(tst_tray_xembed PROPERTIES LABELS "desktop;xvfb" TIMEOUT 60
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;QT_LOGGING_RULES=qt.qpa.*=false")
morvex_add_test(NAME tst_launcher_badge SOURCES ${_desktop_dir}/tst_launcher_badge.cpp
                LIBS morvex_presentation LABELS desktop TIMEOUT 60 JOIN)
if(TARGET morvex_tray_icons)
  add_dependencies(tst_desktop_integration morvex_tray_icons)
  morvex_path_definitions(tst_desktop_integration MORVEX_TRAY_ART_DIR "${MORVEX_TRAY_ART_DIR}")
endif()

# The desktop: tray and taskbar badges, closing to the tray, the updater and the version badge.
set(_desktop_dir "${CMAKE_CURRENT_SOURCE_DIR}/desktop")
morvex_add_test(NAME tst_desktop_integration
                SOURCES ${_desktop_dir}/tst_desktop_integration.cpp ${_desktop_dir}/fake_desktop.h
                LIBS morvex_app LABELS desktop TIMEOUT 120)
morvex_add_test(NAME tst_app_updater
                SOURCES ${_desktop_dir}/tst_app_updater.cpp ${_desktop_dir}/fake_updater.h
                LIBS morvex_updater LABELS desktop TIMEOUT 60)
morvex_add_test(NAME tst_version_badge
                SOURCES ${_desktop_dir}/tst_version_badge.cpp ${_desktop_dir}/fake_updater.h
                LIBS morvex_presentation LABELS desktop TIMEOUT 60)

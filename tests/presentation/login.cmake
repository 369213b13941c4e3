# The login screen, its paste-invite dialog and the recovery-code dialog.
set(_login_dir "${CMAKE_CURRENT_SOURCE_DIR}/login")
morvex_add_test(NAME tst_login_form SOURCES ${_login_dir}/tst_login_form.cpp
                LIBS morvex_presentation LABELS login TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_login_screen SOURCES ${_login_dir}/tst_login_screen.cpp
                LIBS morvex_presentation LABELS login TIMEOUT 120 JOIN)

# Administration pages: the texts of their failures.
morvex_add_test(NAME tst_admin_error_text
                SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings/tst_admin_error_text.cpp
                LIBS morvex_presentation LABELS admin l10n TIMEOUT 60 JOIN)

# The administration pages: their decisions, presenters against a fake client, the toasts on a
# manual clock and the pages offscreen; then the pages against the test server.
morvex_add_test(NAME tst_admin_pages
                SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/admin/tst_admin_pages.cpp
                LIBS morvex_presentation LABELS admin TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_admin_pages_live
                SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/admin/tst_admin_pages_live.cpp
                LIBS morvex_presentation LABELS admin PROSODY admin TIMEOUT 300 JOIN)

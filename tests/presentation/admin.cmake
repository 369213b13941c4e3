# Administration pages: the texts of their failures.
morvex_add_test(NAME tst_admin_error_text
                SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings/tst_admin_error_text.cpp
                LIBS morvex_presentation LABELS admin l10n TIMEOUT 60)

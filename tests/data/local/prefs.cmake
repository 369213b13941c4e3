morvex_add_test(NAME tst_secret_store SOURCES tst_secret_store.cpp LIBS morvex_store LABELS store JOIN)
morvex_add_test(NAME tst_ui_prefs_store SOURCES tst_ui_prefs_store.cpp LIBS morvex_store
                LABELS store JOIN)
morvex_add_test(NAME tst_credential_store SOURCES tst_credential_store.cpp LIBS morvex_store
                LABELS store JOIN)
morvex_add_test(NAME tst_keychain_store SOURCES tst_keychain_store.cpp LIBS morvex_store
                LABELS store KEYCHAIN TIMEOUT 60 JOIN)

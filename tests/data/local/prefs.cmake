morvex_add_test(NAME tst_secret_store SOURCES tst_secret_store.cpp LIBS morvex_store LABELS store)

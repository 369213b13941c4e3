morvex_add_test(NAME tst_chat_database SOURCES tst_chat_database.cpp store_fixture.h
                LIBS morvex_store Qt6::Sql LABELS store TIMEOUT 60 JOIN)
# Seeds large histories: slow under the sanitizers on a busy machine.
morvex_add_test(NAME tst_chat_messages SOURCES tst_chat_messages.cpp store_fixture.h
                LIBS morvex_store LABELS store TIMEOUT 240 JOIN)
morvex_add_test(NAME tst_wal_checkpointer SOURCES tst_wal_checkpointer.cpp
                LIBS morvex_store PkgConfig::SQLITE3 LABELS store JOIN)
morvex_add_test(NAME tst_text_match SOURCES tst_text_match.cpp LIBS morvex_store LABELS store JOIN)
morvex_add_test(NAME tst_reader_pool SOURCES tst_reader_pool.cpp
                LIBS morvex_store PkgConfig::SQLITE3 LABELS store JOIN)
morvex_add_test(NAME tst_store_teardown SOURCES tst_store_teardown.cpp store_fixture.h
                LIBS morvex_store LABELS store TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_store_one_step SOURCES tst_store_one_step.cpp store_fixture.h
                LIBS morvex_store LABELS store JOIN)
morvex_add_test(NAME tst_store_writes SOURCES tst_store_writes.cpp
                LIBS morvex_store Qt6::Sql PkgConfig::SQLITE3 LABELS store JOIN)
# Its own process: the page range must be set up before any other use of SQLite.
morvex_add_test(NAME tst_store_page_cache SOURCES tst_store_page_cache.cpp store_fixture.h
                LIBS morvex_store LABELS store JOIN)

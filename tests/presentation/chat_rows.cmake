# Message rows, their parts and bodies, attachments and the send hand-off, colours and day
# labels, row motion and the status hint.
set(_rows_dir "${CMAKE_CURRENT_SOURCE_DIR}/chat")
morvex_add_test(NAME tst_message_row SOURCES ${_rows_dir}/tst_message_row.cpp
                LIBS morvex_presentation LABELS msgrow ui TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_message_text SOURCES ${_rows_dir}/tst_message_text.cpp
                LIBS morvex_presentation LABELS msgrow TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_media_player SOURCES ${_rows_dir}/tst_media_player.cpp
                LIBS morvex_presentation LABELS msgrow TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_status_hint SOURCES ${_rows_dir}/tst_status_hint.cpp
                LIBS morvex_presentation LABELS msgrow TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_row_rules SOURCES ${_rows_dir}/tst_row_rules.cpp
                LIBS morvex_presentation LABELS msgrow TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_row_content SOURCES ${_rows_dir}/tst_row_content.cpp
                LIBS morvex_presentation LABELS msgrow ui TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_message_body SOURCES ${_rows_dir}/tst_message_body.cpp
                LIBS morvex_presentation LABELS msgrow ui TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_peer_media_live SOURCES ${_rows_dir}/tst_peer_media_live.cpp
                LIBS morvex_presentation LABELS msgrow ui PROSODY msgrow TIMEOUT 120 JOIN)

# The composer: its decisions, the attachment staging and tray, the drop zone and upload ring,
# the composer window with its keys and chat states, video thumbnails, and the live sends.
set(_composer_dir "${CMAKE_CURRENT_SOURCE_DIR}/composer")
morvex_add_test(NAME tst_composer_logic SOURCES ${_composer_dir}/tst_composer_logic.cpp
                LIBS morvex_presentation LABELS composer TIMEOUT 60 JOIN)
morvex_add_test(NAME tst_attach SOURCES ${_composer_dir}/tst_attach.cpp
                ${_composer_dir}/composer_test_support.h
                LIBS morvex_presentation LABELS composer TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_composer SOURCES ${_composer_dir}/tst_composer.cpp
                ${_composer_dir}/composer_test_support.h ${_composer_dir}/composer_window.h
                LIBS morvex_chat_fixture LABELS composer TIMEOUT 180 JOIN)
morvex_add_test(NAME tst_video_thumbnails SOURCES ${_composer_dir}/tst_video_thumbnails.cpp
                LIBS morvex_presentation LABELS composer TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_composer_live SOURCES ${_composer_dir}/tst_composer_live.cpp
                ${_composer_dir}/composer_test_support.h ${_composer_dir}/composer_window.h
                LIBS morvex_chat_fixture LABELS composer PROSODY composer TIMEOUT 240 JOIN)

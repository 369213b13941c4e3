# Video and voice messages: the bubble's decisions and its state machine over a scripted player,
# the waveforms and their cache, and real playback and decoding of media made at test time.
set(_media_dir "${CMAKE_CURRENT_SOURCE_DIR}/media")
morvex_add_test(NAME tst_video_playback SOURCES ${_media_dir}/tst_video_playback.cpp
                ${_media_dir}/media_test_support.h
                LIBS morvex_presentation LABELS media TIMEOUT 300 JOIN)
morvex_add_test(NAME tst_video_message SOURCES ${_media_dir}/tst_video_message.cpp
                ${_media_dir}/media_test_support.h
                LIBS morvex_presentation LABELS media TIMEOUT 120 JOIN)
morvex_add_test(NAME tst_media_libraries SOURCES ${_media_dir}/tst_media_libraries.cpp
                LIBS morvex_presentation LABELS media TIMEOUT 60)
target_link_libraries(tst_media_libraries PRIVATE morvex_libav_headers morvex_mpv_headers)
morvex_add_test(NAME tst_voice_waveform SOURCES ${_media_dir}/tst_voice_waveform.cpp
                ${_media_dir}/media_test_support.h
                LIBS morvex_presentation LABELS media TIMEOUT 120 JOIN)
# The program's two windows on the test server: a video and a voice message between them.
if(TARGET morvex_app)
  morvex_add_test(NAME tst_media_live SOURCES ${_media_dir}/tst_media_live.cpp
                  ${_media_dir}/media_test_support.h
                  LIBS morvex_app LABELS media PROSODY media KEYCHAIN TIMEOUT 240)
  morvex_path_definitions(tst_media_live MORVEX_SCREENS_DIR "${CMAKE_BINARY_DIR}/screens")
  morvex_beside_pgp_library(tst_media_live)
endif()

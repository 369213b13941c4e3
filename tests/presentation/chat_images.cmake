# Pictures in chats: the image handle, its loader and memory, the decode gate, albums, the viewer.
set(_img_dir "${CMAKE_CURRENT_SOURCE_DIR}/images")
morvex_add_test(NAME tst_chat_images SOURCES ${_img_dir}/tst_chat_images.cpp
                LIBS morvex_presentation LABELS images TIMEOUT 180 JOIN)
morvex_add_test(NAME tst_chat_albums SOURCES ${_img_dir}/tst_chat_albums.cpp
                LIBS morvex_presentation LABELS images TIMEOUT 120 JOIN)
# Through the real server: a peer's pictures scrolled through, a second start, own uploads, and
# what a peer must not make the client read.
morvex_add_test(NAME tst_chat_images_live SOURCES ${_img_dir}/tst_chat_images_live.cpp
                LIBS morvex_chat_fixture LABELS images PROSODY images TIMEOUT 300 JOIN)
# Encrypted albums between two keyed accounts, the receiver's decryptions ending out of turn.
if(TARGET morvex_pgp AND TARGET morvex_crypto)
  morvex_add_test(NAME tst_album_order_live SOURCES ${_img_dir}/tst_album_order_live.cpp
                  LIBS morvex_chat_fixture LABELS images messaging PROSODY images TIMEOUT 300)
  morvex_beside_pgp_library(tst_album_order_live)
endif()

# Pictures in chats: the image handle, its loader and memory, the decode gate, albums.
set(_img_dir "${CMAKE_CURRENT_SOURCE_DIR}/images")
morvex_add_test(NAME tst_chat_images SOURCES ${_img_dir}/tst_chat_images.cpp
                LIBS morvex_presentation LABELS images TIMEOUT 180)

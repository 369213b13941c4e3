# Small-file saves on a full disk, across every caller (mounts a small file system where allowed).
morvex_add_test(NAME tst_checked_saves SOURCES tst_checked_saves.cpp
                LIBS morvex_services morvex_feedback LABELS store images TIMEOUT 120 JOIN)

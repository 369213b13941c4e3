# The administration service: the rights probe (ad-hoc commands over the account's connection).
morvex_add_test(NAME tst_xmpp_admin_service SOURCES tst_xmpp_admin_service.cpp
                LIBS morvex_network LABELS shell PROSODY shell TIMEOUT 120)

# The administration service: the rights probe (ad-hoc commands over the account's connection).
morvex_add_test(NAME tst_xmpp_admin_service SOURCES tst_xmpp_admin_service.cpp service_fixture.h
                LIBS morvex_network LABELS shell PROSODY shell TIMEOUT 120)

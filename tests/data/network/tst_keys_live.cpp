// The own-key bootstrap and peer keys against the test server's key nodes.
#include "live_rig.h"

#include "data/network/stanza_builder.h"

#include <QRegularExpression>
#include <QtTest>

#include <vector>

using namespace morvex;
using namespace morvex::test;

namespace {

// Runs complete accounts against a live test server and checks how their OpenPGP keys are made,
// published, escrowed, restored and fetched by peers. Tests mostly create fresh users, sign them
// in, then change the key nodes with raw IQs or server faults and watch what another device or
// peer makes of it. Results are checked in several places at once: the key service in memory, the
// local database, the server's nodes and the log. A fault must be switched on before the sign-in
// it is meant to disturb. The pattern below describes a recovery code: 24 characters, without the
// easily confused I, O, 0 and 1.
const QString kCodePattern = QStringLiteral("^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{24}$");

// The id stays as the marker %1, which has to be filled in before the stanza is sent, as
// switchFaultBeforeSignIn does with arg.
QString readIq(const QString &to, const QString &node)
{
    return XmppService::pepReadIq(QStringLiteral("%1"), to, node);
}

QString deleteNodeIq(const QString &owner, const QString &node)
{
    // Deleting a node is an owner action, hence the owner namespace. Both arguments go in as they
    // are, so they must hold no XML special characters.
    return QStringLiteral("<iq type=\"set\" id=\"%1\" to=\"") + owner +
        QStringLiteral("\"><pubsub xmlns=\"http://jabber.org/protocol/pubsub#owner\"><delete "
                       "node=\"") +
        node + QStringLiteral("\"/></pubsub></iq>");
}

// Switches one of the test server's key-node faults for the sending account.
QString faultIq(const QString &fault, bool on)
{
    // The fault name becomes the element name, so it has to be a valid XML name that the test
    // server knows. The same request with on="0" takes the fault back.
    return QStringLiteral("<iq type=\"set\" id=\"%1\" to=\"localhost\"><") + fault +
        QStringLiteral(" xmlns=\"urn:morvex:test:pep\" on=\"") +
        (on ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral("\"/></iq>");
}

bool isResult(const std::optional<xmpp::XmlElement> &reply)
{
    // No reply at all counts as a failure, just like a reply of type error.
    return reply && reply->attribute(QStringLiteral("type")) == QLatin1String("result");
}

QString fingerprintOf(const std::optional<QString> &key)
{
    // A missing key gives an empty string, so comparing it with a real fingerprint fails as an
    // ordinary mismatch and nothing empty is dereferenced.
    return key ? pgp::fingerprint(*key) : QString();
}

bool logHas(const KeyedAccount &a, const QString &text)
{
    // Looks only at the lines collected so far and does not wait; a line that may still come needs
    // waitLog instead.
    for (const QString &l : *a.log.lines)
        if (l.contains(text))
            return true;
    return false;
}

} // namespace

// Each test creates its own users through the fixture, so key nodes and faults left by one test do
// not reach the next. Slots ending in _data fill the table for the test of the same name.
class TestKeysLive : public QObject {
    Q_OBJECT

    ProsodyFixture fx = ProsodyFixture::fromEnvironment();

    // A fresh account whose first sign-in made and published its key.
    void signedIn(KeyedAccount &a, const QString &prefix)
    {
        QVERIFY(a.signIn(fx, prefix));
        // One backup code is the sign that a key was made here. A device that restores an existing
        // key shows none, as newDeviceRestoresTheEscrowedKey checks.
        QCOMPARE(a.backupCodes().size(), 1);
    }

    // Another session switches a fault on before the account's key is made.
    void switchFaultBeforeSignIn(const QString &jid, const QString &fault)
    {
        // The fault applies to the account that sends the request, so the helper has to sign in
        // with the same JID as the account under test.
        Account helper;
        XmppService &svc = helper.make(jid, ProsodyFixture::passwordFor(jid), fx.wssUrl());
        waitTask(svc.connect());
        QTRY_VERIFY_WITH_TIMEOUT(svc.sessionReady(), 15000);
        // The same id goes into the stanza and to sendRawIq, so that the reply can be matched to
        // the request.
        const QString id = QStringLiteral("fault-1");
        QVERIFY(isResult(waitTask(svc.sendRawIq(faultIq(fault, true).arg(id), id))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // When a check fails in initTestCase, Qt Test runs none of the test functions, so a
        // missing server or PGP library shows up once and not as a failure in every test.
        QVERIFY(useTestServer());
        QVERIFY(isPgpNativeAvailable());
    }

    void firstSignInMakesPublishesAndProtectsTheKey()
    {
        KeyedAccount a, b;
        QVERIFY(a.start(fx.createUser(QStringLiteral("ka")), fx));
        QVERIFY(b.start(fx.createUser(QStringLiteral("kb")), fx));
        QVERIFY(a.keySetupDone());
        QVERIFY(b.keySetupDone());

        for (KeyedAccount *acc : {&a, &b}) {
            // Polled rather than read once, because the code may still arrive after key setup is
            // reported as done.
            QTRY_COMPARE(acc->backupCodes().size(), 1);
            const QString code = acc->backupCodes().first();
            QVERIFY2(QRegularExpression(kCodePattern).match(code).hasMatch(), "24-character code");
            QCOMPARE(acc->pgp->recoveryCode().value_or(QString()), code);
            QVERIFY(acc->pgp->isReady());
            // Both nodes hold the key: the public key as it is, the escrow of the private key.
            const auto published = waitTask(acc->service->fetchOwnPublicBundle());
            QVERIFY(published);
            QCOMPARE(pgp::fingerprint(*published), acc->pgp->fingerprint().value_or(QString()));
            QVERIFY(waitTask(acc->service->fetchOwnSecretBundle()));
            // No recovery code, key text or password in the log.
            for (const QString &line : *acc->log.lines) {
                // The log is searched for the secrets of this very account, after key creation and
                // both publishes have had the chance to write to it.
                QVERIFY(!line.contains(code));
                QVERIFY(!line.contains(QStringLiteral("BEGIN PGP")));
                QVERIFY(!line.contains(ProsodyFixture::passwordFor(acc->jid)));
            }
        }

        // The escrow is for the owner only.
        const auto secret = b.iq(readIq(a.jid, XmppKeys::kSecretKeysNode));
        // A reply has to be there, so that a lost request cannot pass for a refusal.
        QVERIFY(secret);
        QCOMPARE(secret->attribute(QStringLiteral("type")), QStringLiteral("error"));
        QVERIFY(!XmppKeys::pepItemText(*secret, QStringLiteral("secret-keys")));

        // B fetches A's key on demand, keeps it and encrypts to A from then on.
        QVERIFY(!b.service->shouldEncryptTo(a.jid));
        // The key is asked for with a resource, a.jid plus "/res", but found below under the bare
        // JID. Keys belong to the account, not to one of its devices.
        QVERIFY(waitTask(b.service->ensurePeerKey(a.jid + QStringLiteral("/res"))));
        QVERIFY(b.service->shouldEncryptTo(a.jid));
        QCOMPARE(pgp::fingerprint(b.pgp->getPeerPublicKey(a.jid).value_or(QString())),
                 a.pgp->fingerprint().value_or(QString()));
        const auto row = waitTask(b.db->getPeerKey(a.jid));
        QVERIFY(row);
        // The database row must hold the same text as the key service, since the next login loads
        // the peer key from there.
        QCOMPARE(row->publicKey, b.pgp->getPeerPublicKey(a.jid));
        QVERIFY(row->lastFetchedAt.value_or(0) > 0);
        // Never to the own account, whatever keys are held.
        QVERIFY(!b.service->shouldEncryptTo(b.jid));
        QVERIFY(!b.service->shouldEncryptTo(b.jid + QStringLiteral("/other")));
    }

    void peerWithoutKeyGivesFalseAndStoresNothing()
    {
        KeyedAccount a;
        signedIn(a, QStringLiteral("kn"));
        // This user exists on the server but never signs in, so nothing has created a key node for
        // it.
        const QString bare = fx.createUser(QStringLiteral("knokey"));
        QVERIFY(!waitTask(a.service->ensurePeerKey(bare)));
        QVERIFY(!a.service->shouldEncryptTo(bare));
        QVERIFY(!waitTask(a.db->getPeerKey(bare)));
        // The whole table must be empty: a failed lookup leaves no placeholder row behind, under
        // this JID or another.
        QVERIFY(waitTask(a.db->getAllPeerKeys()).isEmpty());
    }

    // A peer's key node holding anything but that peer's own key counts as no key: nothing is
    // registered or stored, and the chat is not encrypted.
    void peerKeyNodeWithoutItsKeyIsIgnored_data()
    {
        QTest::addColumn<QString>("content");
        // Only this row's content is published as written. The words "other" and "secret" are
        // replaced in the test, because those keys exist only once the accounts are signed in.
        QTest::newRow("text") << QStringLiteral("not a key at all");
        QTest::newRow("another account's key") << QStringLiteral("other");
        QTest::newRow("a secret key") << QStringLiteral("secret");
    }
    void peerKeyNodeWithoutItsKeyIsIgnored()
    {
        QFETCH(QString, content);
        KeyedAccount a, b;
        signedIn(a, QStringLiteral("kq"));
        signedIn(b, QStringLiteral("kqpeer"));
        QString text = content;
        // A well-formed public key that was made for A, not for B. Being readable as a key is not
        // enough.
        if (content == QLatin1String("other"))
            text = *a.pgp->publicKey();
        else if (content == QLatin1String("secret"))
            text = pgp::generateKey(b.jid, QStringLiteral("p")).privateKey;
        // B overwrites its own good key: the item id is the same, so A finds only the wrong
        // content from here on.
        QVERIFY(isResult(b.iq(XmppService::pepPublishIq(
            QStringLiteral("%1"), b.jid, XmppKeys::kPublicKeysNode,
            QStringLiteral("public-keys"), text, QStringLiteral("open")))));
        // The fetch itself already gives nothing, so ensurePeerKey has no key to register or
        // store.
        QVERIFY(!waitTask(a.service->fetchPeerPubkey(b.jid)));
        QVERIFY(!waitTask(a.service->ensurePeerKey(b.jid)));
        QVERIFY(!a.service->shouldEncryptTo(b.jid));
        QVERIFY(!a.pgp->hasPeerKey(b.jid));
        QVERIFY(!waitTask(a.db->getPeerKey(b.jid)));
        QVERIFY(logHas(a, QStringLiteral("[openpgp] key node of ")));
    }

    void newDeviceRestoresTheEscrowedKey_data()
    {
        QTest::addColumn<QString>("codeGiven"); // "<code>" stands for the account's code
        QTest::addColumn<bool>("keepsCode");
        QTest::addColumn<bool>("codeRestoreFails");
        // The blanks and the line break a user may paste along with the code must not spoil it.
        QTest::newRow("code with blanks around it") << " <code> \n" << true << false;
        QTest::newRow("no code: password") << "" << false << false;
        // This code has the right length and alphabet, so it gets as far as a real attempt to open
        // the escrow. That attempt fails and the account password is tried next.
        QTest::newRow("wrong code: password") << "ABCDEFGHJKLMNPQRSTUVWXYZ" << false << true;
    }
    void newDeviceRestoresTheEscrowedKey()
    {
        QFETCH(QString, codeGiven);
        QFETCH(bool, keepsCode);
        QFETCH(bool, codeRestoreFails);
        KeyedAccount a;
        signedIn(a, QStringLiteral("kr"));
        const QString code = a.backupCodes().first();
        const QString fp = a.pgp->fingerprint().value_or(QString());
        // Kept to compare with at the end: a restore by password must leave this text exactly as
        // it is.
        const auto escrow = waitTask(a.service->fetchOwnSecretBundle());
        QVERIFY(escrow);

        KeyedAccount device;
        // Only the first row contains the marker. There " <code> \n" becomes the real code with a
        // blank before it and a blank and line break behind it; the other rows pass through
        // unchanged.
        QVERIFY(device.start(a.jid, fx, codeGiven.replace(QStringLiteral("<code>"), code)));
        QVERIFY(device.keySetupDone());
        QCOMPARE(device.pgp->fingerprint().value_or(QString()), fp);
        QVERIFY(device.pgp->isReady());
        QVERIFY(device.backupCodes().isEmpty());
        // A device restored by password never learned a valid code, so it must not keep the wrong
        // one it was given. The database row below has to agree.
        QCOMPARE(device.pgp->recoveryCode().value_or(QString()), keepsCode ? code : QString());
        QCOMPARE(logHas(device, QStringLiteral("recovery-code restore failed")), codeRestoreFails);
        const auto row = waitTask(device.db->getMyKey(a.jid));
        QVERIFY(row);
        QCOMPARE(row->fingerprint.value_or(QString()), fp);
        QCOMPARE(row->recoveryCode.value_or(QString()), keepsCode ? code : QString());
        // The published key stays; without the code the escrow is left as it was.
        QCOMPARE(fingerprintOf(waitTask(a.service->fetchOwnPublicBundle())), fp);
        if (!keepsCode)
            QCOMPARE(waitTask(a.service->fetchOwnSecretBundle()), escrow);
    }

    // What a device with or without a key of its own makes of the account's nodes.
    void outcomes_data()
    {
        QTest::addColumn<QString>("local"); // none, same (the published key), other
        QTest::addColumn<QString>("escrow"); // valid, none, garbage
        QTest::addColumn<QString>("result"); // published, local, new
        QTest::addColumn<bool>("backup");
        // In every row the public key is still published at the start; only the local key and the
        // escrow vary. The result column names the key that the device ends up with.
        QTest::newRow("same key") << "same"
                                  << "valid"
                                  << "published" << false;
        // An escrow that opens decides the matter: the account's published key replaces the one
        // the device had made for itself.
        QTest::newRow("other key, escrow opens") << "other"
                                                 << "valid"
                                                 << "published" << false;
        // The published private key can no longer be had, so the device's own key takes over both
        // nodes.
        QTest::newRow("other key, no escrow") << "other"
                                              << "none"
                                              << "local" << false;
        // Replacing an escrow nobody could open shows the code of the new one.
        QTest::newRow("other key, escrow unreadable") << "other"
                                                      << "garbage"
                                                      << "local" << true;
        // With no local key and no way to open the escrow, a new key is the only choice left, and
        // its code must be shown.
        QTest::newRow("no key, escrow unreadable") << "none"
                                                   << "garbage"
                                                   << "new" << true;
        QTest::newRow("no key, no escrow") << "none"
                                           << "none"
                                           << "new" << true;
    }
    void outcomes()
    {
        QFETCH(QString, local);
        QFETCH(QString, escrow);
        QFETCH(QString, result);
        QFETCH(bool, backup);
        KeyedAccount a;
        signedIn(a, QStringLiteral("ko"));
        const QString published = a.pgp->fingerprint().value_or(QString());
        if (escrow == QLatin1String("none")) {
            // Only the escrow node is deleted. The public key stays, so the device sees a
            // published key whose private part is gone.
            QVERIFY(isResult(a.iq(deleteNodeIq(a.jid, XmppKeys::kSecretKeysNode))));
        } else if (escrow == QLatin1String("garbage")) {
            QVERIFY(isResult(a.iq(
                XmppService::pepPublishIq(QStringLiteral("%1"), a.jid, XmppKeys::kSecretKeysNode,
                                          QStringLiteral("secret-keys"), QStringLiteral("garbage"),
                                          QStringLiteral("whitelist")))));
        }

        KeyedAccount device;
        // The store is opened ahead of start, so that a local key can be put in place before the
        // device first looks at the server.
        device.openStore(a.jid);
        QString localFp;
        if (local == QLatin1String("same")) {
            MyKey copy = *waitTask(a.db->getMyKey(a.jid));
            // The id belongs to A's database. It is cleared so that the row is saved as a new one
            // in the device's own store.
            copy.id = kUnassignedId;
            waitTask(device.db->saveMyKey(copy));
        } else if (local == QLatin1String("other")) {
            // Makes a key in the local store without a session, so nothing is published yet.
            QVERIFY(waitTask(device.pgp->ensureKey(a.jid, ProsodyFixture::passwordFor(a.jid))));
            localFp = device.pgp->fingerprint().value_or(QString());
            // Without this difference the "published" and "local" results could not be told apart.
            QVERIFY(localFp != published);
        }
        QVERIFY(device.start(a.jid, fx));
        QVERIFY(device.keySetupDone());

        const QString fp = device.pgp->fingerprint().value_or(QString());
        if (result == QLatin1String("published"))
            QCOMPARE(fp, published);
        else if (result == QLatin1String("local"))
            QCOMPARE(fp, localFp);
        else
            QVERIFY(!fp.isEmpty() && fp != published);
        QVERIFY(device.pgp->isReady());
        // Where a backup is expected, the list must hold exactly one code, and it must be the one
        // the device itself keeps.
        QTRY_COMPARE(device.backupCodes(),
                     backup ? QStringList {device.pgp->recoveryCode().value_or(QString())}
                            : QStringList {});
        // The nodes now hold the key the device uses, and an escrow that opens.
        QCOMPARE(fingerprintOf(waitTask(a.service->fetchOwnPublicBundle())), fp);
        const auto stored = waitTask(a.service->fetchOwnSecretBundle());
        QVERIFY(stored && *stored != QLatin1String("garbage"));
        // A third device without a key or code proves that the escrow opens with the account
        // password. It must arrive at the same key and show no code.
        KeyedAccount next;
        QVERIFY(next.start(a.jid, fx));
        QVERIFY(next.keySetupDone());
        QCOMPARE(next.pgp->fingerprint().value_or(QString()), fp);
        QVERIFY(next.backupCodes().isEmpty());
    }

    void keyNodeReadTimeOutChangesNoKey()
    {
        KeyedAccount a;
        signedIn(a, QStringLiteral("kt"));
        const auto publicBefore = waitTask(a.service->fetchOwnPublicBundle());
        const auto escrowBefore = waitTask(a.service->fetchOwnSecretBundle());
        // Both values must exist, or the comparison at the end could succeed with nothing on
        // either side.
        QVERIFY(publicBefore && escrowBefore);
        // Sent by A, but it holds for the whole account and so also hits the device that signs in
        // next.
        QVERIFY(isResult(a.iq(faultIq(QStringLiteral("drop-key-reads"), true))));

        {
            // The device lives only in this block. It is gone before reads work again, so it
            // cannot carry on with its key setup and change the nodes.
            KeyedAccount device;
            QVERIFY(device.start(a.jid, fx));
            // No answer is not the same as an empty node. Taking it for one would make a new key
            // and replace the published one, so setup has to be put off.
            QVERIFY(device.waitLog(QStringLiteral("key setup postponed"), 25000));
            QVERIFY(!logHas(device, QStringLiteral("init done")));
            QVERIFY(!device.pgp->privateKey());
            QVERIFY(!waitTask(device.db->getMyKey(a.jid)));
            QVERIFY(device.backupCodes().isEmpty());
            QVERIFY(!device.service->shouldEncryptTo(QStringLiteral("someone@localhost")));
        }

        // The fault has to go first, because A's own reads below would be dropped too.
        QVERIFY(isResult(a.iq(faultIq(QStringLiteral("drop-key-reads"), false))));
        QCOMPARE(waitTask(a.service->fetchOwnPublicBundle()), publicBefore);
        QCOMPARE(waitTask(a.service->fetchOwnSecretBundle()), escrowBefore);
    }

    void escrowIsNotPublishedWithoutOwnerOnlyAccess()
    {
        // The user is created but not signed in, as the first sign-in is what publishes the escrow
        // and the fault has to be on by then.
        const QString jid = fx.createUser(QStringLiteral("kp"));
        switchFaultBeforeSignIn(jid, QStringLiteral("refuse-escrow-options"));
        KeyedAccount a;
        QVERIFY(a.start(jid, fx));
        QVERIFY(a.keySetupDone());
        // The key is made and its code shown even though the escrow could not be published.
        QCOMPARE(a.backupCodes().size(), 1);
        QVERIFY(logHas(a,
                       QStringLiteral("publish urn:xmpp:openpgp:secret-keys:0 with "
                                      "access=whitelist refused")));
        // A plain retry would store the private key under the node's default access, so for the
        // escrow a refusal has to be final.
        QVERIFY(!logHas(a, QStringLiteral("secret-keys:0 with access=whitelist failed; retry")));
        QVERIFY(!waitTask(a.service->fetchOwnSecretBundle()));
        // The refused escrow does not hold back the public key.
        QCOMPARE(fingerprintOf(waitTask(a.service->fetchOwnPublicBundle())),
                 a.pgp->fingerprint().value_or(QString()));
        QVERIFY(isResult(a.iq(faultIq(QStringLiteral("refuse-escrow-options"), false))));
    }

    void publicKeyIsPublishedPlainWhenOptionsAreRefused()
    {
        const QString jid = fx.createUser(QStringLiteral("kq"));
        switchFaultBeforeSignIn(jid, QStringLiteral("refuse-public-options"));
        KeyedAccount a;
        QVERIFY(a.start(jid, fx));
        QVERIFY(a.keySetupDone());
        // Unlike the escrow, the public key is meant for everyone, so losing the access option is
        // acceptable and a second publish without it follows.
        QVERIFY(logHas(a,
                       QStringLiteral("publish urn:xmpp:openpgp:public-keys:0 with "
                                      "access=open failed; retry plain")));
        QCOMPARE(fingerprintOf(waitTask(a.service->fetchOwnPublicBundle())),
                 a.pgp->fingerprint().value_or(QString()));
        // The fault concerns the public node only; the escrow must have gone out with its options.
        QVERIFY(waitTask(a.service->fetchOwnSecretBundle()));
        QVERIFY(isResult(a.iq(faultIq(QStringLiteral("refuse-public-options"), false))));
    }

    void messageFromAPeerWithANewKeyIsReadAfterFetchingIt()
    {
        KeyedAccount a, b;
        signedIn(a, QStringLiteral("kfa"));
        signedIn(b, QStringLiteral("kfb"));
        // A has to hold B's old key before B changes it, otherwise this would only test a first
        // fetch.
        QVERIFY(waitTask(a.service->ensurePeerKey(b.jid)));
        const QString oldFp = fingerprintOf(a.pgp->getPeerPublicKey(b.jid));
        QCOMPARE(oldFp, b.pgp->fingerprint().value_or(QString()));

        // B starts over on a new device: nothing on the server, so a new key.
        QVERIFY(isResult(b.iq(deleteNodeIq(b.jid, XmppKeys::kPublicKeysNode))));
        QVERIFY(isResult(b.iq(deleteNodeIq(b.jid, XmppKeys::kSecretKeysNode))));
        // With both nodes gone and a store of its own, this device has nothing to restore from and
        // must make a new key. A is not told and still holds the old one.
        KeyedAccount b2;
        QVERIFY(b2.start(b.jid, fx));
        QVERIFY(b2.keySetupDone());
        const QString newFp = b2.pgp->fingerprint().value_or(QString());
        QVERIFY(newFp != oldFp);
        // B's new device starts without peer keys and needs A's before it can encrypt to A.
        QVERIFY(waitTask(b2.service->ensurePeerKey(a.jid)));

        StanzaCrypto crypto;
        // The callbacks below keep this plain pointer, so b2 must outlive the builder's work.
        OpenPgpService *pgpB = b2.pgp.get();
        crypto.encryptTo = [pgpB](QString peer, QString text) {
            return pgpB->encryptToAsync(peer, text);
        };
        crypto.encryptToSelf = [pgpB](QString text) { return pgpB->encryptToSelfAsync(text); };
        crypto.hasOwnPrivateKey = [pgpB] { return pgpB->privateKey().has_value(); };
        // The full JID of A's live session, so the message goes straight to that device.
        const QString to = a.service->clientForTesting()->boundJid();
        const QString xml = waitTask(StanzaBuilder(crypto).buildMessage(
            to, QStringLiteral("after the new key"), QStringLiteral("newkey-1"), true));
        QSignalSpy events(a.service.get(), &XmppService::events);
        QVERIFY(b2.service->clientForTesting()->sendRaw(xml));

        // The long wait covers delivery, the fetch of B's new key and the decryption after it. The
        // row is found by the id given to the message above.
        QTRY_VERIFY_WITH_TIMEOUT(waitTask(a.db->getByLocalId(QStringLiteral("newkey-1"))), 20000);
        QCOMPARE(waitTask(a.db->getByLocalId(QStringLiteral("newkey-1")))->body,
                 QStringLiteral("after the new key"));
        // The new key must replace the old one both in memory and in the database, or the next
        // login would start with the old key again.
        QCOMPARE(fingerprintOf(a.pgp->getPeerPublicKey(b.jid)), newFp);
        QCOMPARE(fingerprintOf(waitTask(a.db->getPeerKey(b.jid))->publicKey), newFp);
    }

    // A burst of messages from a peer whose key is not known yet decrypts at once: every
    // attempt fails, and the key one refresh brings must serve those still on their way too.
    void aKeyThatArrivesDuringADecryptIsUsed()
    {
        // C has two parts: it reads B's key without A taking notice, and later it is the peer that
        // A has never seen.
        KeyedAccount a, b, c;
        signedIn(a, QStringLiteral("kra"));
        signedIn(b, QStringLiteral("krb"));
        signedIn(c, QStringLiteral("krc"));
        QVERIFY(waitTask(b.service->ensurePeerKey(a.jid)));
        // The text of B's key node, as A's own refresh would read it.
        const std::optional<QString> bKey = waitTask(c.service->fetchPeerPubkey(b.jid));
        QVERIFY(bKey);
        const QString text = QStringLiteral("while the key came");
        const QString cipher = waitTask(b.pgp->encryptToAsync(a.jid, text));
        // Makes sure that the decryption below really starts without B's key.
        QVERIFY(!a.pgp->hasPeerKey(b.jid));

        // Started without the key; another message's refresh registers it before this ends.
        QCoro::Task<std::optional<QString>> reading =
            a.service->decryptIncomingForTesting(cipher, b.jid);
        // A QCoro task runs at once up to its first suspension, so the decryption has already
        // begun without the key. No wait may come between the two calls, or A could fetch the key
        // itself.
        a.pgp->registerPeerKey(b.jid, *bKey);
        QCOMPARE(waitTask(std::move(reading)), std::optional<QString>(text));

        // A burst from a peer A has never seen: all of them read.
        QVERIFY(waitTask(c.service->ensurePeerKey(a.jid)));
        std::vector<QCoro::Task<std::optional<QString>>> burst;
        for (int i = 0; i < 12; ++i) {
            const QString cipherC =
                waitTask(c.pgp->encryptToAsync(a.jid, QStringLiteral("burst %1").arg(i)));
            // Earlier decryptions go on while the next message is encrypted, since waitTask runs
            // the event loop. The burst therefore meets the key fetch at different stages.
            burst.push_back(a.service->decryptIncomingForTesting(cipherC, c.jid));
        }
        for (int i = 0; i < int(burst.size()); ++i)
            QCOMPARE(waitTask(std::move(burst[i])),
                     std::optional<QString>(QStringLiteral("burst %1").arg(i)));
        QVERIFY(a.pgp->hasPeerKey(c.jid));
    }

    void connectLoadsTheStoredKeyBeforeAnySession()
    {
        // With this server no session ever comes up, so whatever key is found later must come from
        // the local store.
        SilentServer silent;
        KeyedAccount a;
        const QString jid = QStringLiteral("hydrate@localhost");
        a.openStore(jid);
        QVERIFY(waitTask(a.pgp->ensureKey(jid, ProsodyFixture::passwordFor(jid))));
        const QString fp = a.pgp->fingerprint().value_or(QString());
        PeerKey peer;
        peer.jid = QStringLiteral("peer@localhost");
        // The text is the account's own public key, saved under the peer's JID; the test needs a
        // valid key there, not a second account.
        peer.publicKey = *a.pgp->publicKey();
        waitTask(a.db->savePeerKey(peer));
        // A new login over the same store: the key and peer keys are there without a session.
        a.pgp = std::make_unique<OpenPgpService>(a.db.get());
        XmppService &svc = a.launch(jid, silent.url());
        QTRY_VERIFY_WITH_TIMEOUT(a.pgp->isReady(), 10000);
        QCOMPARE(a.pgp->fingerprint().value_or(QString()), fp);
        QVERIFY(!svc.sessionReady());
        // The stored peer key is found with a resource too, while the own account and an unknown
        // peer stay unencrypted.
        QVERIFY(svc.shouldEncryptTo(QStringLiteral("peer@localhost/phone")));
        QVERIFY(!svc.shouldEncryptTo(jid));
        QVERIFY(!svc.shouldEncryptTo(QStringLiteral("other@localhost")));
        // Succeeds without a session, so a key already held must not cause a fetch.
        QVERIFY(waitTask(svc.ensurePeerKey(QStringLiteral("peer@localhost"))));
        QVERIFY(a.backupCodes().isEmpty());
    }

    void connectingFetchesTheKeysOfStoredConversations()
    {
        KeyedAccount a, b;
        // B signs in first, so that its key is on the server by the time A connects.
        signedIn(b, QStringLiteral("kcb"));
        const QString jid = fx.createUser(QStringLiteral("kca"));
        a.openStore(jid);
        ChatSession session;
        session.remoteJid = b.jid;
        session.displayName = QStringLiteral("B");
        // The conversation has to be stored before the start, since connecting reads the list of
        // peers from there.
        waitTask(a.db->upsertSession(session));
        QVERIFY(a.start(jid, fx));
        QVERIFY(a.keySetupDone());
        // The test never calls ensurePeerKey, so only the connect itself can have brought the key.
        QTRY_VERIFY_WITH_TIMEOUT(a.pgp->hasPeerKey(b.jid), 15000);
        QCOMPARE(fingerprintOf(a.pgp->getPeerPublicKey(b.jid)),
                 b.pgp->fingerprint().value_or(QString()));
        // The database is polled separately, as the row may be written a moment after the key is
        // registered in memory.
        QTRY_VERIFY_WITH_TIMEOUT(waitTask(a.db->getPeerKey(b.jid)).has_value(), 5000);
    }
};

QTEST_GUILESS_MAIN(TestKeysLive)
#include "tst_keys_live.moc"

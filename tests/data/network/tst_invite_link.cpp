/*
 * Checks how an invite token is pulled out of free text or a link, and how links from the host
 * reach a listener. The token rows go through inviteTokenFromText, with a flag that says whether a
 * token standing alone counts. The link tests put an InviteLinkBus on a test channel and cover
 * both directions: asking for the first link with initial(), and being called with later ones
 * after listen().
 */
#include "data/network/invite_link.h"
#include "wait_task.h"

#include <QTest>

using namespace morvex;
using morvex::test::waitTask;

using OptString = std::optional<QString>;

namespace {

// Has both letter cases, a digit, an underscore and a hyphen, and sits on the lower length limit:
// cut to the 7 characters Ab3_x-Y it is refused.
const QString kToken = QStringLiteral("Ab3_x-Yz"); // 8 characters
const QString kLong = QString(128, u'a'); // the longest token
const QString kTooLong = QString(129, u'a');

// Taken from the default settings, so the rows follow a change of host names; the list must hold
// at least two entries for site() and webSite().
QString site()
{
    return InviteSettings::defaults().siteHosts.at(0);
}
QString webSite()
{
    return InviteSettings::defaults().siteHosts.at(1);
}

// A host that has no "morvex/invite" channel at all.
class MissingChannel final : public MethodChannel {
public:
    QCoro::Task<QVariant> invokeMethod(QString, QVariant) override
    {
        // The co_return below makes this a coroutine, so the exception is kept in the task and
        // rethrown to whoever awaits it, not thrown out of the call itself.
        throw std::runtime_error("channel not implemented");
        co_return QVariant();
    }
    void setMethodCallHandler(Handler) override { }
};

} // namespace

class TestInviteLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("allowBare");
        QTest::addColumn<OptString>("token");
        const QString https = QStringLiteral("https://") + site();
        const QString httpWeb = QStringLiteral("http://") + webSite();

        QTest::newRow("site join segment")
            << https + "/join/" + kToken << false << OptString(kToken);
        // The token is appended after toUpper(), because its own case has to survive.
        QTest::newRow("web host, port, upper-case scheme and host")
            << "HTTP://" + webSite().toUpper() + ":8443/join/" + kToken << false
            << OptString(kToken);
        QTest::newRow("further segment")
            << httpWeb + "/join/" + kToken + "/extra" << false << OptString(kToken);
        // The path splits into "", join, "" and the token; without the empty parts, join is first
        // and the token second.
        QTest::newRow("empty segments dropped")
            << https + "//join//" + kToken << false << OptString(kToken);
        QTest::newRow("join with token parameter")
            << https + "/join?token=" + kToken << false << OptString(kToken);
        QTest::newRow("join with trailing slash uses parameter")
            << https + "/join/?token=" + kToken << false << OptString(kToken);
        // A segment after join decides alone: its 7 characters are refused although the query
        // holds a good token.
        QTest::newRow("short segment, no fallback to parameter")
            << https + "/join/Ab3_x-Y?token=" + kToken << false << OptString();
        QTest::newRow("segment ending in a full stop")
            << https + "/join/" + kToken + "." << false << OptString();
        QTest::newRow("join must be first") << https + "/x/join/" + kToken << false << OptString();
        QTest::newRow("join is case-sensitive")
            << https + "/Join/" + kToken << false << OptString();
        QTest::newRow("other host")
            << "https://elsewhere.example/join/" + kToken << false << OptString();
        // Hosts are compared whole, so a name that merely ends in the site's host is refused.
        QTest::newRow("subdomain of the site")
            << "https://x." + site() + "/join/" + kToken << false << OptString();
        QTest::newRow("other scheme on the site")
            << "ftp://" + site() + "/join/" + kToken << false << OptString();
        QTest::newRow("longest token") << https + "/join/" + kLong << false << OptString(kLong);
        QTest::newRow("token of 129") << https + "/join/" + kTooLong << false << OptString();

        QTest::newRow("app link") << "morvex://join?token=" + kToken << false << OptString(kToken);
        QTest::newRow("app link, upper case, blanks around token")
            << "MORVEX://JOIN?token=%20" + kToken + "%20" << false << OptString(kToken);
        // The plus signs are read as blanks and trimmed; kept as they are, they would make the
        // token invalid.
        QTest::newRow("app link, plus as blank")
            << "morvex://join?token=+" + kToken + "+" << false << OptString(kToken);
        // Without the slashes, join is the path of the URL and its host is empty.
        QTest::newRow("app link without slashes has no host")
            << "morvex:join?token=" + kToken << false << OptString();
        QTest::newRow("app link, other host")
            << "morvex://open?token=" + kToken << false << OptString();
        QTest::newRow("app link, token key is exact")
            << "morvex://join?Token=" + kToken << false << OptString();
        QTest::newRow("app link, bad character")
            << "morvex://join?token=Ab3_x-Y!z" << false << OptString();

        // The parameter is found inside running text and on a foreign host; the token ends at the
        // ampersand.
        QTest::newRow("preauth anywhere") << "xx https://elsewhere.example/?preauth=" + kToken +
                "&y=1 yy" << false << OptString(kToken);
        QTest::newRow("preauth of 7") << "preauth=Ab3_x-Y" << false << OptString();
        // The search takes the first 128 of the 129 characters, whereas a path segment or bare
        // token of 129 is refused.
        QTest::newRow("preauth run longer than 128")
            << "preauth=" + kTooLong << false << OptString(kLong);
        QTest::newRow("preauth is case-sensitive") << "PREAUTH=" + kToken << false << OptString();

        // Blanks are stripped outside the quotes and again inside them.
        QTest::newRow("quoted link with inner blanks")
            << "  \"  " + https + "/join/" + kToken + " \" " << false << OptString(kToken);
        // Bare tokens are allowed in this row and the next two, so the refusal cannot come from
        // the flag.
        QTest::newRow("one double quote") << "\"" << true << OptString();
        QTest::newRow("empty quotes") << "\"\"" << true << OptString();
        QTest::newRow("blank") << "   " << true << OptString();

        QTest::newRow("bare token refused") << kToken << false << OptString();
        QTest::newRow("bare token allowed") << "  " + kToken + "\n" << true << OptString(kToken);
        QTest::newRow("bare quoted token") << "\"" + kToken + "\"" << true << OptString(kToken);
        QTest::newRow("bare token of 7") << "Ab3_x-Y" << true << OptString();
        QTest::newRow("bare token of 129") << kTooLong << true << OptString();
        QTest::newRow("bare token with other character") << "Ab3_x-Yz+" << true << OptString();
        QTest::newRow("bare longest") << kLong << true << OptString(kLong);
    }

    void tokens()
    {
        QFETCH(QString, text);
        QFETCH(bool, allowBare);
        QFETCH(OptString, token);
        // Compares the optional itself, so an empty string returned as a token would not pass for
        // a refusal.
        QCOMPARE(inviteTokenFromText(text, allowBare), token);
    }

    void explicitSiteHosts()
    {
        const QStringList hosts {QStringLiteral("chat.test"), QStringLiteral("www.chat.test")};
        // A host list passed in replaces the defaults: the second check refuses the default site.
        QCOMPARE(inviteTokenFromText("https://www.chat.test/join/" + kToken, false, hosts),
                 OptString(kToken));
        QCOMPARE(inviteTokenFromText("https://" + site() + "/join/" + kToken, false, hosts),
                 OptString());
    }

    void initialLink()
    {
        InviteHostChannel withLink(QStringLiteral("morvex://join?token=") + kToken);
        QCOMPARE(waitTask(InviteLinkBus(&withLink).initial()),
                 OptString("morvex://join?token=" + kToken));
        InviteHostChannel withoutLink;
        QCOMPARE(waitTask(InviteLinkBus(&withoutLink).initial()), OptString());
        // A channel that throws and a null channel both count as having no link, so initial() must
        // not let the exception through.
        MissingChannel missing;
        QCOMPARE(waitTask(InviteLinkBus(&missing).initial()), OptString());
        QCOMPARE(waitTask(InviteLinkBus(nullptr).initial()), OptString());
    }

    void listenHandsOverOnlyTextLinks()
    {
        InviteHostChannel host;
        InviteLinkBus bus(&host);
        QStringList got;
        bus.listen([&](const QString &link) { got.append(link); });
        QCOMPARE(host.callProgram(QStringLiteral("onLink"), QStringLiteral("a")), QVariant());
        // QVariant could convert 42 to the text "42", so this fails if the bus converts the
        // argument without checking its type.
        QCOMPARE(host.callProgram(QStringLiteral("onLink"), 42), QVariant());
        QCOMPARE(host.callProgram(QStringLiteral("onLink"), QVariant()), QVariant());
        QCOMPARE(host.callProgram(QStringLiteral("otherMethod"), QStringLiteral("b")), QVariant());
        // Comes after the ignored calls to show that they leave the listener in place.
        host.deliverLink(QStringLiteral("c"));
        QCOMPARE(got, (QStringList {"a", "c"}));
    }
};

QTEST_GUILESS_MAIN(TestInviteLink)
#include "tst_invite_link.moc"

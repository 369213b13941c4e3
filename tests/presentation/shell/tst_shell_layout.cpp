#include "presentation/shell/shell_layout.h"
#include "presentation/shell/shell_model.h"
#include "presentation/shell/ulvo_rail.h"

#include "shared_metatypes.h"

#include <QtTest>

using namespace morvex;

Q_DECLARE_METATYPE(PhoneContent)

namespace {

// Roster inputs written as a short code, in the order of the layout table: embedded/flushTop,
// compact, theme toggle, drawer button, tree, settings navigation, workspace, palette; then
// isAdmin and showDemoChrome as passed.
QString rosterCode(const RosterColumnInputs &r)
{
    auto b = [](bool v) { return v ? QLatin1Char('1') : QLatin1Char('0'); };
    QString s;
    s += b(r.embedded && r.flushTop);
    s += b(r.compact);
    s += b(r.themeToggle);
    s += b(r.drawerButton);
    s += b(r.tree);
    s += b(r.settingsNav);
    s += b(r.workspace);
    s += b(r.palette);
    s += QLatin1Char(' ');
    s += b(r.isAdmin);
    s += b(r.showDemoChrome);
    return s;
}

} // namespace

class TstShellLayout : public QObject {
    Q_OBJECT
private slots:
    void layoutTable_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<UlvoShellView>("view");
        QTest::addColumn<ShellComposition>("composition");
        QTest::addColumn<bool>("framed");
        QTest::addColumn<bool>("railColumn");
        QTest::addColumn<bool>("drawer");
        QTest::addColumn<bool>("wrappers");
        QTest::addColumn<PhoneContent>("phone");
        QTest::addColumn<QString>("roster");

        using C = ShellComposition;
        using P = PhoneContent;
        const auto M = UlvoShellView::messages;
        const auto S = UlvoShellView::settings;
        // Every row runs as an administrator with the demo chrome on, so that the passed flags
        // show which layouts hand them on.
        QTest::newRow("390x844 phone, messages") << 390 << 844 << M << C::Phone << false << false
                                                 << true << false << P::ChatStack << "10111011 01";
        QTest::newRow("390x844 phone, options form")
            << 390 << 844 << S << C::Phone << false << false << true << false << P::SettingsStack
            << "10110100 10";
        QTest::newRow("390x844 phone, search fills the window")
            << 390 << 844 << UlvoShellView::search << C::Phone << false << false << true << false
            << P::Landing << "10111011 01";
        QTest::newRow("767x900 still a phone") << 767 << 900 << M << C::Phone << false << false
                                               << true << false << P::ChatStack << "10111011 01";
        QTest::newRow("768x900 tablet") << 768 << 900 << M << C::Tablet << true << false << true
                                        << true << P::None << "01111011 01";
        QTest::newRow("768x900 tablet, settings") << 768 << 900 << S << C::Tablet << true << false
                                                  << true << true << P::None << "01111111 11";
        QTest::newRow("1023x800 tablet") << 1023 << 800 << M << C::Tablet << true << false << true
                                         << true << P::None << "01111011 01";
        QTest::newRow("1024x800 desktop") << 1024 << 800 << M << C::Desktop << true << true << false
                                          << false << P::None << "00001011 01";
        QTest::newRow("1024x800 desktop, settings")
            << 1024 << 800 << S << C::Desktop << true << true << false << false << P::None
            << "00001111 11";
        // A short desktop window: no frame, no rail column; the drawer button stays so that the
        // rail (theme, settings) remains reachable.
        QTest::newRow("1280x590 wide handset")
            << 1280 << 590 << M << C::WideHandset << false << false << true << false << P::None
            << "00011011 01";
        QTest::newRow("900x590 wide handset below 1024: tablet column")
            << 900 << 590 << M << C::WideHandset << false << false << true << true << P::None
            << "01111011 01";
        QTest::newRow("800x600 is no handset") << 800 << 600 << M << C::Tablet << true << false
                                               << true << true << P::None << "01111011 01";
    }

    void layoutTable()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(UlvoShellView, view);
        QFETCH(ShellComposition, composition);
        QFETCH(bool, framed);
        QFETCH(bool, railColumn);
        QFETCH(bool, drawer);
        QFETCH(bool, wrappers);
        QFETCH(PhoneContent, phone);
        QFETCH(QString, roster);
        ShellLayoutInput in;
        in.width = w;
        in.height = h;
        in.view = view;
        in.isAdmin = true;
        in.showDemoChrome = true;
        const ShellLayout l = decideShellLayout(in);
        QCOMPARE(l.composition, composition);
        QCOMPARE(l.framed, framed);
        QCOMPARE(l.railColumn, railColumn);
        QCOMPARE(l.drawer, drawer);
        QCOMPARE(l.tabletWrappers, wrappers);
        QCOMPARE(l.phone, phone);
        QCOMPARE(rosterCode(l.roster), roster);
        QCOMPARE(l.roster.view, view);
    }

    void adminFlagOnlyInTheSettingsView()
    {
        ShellLayoutInput in {1280, 800, {}, UlvoShellView::mail, true, true};
        QVERIFY(!decideShellLayout(in).roster.isAdmin);
        in.width = 390;
        in.height = 844;
        QVERIFY(!decideShellLayout(in).roster.isAdmin); // phone chat stack: always false
    }

    void wideHandsetKeepsClearOfSideInsets()
    {
        ShellLayoutInput in;
        in.width = 844;
        in.height = 390;
        in.safeArea = QMarginsF(44, 20, 30, 21);
        const ShellLayout l = decideShellLayout(in);
        QCOMPARE(l.composition, ShellComposition::WideHandset);
        QCOMPARE(l.rowInsets, QMarginsF(44, 0, 30, 0));
    }

    void frameRect_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<QRectF>("frame");
        QTest::newRow("1280x800") << 1280 << 800 << QRectF(12, 12, 1256, 776);
        QTest::newRow("2000x1000 at most 1440 wide, centred")
            << 2000 << 1000 << QRectF(280, 12, 1440, 976);
        QTest::newRow("800x1000") << 800 << 1000 << QRectF(12, 12, 776, 976);
    }

    void frameRect()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(QRectF, frame);
        QCOMPARE(shellFrameRect(w, h), frame);
    }

    void badges()
    {
        QCOMPARE(shellBadges({3, 120, 0}), (ShellBadges {123, 2}));
        QCOMPARE(shellBadges({}), (ShellBadges {0, 0}));
    }

    void ownJidParts_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("local");
        QTest::newRow("plain") << "alice@example.org"
                               << "example.org"
                               << "alice";
        QTest::newRow("two at signs") << "a@b@c.org"
                                      << "c.org"
                                      << "a";
        QTest::newRow("no at sign") << "localhost"
                                    << "localhost"
                                    << "localhost";
    }

    void ownJidParts()
    {
        QFETCH(QString, jid);
        QFETCH(QString, domain);
        QFETCH(QString, local);
        QCOMPARE(ownDomainOf(jid), domain);
        QCOMPARE(ownLocalPartOf(jid), local);
        QCOMPARE(completeWithDomain("bob", domain), "bob@" + domain);
        QCOMPARE(completeWithDomain("bob@x", domain), QString("bob@x"));
    }

    void railEntries_data()
    {
        QTest::addColumn<bool>("demo");
        QTest::addColumn<QString>("entries");
        // M mark, - divider, T theme toggle, otherwise the button's view name.
        QTest::newRow("demo off: messages, theme, settings") << false << "messages T settings";
        QTest::newRow("demo on")
            << true
            << "M messages rooms - mail notes calendar reminders - agentmail - "
               "search contacts T settings";
    }

    void railEntries()
    {
        QFETCH(bool, demo);
        QFETCH(QString, entries);
        QStringList out;
        for (const RailEntry &e : morvex::railEntries(demo)) {
            switch (e.kind) {
            case RailEntry::Kind::Mark:
                out << "M";
                break;
            case RailEntry::Kind::Divider:
                out << "-";
                break;
            case RailEntry::Kind::ThemeToggle:
                out << "T";
                break;
            case RailEntry::Kind::Button:
                out << shellViewName(e.view);
                break;
            }
        }
        QCOMPARE(out.join(' '), entries);
    }

    void railBadgeSources()
    {
        UlvoRailInputs in;
        in.messagesBadge = 123;
        in.contactsBadge = 2;
        in.badges.insert(UlvoShellView::mail, 4);
        QCOMPARE(railBadgeFor(in, UlvoShellView::messages), 123);
        QCOMPARE(railBadgeFor(in, UlvoShellView::contacts), 2);
        QCOMPARE(railBadgeFor(in, UlvoShellView::mail), 4);
        QCOMPARE(railBadgeFor(in, UlvoShellView::notes), 0);
    }

    void viewMapping()
    {
        for (const UlvoShellView v : allShellViews()) {
            const auto kind = workspaceKind(v);
            QCOMPARE(isWorkspace(v), kind.has_value());
            QCOMPARE(isDemoChrome(v), kind.has_value() || v == UlvoShellView::search);
            if (kind)
                QCOMPARE(shellViewFor(*kind), v);
            QCOMPARE(shellViewNamed(shellViewName(v)), std::optional<UlvoShellView>(v));
        }
        QVERIFY(!isDemoChrome(UlvoShellView::messages));
        QVERIFY(!isDemoChrome(UlvoShellView::settings));
    }
};

QTEST_MAIN(TstShellLayout)
#include "tst_shell_layout.moc"

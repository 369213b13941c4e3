// The smiley picker as the composer opens it: a pick goes into the field as a token at the
// caret and closes the picker; the close mark closes it with nothing inserted.
#include "../composer/composer_window.h"
#include "chat_fixture.h"
#include "presentation/composer/ulvo_composer_controls.h"
#include "presentation/smileys/smiley_clock.h"
#include "presentation/smileys/ulvo_smiley_picker.h"

#include <QToolButton>
#include <QtTest>

using namespace morvex;
using namespace morvex::test;

class TstSmileyComposer : public QObject {
    Q_OBJECT

    struct Setup {
        ChatFixture fx;
        RecordingPort port {&fx.bloc()};
        std::unique_ptr<ComposerWindow> window;

        Setup()
        {
            QVERIFY(fx.waitForSessions());
            QVERIFY(fx.open(ChatSeed::alice()));
            UlvoComposer::Options o;
            o.smileyPicker = &UlvoSmileyPicker::create;
            window = std::make_unique<ComposerWindow>(&port, &fx.bloc(), std::move(o));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QCoreApplication::processEvents();
        }
        UlvoComposer &composer() { return *window->composer; }
        UlvoSmileyPicker *picker() { return window->findChild<UlvoSmileyPicker *>(); }
        UlvoSmileyPicker *open()
        {
            QTest::mouseClick(composer().smileyButton(), Qt::LeftButton);
            UlvoSmileyPicker *p = nullptr;
            if (!QTest::qWaitFor([&] { return (p = picker()) && p->isVisible(); }))
                return nullptr;
            return p;
        }
    };

private slots:
    void pickInsertsAtTheCaret_data()
    {
        QTest::addColumn<bool>("zarn");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first classic") << false << "see :angel:you";
        QTest::newRow("first zarn") << true << "see :zarn-beer:you";
    }
    void pickInsertsAtTheCaret()
    {
        QFETCH(bool, zarn);
        QFETCH(QString, expected);
        Setup s;
        QVERIFY(s.composer().smileyButton()->isVisible());
        s.composer().field()->setPlainText(QStringLiteral("see you"));
        QTextCursor cur = s.composer().field()->textCursor();
        cur.setPosition(4);
        s.composer().field()->setTextCursor(cur);
        UlvoSmileyPicker *picker = s.open();
        QVERIFY(picker);
        // As wide as the composer's box, above it.
        QVERIFY(picker->width() > 0 && picker->width() <= s.composer().width());
        QVERIFY(picker->mapTo(s.window.get(), QPoint(0, picker->height())).y() <=
                s.composer().mapTo(s.window.get(), QPoint(0, 0)).y() + 40);
        SmileyGridView *grid = zarn ? picker->zarnGrid() : picker->classicGrid();
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(0).center().toPoint());
        QCOMPARE(s.composer().field()->toPlainText(), expected);
        QTRY_VERIFY(!s.picker());
    }

    void closeMarkInsertsNothing()
    {
        Setup s;
        const int holders = SmileyClock::instance().holders();
        UlvoSmileyPicker *picker = s.open();
        QVERIFY(picker);
        QCOMPARE(SmileyClock::instance().holders(), holders);
        auto *close = picker->findChild<QToolButton *>(QStringLiteral("smileyPickerClose"));
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY(!s.picker());
        QCOMPARE(s.composer().field()->toPlainText(), QString());
    }
};

QTEST_MAIN(TstSmileyComposer)
#include "tst_smiley_composer.moc"

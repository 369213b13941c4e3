/*
 * Checks the preferences kept in ui_prefs.json, both as loaded values and as the exact bytes left
 * on disk. Most tests put the file in a new TempDir, build a UiPrefsStore on that directory and
 * run its tasks to the end with waitTask. Stores on one directory share what has been read and
 * saved, so the file must be in place before the first access. A load gives the default for a
 * value that is missing or of the wrong type. A save changes its one key and keeps the other text,
 * but leaves a file it cannot decode as it was.
 */
#include "data/local/ui_prefs_store.h"
#include "pipe_feeder.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace morvex;
using morvex::test::PipeFeeder;
using morvex::test::TempDir;
using morvex::test::waitTask;

namespace {

// Truncate keeps no tail of longer earlier content, and the QFile closes on return, so the bytes
// are all written before a store opens the path.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A file that cannot be opened gives the same empty array as an empty file, so a test that must
// tell them apart has to check for existence as well.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Keeps the entries in the order written. The order matters: loaded entries are compared as lists,
// and a saved tree is expected in the JSON in the order it was given.
TreeCollapse tree(std::initializer_list<QPair<QString, bool>> entries)
{
    return TreeCollapse {QList<QPair<QString, bool>>(entries)};
}

} // namespace

class TestUiPrefsStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loads_data()
    {
        QTest::addColumn<QByteArray>("file"); // empty: no file
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("demoChrome");
        QTest::addColumn<TreeCollapse>("collapse");
        const TreeCollapse d = TreeCollapse::defaults();
        TreeCollapse groupsOpen = d;
        groupsOpen.set(QStringLiteral("groups"), false);
        TreeCollapse allSet = tree({{"unread", true},
                                    {"friends", true},
                                    {"groups", false},
                                    {"contact-team", true},
                                    {"contact-friends", true},
                                    {"contact-beta", false}});

        QTest::newRow("no file") << QByteArray() << "system" << false << d;
        // The object inside the list does hold a languagePref, but the root must be an object
        // itself, so nothing is taken from it.
        QTest::newRow("root is a list")
            << QByteArray(R"([{"languagePref":"en"}])") << "system" << false << d;
        QTest::newRow("not json") << QByteArray("{languagePref: en") << "system" << false << d;
        // The bad bytes sit in another key, yet "uk" is not used either: one undecodable place
        // makes the whole file count as unreadable.
        QTest::newRow("bad utf-8")
            << QByteArray("{\"languagePref\":\"uk\",\"x\":\"\xff\xfe\"}") << "system" << false << d;
        QTest::newRow("valid values")
            << QByteArray(R"({"languagePref":"uk","showDemoChrome":true,"treeCollapse":{)"
                          R"("unread":true,"friends":true,"groups":false,"contact-team":true,)"
                          R"("contact-friends":true,"contact-beta":false}})")
            << "uk" << true << allSet;
        QTest::newRow("language case differs")
            << QByteArray(R"({"languagePref":"EN"})") << "system" << false << d;
        QTest::newRow("unknown language")
            << QByteArray(R"({"languagePref":"de"})") << "system" << false << d;
        QTest::newRow("language not a string")
            << QByteArray(R"({"languagePref":1})") << "system" << false << d;
        QTest::newRow("demo chrome as string")
            << QByteArray(R"({"showDemoChrome":"true"})") << "system" << false << d;
        QTest::newRow("demo chrome as number")
            << QByteArray(R"({"showDemoChrome":1})") << "system" << false << d;
        // The known key is applied and the unknown "mine" is left out of the loaded entries; a
        // save of another key still keeps it in the file, as saves() shows.
        QTest::newRow("tree with extra key")
            << QByteArray(R"({"treeCollapse":{"groups":false,"mine":true}})") << "system" << false
            << groupsOpen;
        QTest::newRow("tree as list")
            << QByteArray(R"({"treeCollapse":[false,false,false]})") << "system" << false << d;
        // Wrong types are not converted: a string, null and 0 each leave their key at its default.
        QTest::newRow("tree values not booleans")
            << QByteArray(R"({"treeCollapse":{"unread":"yes","groups":null,"contact-beta":0}})")
            << "system" << false << d;
    }

    void loads()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, language);
        QFETCH(bool, demoChrome);
        QFETCH(TreeCollapse, collapse);
        TempDir dir;
        // An empty array stands for no file here, so this table cannot describe a file that exists
        // with no bytes; undecodableFileIsNeverRewritten covers that one.
        if (!file.isEmpty())
            writeBytes(dir.filePath("ui_prefs.json"), file);
        UiPrefsStore store(dir.path());
        QCOMPARE(waitTask(store.loadLanguagePref()), language);
        QCOMPARE(waitTask(store.loadShowDemoChrome()), demoChrome);
        const TreeCollapse got = waitTask(store.loadTreeCollapse());
        QCOMPARE(got.entries, collapse.entries);
    }

    void saves_data()
    {
        QTest::addColumn<QByteArray>("before"); // empty: no file
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("no file creates it with the one key")
            << QByteArray() << QByteArray(R"({"languagePref":"de"})");
        QTest::newRow("list root is replaced by an object")
            << QByteArray("[1,2]") << QByteArray(R"({"languagePref":"de"})");
        // Compared byte for byte, so the file cannot simply pass through QJsonObject, which sorts
        // its keys: "alpha" would move to the front and "a" ahead of "b" inside "zeta".
        QTest::newRow("other keys keep their place, unchanged")
            << QByteArray(R"({"zeta":{"b":2,"a":[1.5,null]},"languagePref":"en",)"
                          R"("treeCollapse":{"groups":false,"mine":true},"alpha":"é"})")
            << QByteArray(R"({"zeta":{"b":2,"a":[1.5,null]},"languagePref":"de",)"
                          R"("treeCollapse":{"groups":false,"mine":true},"alpha":"é"})");
        QTest::newRow("new key goes to the end")
            << QByteArray(R"({"b":1,"a":2})") << QByteArray(R"({"b":1,"a":2,"languagePref":"de"})");
    }

    void saves()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        TempDir dir;
        const QString path = dir.filePath("ui_prefs.json");
        if (!before.isEmpty())
            writeBytes(path, before);
        UiPrefsStore store(dir.path());
        waitTask(store.saveLanguagePref(QStringLiteral("de")));
        QCOMPARE(readBytes(path), after);
        // Stored unchecked, read back as the default.
        QCOMPARE(waitTask(store.loadLanguagePref()), QStringLiteral("system"));
    }

    void undecodableFileIsNeverRewritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{\"languagePref\":\"en\"");
        // C3 opens a two-byte sequence, but 28 is a plain "(" and cannot continue it.
        QTest::newRow("bad utf-8") << QByteArray("{\"languagePref\":\"\xc3\x28\"}");
        // No bytes at all is not valid JSON, so such a file is left alone, while a file that does
        // not exist is created by a save.
        QTest::newRow("empty file") << QByteArray("");
    }

    void undecodableFileIsNeverRewritten()
    {
        QFETCH(QByteArray, content);
        TempDir dir;
        const QString path = dir.filePath("ui_prefs.json");
        writeBytes(path, content);
        UiPrefsStore store(dir.path());
        // Three saves of three different kinds, since each of them must hold back from writing.
        waitTask(store.saveLanguagePref(QStringLiteral("en")));
        waitTask(store.saveShowDemoChrome(true));
        waitTask(store.saveTreeCollapse(TreeCollapse::defaults()));
        // The byte comparison alone would pass for the empty-file row if the file had been
        // removed, because readBytes returns an empty array in both cases.
        QVERIFY(QFile::exists(path));
        QCOMPARE(readBytes(path), content);
    }

    void saveTreeCollapseReplacesObjectWhole()
    {
        TempDir dir;
        const QString path = dir.filePath("ui_prefs.json");
        writeBytes(path, R"({"treeCollapse":{"groups":false,"mine":true},"showDemoChrome":true})");
        UiPrefsStore store(dir.path());
        waitTask(store.saveTreeCollapse(tree({{"friends", true}, {"groups", true}})));
        QCOMPARE(readBytes(path),
                 QByteArray(R"({"treeCollapse":{"friends":true,"groups":true},)"
                            R"("showDemoChrome":true})"));
        // The two saved keys come back among the defaults for the other four, in the fixed order
        // of the full tree and not in that of the file.
        const TreeCollapse got = waitTask(store.loadTreeCollapse());
        QCOMPARE(got.entries,
                 tree({{"unread", false},
                       {"friends", true},
                       {"groups", true},
                       {"contact-team", false},
                       {"contact-friends", false},
                       {"contact-beta", true}})
                     .entries);
    }

    void twoInstancesSavingAtOnceKeepBothKeys()
    {
        TempDir dir;
        UiPrefsStore language(dir.path());
        UiPrefsStore window(dir.path());
        // Started together, none awaited before the others begin.
        auto a = language.saveLanguagePref(QStringLiteral("ru"));
        auto b = window.saveShowDemoChrome(true);
        auto c = window.saveTreeCollapse(tree({{"unread", true}}));
        // The second save of the same key, started last, has to win: "uk" is expected below and
        // not "ru". The saves from the two instances change different keys, and none may write
        // back a state that lacks another's change.
        auto d = language.saveLanguagePref(QStringLiteral("uk"));
        waitTask(std::move(a));
        waitTask(std::move(b));
        waitTask(std::move(c));
        waitTask(std::move(d));
        UiPrefsStore reader(dir.path());
        QCOMPARE(waitTask(reader.loadLanguagePref()), QStringLiteral("uk"));
        QCOMPARE(waitTask(reader.loadShowDemoChrome()), true);
        QCOMPARE(waitTask(reader.loadTreeCollapse()).value(QStringLiteral("unread")), true);
        // No temporary file of the atomic write is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList {"ui_prefs.json"});
    }

    // The first access reads the file on another thread: a file that cannot be read yet (a pipe
    // nobody writes to) does not hold up the caller.
    void firstReadDoesNotHoldTheCaller_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("load") << false;
        QTest::newRow("save") << true;
    }

    void firstReadDoesNotHoldTheCaller()
    {
        QFETCH(bool, save);
        TempDir dir;
        const QString path = dir.filePath("ui_prefs.json");
        // Built before the pipe exists, so the constructor cannot be what reads the file; the
        // first load or save has to do it.
        UiPrefsStore store(dir.path());
        // Kept in a variable and checked after the wait, because a failed QVERIFY returns at once
        // and would leave the test before the pipe is released and the task has ended.
        bool returnedAtOnce = false;
        {
            PipeFeeder feeder(path, R"({"languagePref":"ru","x":1})");
            QVERIFY(feeder.isValid());
            if (save) {
                auto task = store.saveShowDemoChrome(true);
                // Must be asked before release(): once the pipe has its data the task may finish,
                // and isReady() would no longer show that the call came back early.
                returnedAtOnce = !task.isReady();
                feeder.release();
                waitTask(std::move(task));
            } else {
                auto task = store.loadLanguagePref();
                returnedAtOnce = !task.isReady();
                feeder.release();
                QCOMPARE(waitTask(std::move(task)), QStringLiteral("ru"));
            }
        }
        QVERIFY(returnedAtOnce);
        // The keys that came through the pipe are in the result with the new one at the end, so
        // the save waited for the content and did not write over it.
        if (save)
            QCOMPARE(readBytes(path),
                     QByteArray(R"({"languagePref":"ru","x":1,"showDemoChrome":true})"));
    }

    // Later loads and saves answer from what was read and saved; the file is not read again.
    void theFileIsReadOnce()
    {
        TempDir dir;
        const QString path = dir.filePath("ui_prefs.json");
        writeBytes(path, R"({"languagePref":"uk"})");
        UiPrefsStore first(dir.path());
        QCOMPARE(waitTask(first.loadLanguagePref()), QStringLiteral("uk"));
        // Changed behind the store's back while first is alive. The second instance still answers
        // "uk", which shows that the remembered content belongs to the directory and not to one
        // instance.
        writeBytes(path, R"({"languagePref":"ru","other":true})");
        UiPrefsStore second(dir.path());
        QCOMPARE(waitTask(second.loadLanguagePref()), QStringLiteral("uk"));
        waitTask(second.saveShowDemoChrome(true));
        // The save writes from the remembered content, so the outside change is lost: "ru" and
        // "other" are both gone.
        QCOMPARE(readBytes(path), QByteArray(R"({"languagePref":"uk","showDemoChrome":true})"));
        QCOMPARE(waitTask(first.loadShowDemoChrome()), true);
    }

    void missingDirectoryDropsTheSave()
    {
        TempDir dir;
        // Nothing creates this directory, so the write has nowhere to go. The save's task still
        // ends, and the load then gives false: a value that did not reach the disk is not
        // remembered as if it had.
        UiPrefsStore store(dir.filePath("gone"));
        waitTask(store.saveShowDemoChrome(true));
        QCOMPARE(waitTask(store.loadShowDemoChrome()), false);
    }
};

QTEST_GUILESS_MAIN(TestUiPrefsStore)
#include "tst_ui_prefs_store.moc"

// Every small file the program saves, on a disk that runs full: the save reports its failure and
// the file it would have replaced stays as it was. On a small file system of its own where this
// process may mount one (MORVEX_TEST_NO_MOUNT=1 forbids it), else through an injected short
// write; the output says which road the test took.

#include "../local/log_capture.h"
#include "data/feedback/feedback_log.h"
#include "data/local/chat_database.h"
#include "data/local/ui_prefs_store.h"
#include "data/services/image_cache.h"
#include "data/services/remote_media_cache.h"
#include "domain/checked_save.h"
#include "loopback_http_server.h"
#include "manual_scheduler.h"
#include "small_file_system.h"
#include "temp_dir.h"
#include "wait_task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTest>

#include <functional>
#include <optional>

using namespace morvex;
using namespace morvex::test;

namespace {

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QByteArray pattern(char c, int size)
{
    return QByteArray(size, c);
}

// The disk under test: a small mounted file system, or a folder whose saves are made to fail.
class FullDisk {
public:
    FullDisk()
    {
        m_dir = m_root.path() + QStringLiteral("/disk");
        if (qEnvironmentVariableIntValue("MORVEX_TEST_NO_MOUNT") == 0)
            m_fs.emplace(m_dir, 4);
        if (!m_fs || !m_fs->mounted()) {
            m_fs.reset();
            QDir().mkpath(m_dir);
        }
    }
    ~FullDisk() { empty(); }

    bool real() const { return m_fs.has_value(); }
    QString path(const QString &name = {}) const
    {
        return name.isEmpty() ? m_dir : m_dir + QLatin1Char('/') + name;
    }

    // Full to the last byte; with onePage, one page stays free for the first small file, so
    // that the next one fails (injected: the saves of files under `at` fail).
    bool fill(bool onePage, const QString &at)
    {
        if (!m_fs) {
            injectFullDiskForTesting(at.isEmpty() ? m_dir + QLatin1Char('/') : at);
            return true;
        }
        const QString reserve = path(QStringLiteral(".reserve"));
        if (onePage) {
            QFile r(reserve);
            if (!r.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
                r.write(pattern('r', 4096)) != 4096)
                return false;
        }
        const bool full = m_fs->fill();
        QFile::remove(reserve);
        return full;
    }
    void empty()
    {
        injectFullDiskForTesting({});
        if (m_fs)
            m_fs->empty();
    }

private:
    TempDir m_root;
    QString m_dir;
    std::optional<SmallFileSystem> m_fs;
};

// One caller of the checked save: its first save on the empty disk, the save that must fail on
// the full one (giving the error it reported, empty when it reported none), and what must then
// hold. `file` is the file the failed save would have replaced.
struct Caller {
    bool onePage = false;
    QString injectAt; // under the disk; empty: all of it
    std::function<QString(FullDisk &)> first; // returns the file, or empty on failure
    std::function<QString(FullDisk &)> failing;
    std::function<void(FullDisk &)> after;
};

} // namespace

class TestCheckedSaves : public QObject {
    Q_OBJECT

    // Shared by rows that need them, for the life of the test.
    LoopbackHttpServer m_server;
    ManualScheduler m_clock;
    LogCapture *m_log = nullptr;
    std::unique_ptr<ChatDatabase> m_db;
    std::unique_ptr<RemoteMediaCache> m_media;

    QString logged(const QString &tag) const
    {
        for (const QString &l : m_log->lines())
            if (l.contains(tag))
                return l;
        return {};
    }

    std::map<QString, Caller> callers()
    {
        std::map<QString, Caller> c;

        c["helper, one write"] = {
            false, {},
            [](FullDisk &d) {
                const QString f = d.path("plain.txt");
                return saveFileChecked(f, "the old bytes").saved() ? f : QString();
            },
            [](FullDisk &d) { return saveFileChecked(d.path("plain.txt"), "new bytes").error; },
            {}};

        c["helper, streamed commit"] = {
            false, {},
            [](FullDisk &d) {
                const QString f = d.path("streamed.bin");
                return saveFileChecked(f, pattern('a', 5000)).saved() ? f : QString();
            },
            [](FullDisk &d) {
                // Under the write buffer: nothing fails before the commit.
                QSaveFile file(d.path("streamed.bin"));
                if (!file.open(QIODevice::WriteOnly))
                    return QStringLiteral("cannot open");
                file.write(pattern('b', 10000));
                return commitChecked(file, true).error;
            },
            {}};

        c["account side file"] = {
            false, {},
            [this](FullDisk &d) {
                m_db = waitTask(ChatDatabase::open(d.path(), QStringLiteral("acct"), {}));
                waitTask(m_db->setStoreGapSince(1000));
                return m_db->uiFile();
            },
            [this](FullDisk &) {
                MamCursor cursor;
                cursor.tailTs = 42;
                try {
                    waitTask(m_db->setMamCursor(QStringLiteral("peer@x"), cursor));
                } catch (const StoreError &e) {
                    return e.message();
                }
                return QString();
            },
            [this](FullDisk &d) {
                // Memory kept the change: the next save, with room again, writes it.
                d.empty();
                waitTask(m_db->setLastActiveChat(QStringLiteral("peer@x")));
                QVERIFY(contentOf(m_db->uiFile()).contains("\"mamCursors\""));
                QCOMPARE(waitTask(m_db->getMamCursor(QStringLiteral("peer@x"))).tailTs,
                         std::optional<qint64>(42));
                waitTask(m_db->close());
                m_db.reset();
            }};

        c["interface preferences"] = {
            false, {},
            [](FullDisk &d) {
                waitTask(UiPrefsStore(d.path()).saveLanguagePref(QStringLiteral("ru")));
                return d.path(QStringLiteral("ui_prefs.json"));
            },
            [this](FullDisk &d) {
                // Never fails for its callers: the failure is logged.
                waitTask(UiPrefsStore(d.path()).saveLanguagePref(QStringLiteral("uk")));
                return logged(QStringLiteral("[prefs]"));
            },
            [](FullDisk &d) {
                QCOMPARE(waitTask(UiPrefsStore(d.path()).loadLanguagePref()),
                         QStringLiteral("ru"));
            }};

        const QString picture = QStringLiteral("https://pics.example/a.png");
        c["image cache, picture"] = {
            false, {},
            [picture](FullDisk &d) {
                MorvexImageCache::setFolderForTesting(d.path(QStringLiteral("images")));
                return MorvexImageCache::store(picture, pattern('a', 3000), QStringLiteral("png"))
                    .value_or(QString());
            },
            [picture](FullDisk &) {
                return MorvexImageCache::store(picture, pattern('b', 3000), QStringLiteral("png"))
                    ? QString()
                    : QStringLiteral("store gave nothing");
            },
            [picture](FullDisk &d) {
                QVERIFY(MorvexImageCache::cachedFile(picture).has_value());
                QVERIFY(contentOf(d.path(QStringLiteral("images/morvex_images.json")))
                            .contains("a.png"));
            }};

        const QString second = QStringLiteral("https://pics.example/b.png");
        c["image cache, index"] = {
            true, QStringLiteral("images/morvex_images.json"),
            [picture](FullDisk &d) {
                MorvexImageCache::setFolderForTesting(d.path(QStringLiteral("images")));
                if (!MorvexImageCache::store(picture, pattern('a', 3000), QStringLiteral("png")))
                    return QString();
                return d.path(QStringLiteral("images/morvex_images.json"));
            },
            [second](FullDisk &) {
                // The picture fits; its index does not.
                return MorvexImageCache::store(second, pattern('b', 3000), QStringLiteral("png"))
                    ? QString()
                    : QStringLiteral("store gave nothing");
            },
            [picture, second](FullDisk &d) {
                // Dropped whole: not served, and no file left that the index does not name.
                QVERIFY(!MorvexImageCache::cachedFile(second).has_value());
                QVERIFY(MorvexImageCache::cachedFile(picture).has_value());
                QCOMPARE(QDir(d.path(QStringLiteral("images"))).entryList(QDir::Files).size(), 2);
            }};

        c["shown images list"] = {
            false, {},
            [this](FullDisk &d) {
                UlvoArmedImageCache::resetForTesting();
                UlvoArmedImageCache::setSchedulerForTesting(&m_clock);
                waitTask(UlvoArmedImageCache::load(d.path()));
                UlvoArmedImageCache::add(QStringLiteral("https://pics.example/shown-1.png"));
                m_clock.advance(UlvoArmedImageCache::kSaveDelay);
                const QString file = d.path(UlvoArmedImageCache::kFileName);
                if (!QTest::qWaitFor([&] { return contentOf(file).contains("shown-1"); }, 5000))
                    return QString();
                return file;
            },
            [this](FullDisk &) {
                UlvoArmedImageCache::add(QStringLiteral("https://pics.example/shown-2.png"));
                m_clock.advance(UlvoArmedImageCache::kSaveDelay);
                if (!QTest::qWaitFor(
                        [&] { return !logged(QStringLiteral("[image cache]")).isEmpty(); }, 5000))
                    return QString();
                return logged(QStringLiteral("[image cache]"));
            },
            [](FullDisk &) {
                UlvoArmedImageCache::resetForTesting();
                UlvoArmedImageCache::setSchedulerForTesting(nullptr);
            }};

        m_server.set("/old.bin", {200, pattern('o', 6000), {}});
        m_server.set("/new.bin", {200, pattern('n', 10000), {}});
        m_server.set("/small.bin", {200, pattern('s', 3000), {}});
        const auto download = [this](const QString &path) {
            try {
                return waitTask(m_media->ensureLocal(m_server.url(path)));
            } catch (const std::exception &) {
                return QString();
            }
        };
        const auto failedDownload = [this](const QString &path) {
            try {
                waitTask(m_media->ensureLocal(m_server.url(path)));
            } catch (const MediaDownloadError &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        };
        const auto noEntryFor = [this](const QString &path) {
            return [this, path](FullDisk &d) {
                const QString name = RemoteMediaCache::key(m_server.url(path)) + ".bin";
                QVERIFY(!QFile::exists(d.path(QStringLiteral("media/") + name)));
                QVERIFY(!QFile::exists(d.path(QStringLiteral("media/urls/") + name)));
                // With room again it comes in whole.
                d.empty();
                const QString got = waitTask(m_media->ensureLocal(m_server.url(path)));
                QCOMPARE(QFileInfo(got).size(), path == u"/new.bin" ? qint64(10000) : qint64(3000));
            };
        };
        const auto firstDownload = [this, download](FullDisk &d) {
            m_media = std::make_unique<RemoteMediaCache>(FetchPolicy::allowingLoopback());
            m_media->setFolderForTest(d.path(QStringLiteral("media")));
            return download(QStringLiteral("/old.bin"));
        };
        c["media cache, last chunk"] = {
            false, {}, firstDownload,
            [failedDownload](FullDisk &) { return failedDownload(QStringLiteral("/new.bin")); },
            noEntryFor(QStringLiteral("/new.bin"))};
        c["media cache, tag"] = {
            true, QStringLiteral("media/urls/"), firstDownload,
            [failedDownload](FullDisk &) { return failedDownload(QStringLiteral("/small.bin")); },
            noEntryFor(QStringLiteral("/small.bin"))};

        c["feedback report"] = {
            false, {},
            [](FullDisk &d) {
                FeedbackLog &log = FeedbackLog::instance();
                log.setReportDirectory(d.path(QStringLiteral("report")));
                log.add(QStringLiteral("the first report"));
                return waitTask(log.writeReport(QStringLiteral("Header\n")));
            },
            [](FullDisk &) {
                try {
                    FeedbackLog::instance().add(QStringLiteral("the second report"));
                    waitTask(FeedbackLog::instance().writeReport(QStringLiteral("Again\n")));
                } catch (const FeedbackReportError &e) {
                    return QString::fromUtf8(e.what());
                }
                return QString();
            },
            {}};
        return c;
    }

private slots:
    void initTestCase()
    {
        FullDisk probe;
        qInfo().noquote() << (probe.real()
                                  ? "road: a small tmpfs mounted for each row, filled to the end"
                                  : "road: no mount allowed here, injected short writes");
    }

    void fullDiskKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("caller");
        for (const auto &[name, caller] : callers())
            QTest::newRow(qPrintable(name)) << name;
    }

    void fullDiskKeepsTheOldFile()
    {
        QFETCH(QString, caller);
        const Caller c = callers().at(caller);
        LogCapture log;
        m_log = &log;
        FullDisk disk;

        const QString file = c.first(disk);
        QVERIFY2(!file.isEmpty() && QFile::exists(file), "the first save on an empty disk");
        const QByteArray before = contentOf(file);
        QVERIFY(!before.isEmpty());

        const QString at = c.injectAt.isEmpty() ? QString() : disk.path(c.injectAt);
        QVERIFY(disk.fill(c.onePage, at));
        const QString error = c.failing(disk);
        QVERIFY2(!error.isEmpty(), "the failure is reported");
        // The disk's own reason reaches the caller or the log.
        QVERIFY2(error.contains(QLatin1String("No space")) ||
                     !logged(QStringLiteral("No space")).isEmpty(),
                 qPrintable(error));
        QCOMPARE(contentOf(file), before);
        // No temporary file is left behind next to it.
        const QStringList beside = QDir(QFileInfo(file).absolutePath())
                                       .entryList({QFileInfo(file).fileName() + ".*"}, QDir::Files);
        QVERIFY2(beside.isEmpty(), qPrintable(beside.join(' ')));
        if (c.after)
            c.after(disk);
        disk.empty();
        m_log = nullptr;
    }

    void cleanup()
    {
        injectFullDiskForTesting({});
        if (m_db) {
            waitTask(m_db->close());
            m_db.reset();
        }
        m_media.reset();
        MorvexImageCache::resetForTesting();
    }
};

QTEST_GUILESS_MAIN(TestCheckedSaves)
#include "tst_checked_saves.moc"

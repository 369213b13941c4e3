#pragma once

#include "async/scheduler.h"
#include "async/slot_limiter.h"
#include "async/task_scope.h"
#include "data/services/fetch_policy.h"
#include "domain/chat_records.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QQueue>
#include <QSet>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace morvex {

class ChatDatabase;

// The fetch policy refused the link (or a redirect of it): there is no card for it at all.
class LinkPreviewRefused : public std::runtime_error {
public:
    LinkPreviewRefused() : std::runtime_error("link preview refused by the fetch policy") { }
};

// Preview cards for the first web link of a message: the page's meta tags, kept in memory for
// the run and in the signed-in account's store for seven days. At most two pages are fetched at
// once; links from archive catch-up go one after another.
class LinkPreviewService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConcurrentFetches = 2;
    // Only the head of a page is read: the meta tags live there.
    static constexpr qsizetype kReadWindowBytes = 64 * 1024;
    // A card shows two lines of each; the rest of a page's text is not kept.
    static constexpr qsizetype kMaxTitleChars = 300;
    static constexpr qsizetype kMaxDescriptionChars = 400;
    static constexpr qsizetype kMaxSiteChars = 100;
    static constexpr auto kFetchLimit = std::chrono::seconds(8);
    static constexpr auto kArchivePause = std::chrono::milliseconds(40);

    // The program keeps one (its controller's), with the standard policy; tests make their own,
    // with a policy that lets them reach their loopback server.
    explicit LinkPreviewService(FetchPolicy policy = FetchPolicy::standard(),
                                Scheduler &scheduler = Scheduler::system(),
                                QObject *parent = nullptr);
    ~LinkPreviewService() override;

    // Binds the account's store (or none at sign-out). Starts a new period: memory cache,
    // pending fetches and archive queue are forgotten; fetches still running finish for their
    // callers but store nothing.
    void attachDatabase(ChatDatabase *database);

    std::optional<LinkPreviewData> cached(const QString &url) const;
    // Whether the link is known to get no card: the fetch policy refused it, by its text or, in
    // this period, once it was resolved or redirected. Answers at once, without any lookup.
    bool refused(const QString &url) const;
    // Memory, else store, else web. An unreachable page or one without metadata gives the
    // fallback preview; a link that the fetch policy refuses (itself, once resolved, or at a
    // redirect) throws LinkPreviewRefused and leaves nothing behind; otherwise it fails only
    // when the store fails.
    QCoro::Task<LinkPreviewData> fetch(QString url);
    void prefetchFromText(const QString &text, bool fromArchive);
    // The user's link-preview switch: while off no page is fetched (memory and store still
    // answer, anything else gets the plain fallback card) and nothing is prefetched.
    void setWebFetches(bool on) { m_webFetches = on; }
    bool webFetches() const { return m_webFetches; }

    // Completes once the preload started by the last attachDatabase has ended.
    QCoro::Task<void> waitForPrewarm();

    // Exposed for tests and the fuzz and hostile-input harnesses. parseHtml is pure and linear
    // in the text; it may run on any thread.
    static LinkPreviewData parseHtml(const QString &url, const QString &site, const QString &html);
    static std::optional<QString> metaContent(const QString &html, const QString &key);
    static std::optional<QString> titleTag(const QString &html);
    static QString decodeEntities(QString text);
    static QString resolveUrl(const QString &page, const QString &image);
    static QString truncateUtf8(const QByteArray &bytes);
    static LinkPreviewData fallback(const QString &url, const QString &site);

private:
    struct Outcome {
        std::optional<LinkPreviewData> preview;
        std::exception_ptr error;
    };
    struct Pending {
        QPromise<Outcome> promise;
    };

    QCoro::Task<void> runFetch(QString url, std::shared_ptr<Pending> pending, quint64 generation);
    QCoro::Task<void> prewarm(QPointer<ChatDatabase> database, quint64 generation);
    QCoro::Task<void> pumpIngestQueue();
    // The page's preview; the fallback card when it cannot be read; none when the fetch policy
    // refused it or one of its redirects.
    QCoro::Task<std::optional<LinkPreviewData>> fetchOg(QString url);

    FetchPolicy m_policy;
    Scheduler &m_scheduler;
    QNetworkAccessManager m_nam;
    QPointer<ChatDatabase> m_database;
    // Bumped on every attach, so that a fetch that ends later knows its period is over.
    quint64 m_generation = 0;
    QHash<QString, LinkPreviewData> m_cache;
    QHash<QString, std::shared_ptr<Pending>> m_inFlight;
    QSet<QString> m_refused;
    SlotLimiter m_fetchSlots {kMaxConcurrentFetches};
    QQueue<QString> m_ingestQueue;
    bool m_pumping = false;
    bool m_webFetches = true;
    QFuture<void> m_prewarmDone;
    TaskScope m_tasks;
};

} // namespace morvex

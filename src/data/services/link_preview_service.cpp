/*
 * Turns web links into preview cards, answering from memory, then from the attached account's
 * store, then from the page itself. fetch() starts one runFetch() at a time per URL and lets
 * further callers wait on the same promise; runFetch() asks the store, then fetchOg(), which
 * downloads the page and has parseHtml() read it on another thread. Messages come in through
 * prefetchFromText(), directly or by way of the archive queue. Every co_await goes through
 * guarded() with m_tasks, so closing that scope ends the work, and m_generation keeps results of
 * an earlier account out of the present one.
 */
#include "data/services/link_preview_service.h"

#include "async/off_thread.h"
#include "data/local/chat_database.h"
#include "data/services/guarded_get.h"
#include "data/services/html_head_scanner.h"
#include "domain/text_bounds.h"
#include "domain/url_helpers.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QLoggingCategory>

namespace morvex {

Q_LOGGING_CATEGORY(lcPreview, "morvex.preview")

LinkPreviewService::LinkPreviewService(FetchPolicy policy, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_policy(policy), m_scheduler(scheduler)
{
    // An already finished future lets waitForPrewarm() return when no store has been attached yet.
    QPromise<void> done;
    done.start();
    done.finish();
    m_prewarmDone = done.future();
}

LinkPreviewService::~LinkPreviewService()
{
    // Fetches waiting for a slot end at their guarded wait, before the limiter lets them go.
    m_tasks.close();
}

void LinkPreviewService::attachDatabase(ChatDatabase *database)
{
    // The new number and the clearing come before the preload starts, since the preload carries
    // that number and fills m_cache. A runFetch() still under way holds its own reference to its
    // Pending, so emptying m_inFlight does not cut off its callers. m_pumping stays as it is: a
    // pump that is waiting goes on with whatever the queue holds next.
    ++m_generation;
    m_database = database;
    m_cache.clear();
    m_inFlight.clear();
    m_refused.clear();
    m_ingestQueue.clear();
    if (database) {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        m_prewarmDone = promise->future();
        // A promise let go unfinished (the service went) finishes as cancelled: waiters go on.
        auto run = [](LinkPreviewService *self, QPointer<ChatDatabase> db, quint64 generation,
                      std::shared_ptr<QPromise<void>> promise) -> QCoro::Task<void> {
            co_await guarded(self->m_tasks, self->prewarm(db, generation));
            promise->finish();
        };
        // The lambda captures nothing and takes all it needs as parameters: a coroutine keeps its
        // parameters in its own frame, while captures would die with the local lambda when this
        // function returns.
        m_tasks.spawn("[preview] preload", run(this, m_database, m_generation, promise));
    }
}

QCoro::Task<void> LinkPreviewService::waitForPrewarm()
{
    co_await guarded(m_tasks, m_prewarmDone);
}

QCoro::Task<void> LinkPreviewService::prewarm(QPointer<ChatDatabase> database, quint64 generation)
{
    try {
        if (!database)
            co_return;
        const QList<LinkPreviewData> all =
            co_await guarded(m_tasks, database->getAllLinkPreviews());
        // Another attach may have happened during the read; these cards then belong to the earlier
        // account.
        if (generation != m_generation)
            co_return;
        for (const LinkPreviewData &preview : all)
            if (m_policy.allowsUrl(QUrl(preview.url))) // a card kept from before the rule
                m_cache.insert(preview.url, preview);
    } catch (const ScopeClosed &) {
        throw;
    } catch (...) {
        // A failed preload costs only speed, because runFetch() still asks the store for each URL.
        qCWarning(lcPreview) << "could not preload link previews";
    }
}

std::optional<LinkPreviewData> LinkPreviewService::cached(const QString &url) const
{
    const auto it = m_cache.constFind(url);
    if (it == m_cache.constEnd())
        return std::nullopt;
    return *it;
}

bool LinkPreviewService::refused(const QString &url) const
{
    // The two halves do not overlap by themselves: a link refused for its text is never put into
    // m_refused, which holds those refused during the web fetch.
    return m_refused.contains(url) || !m_policy.allowsUrl(QUrl(url));
}

QCoro::Task<LinkPreviewData> LinkPreviewService::fetch(QString url)
{
    if (m_refused.contains(url)) {
        co_await guarded(m_tasks, QCoro::sleepFor(std::chrono::milliseconds(0)));
        throw LinkPreviewRefused();
    }
    if (const auto hit = cached(url)) {
        const LinkPreviewData preview = *hit;
        // Callers get the answer on a later turn, never within the call.
        co_await guarded(m_tasks, QCoro::sleepFor(std::chrono::milliseconds(0)));
        co_return preview;
    }
    std::shared_ptr<Pending> pending = m_inFlight.value(url);
    if (!pending) {
        pending = std::make_shared<Pending>();
        pending->promise.start();
        // Registered before runFetch() is called, because a QCoro task runs at once up to its
        // first suspension. A link refused for its text ends within that call, and its entry must
        // already be there to be removed.
        m_inFlight.insert(url, pending);
        m_tasks.spawn("[preview] fetch", runFetch(url, pending, m_generation));
    }
    // The local shared_ptr keeps the promise alive even when the entry has left m_inFlight. All
    // callers waiting on it get the same card or the same exception.
    const Outcome outcome = co_await guarded(m_tasks, pending->promise.future());
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return *outcome.preview;
}

// Failures are caught into the Outcome because callers wait on the promise, not on this coroutine;
// an exception that escaped would leave them without a result. ScopeClosed alone passes through.
QCoro::Task<void> LinkPreviewService::runFetch(QString url, std::shared_ptr<Pending> pending,
                                               quint64 generation)
{
    Outcome outcome;
    bool holdsSlot = false;
    try {
        QPointer<ChatDatabase> database = m_database;
        std::optional<LinkPreviewData> stored;
        // Checked ahead of the store, so that a card saved earlier is not served for a link the
        // policy now refuses.
        if (!m_policy.allowsUrl(QUrl(url)))
            throw LinkPreviewRefused();
        if (database)
            stored = co_await guarded(m_tasks, database->getLinkPreview(url));
        if (stored) {
            if (generation == m_generation)
                m_cache.insert(url, *stored);
            outcome.preview = stored;
        } else if (!m_webFetches) {
            // Not put into m_cache or the store, so the real page can still be fetched once the
            // switch is on again.
            outcome.preview = fallback(url, hostFromUrl(url));
        } else {
            // Taken only here, so answers from the store never wait behind slow pages.
            co_await guarded(m_tasks, m_fetchSlots.acquire());
            holdsSlot = true;
            const std::optional<LinkPreviewData> fetched = co_await guarded(m_tasks, fetchOg(url));
            if (!fetched) {
                // Neither cached nor stored; remembered so that the link is not looked up again.
                if (generation == m_generation)
                    m_refused.insert(url);
                throw LinkPreviewRefused();
            }
            const LinkPreviewData &preview = *fetched;
            // A page asked for under an earlier login goes to its caller only: neither the
            // current memory cache nor the current account's store may receive it.
            if (generation == m_generation) {
                // A fallback card from fetchOg() is kept in the same way, so an unreachable page
                // is not asked for again on each view.
                m_cache.insert(url, preview);
                if (QPointer<ChatDatabase> now = m_database)
                    co_await guarded(m_tasks, now->putLinkPreview(preview));
            }
            outcome.preview = preview;
        }
    } catch (const ScopeClosed &) {
        throw;
    } catch (...) {
        // When only the write to the store failed, the card is already in m_cache: this call
        // reports the error, and the next fetch() finds the card.
        outcome.preview.reset();
        outcome.error = std::current_exception();
    }
    // A run that failed before acquire() returned has no slot to give back.
    if (holdsSlot)
        m_fetchSlots.release();
    // After an attach the same URL may have a newer Pending of its own; comparing the pointers
    // leaves that one in place.
    if (m_inFlight.value(url) == pending)
        m_inFlight.remove(url);
    pending->promise.addResult(outcome);
    pending->promise.finish();
}

void LinkPreviewService::prefetchFromText(const QString &text, bool fromArchive)
{
    if (text.isEmpty() || !m_webFetches)
        return;
    const std::optional<QString> url = firstUrlInText(text);
    // The queue itself is not searched, so a link can be queued twice; pumpIngestQueue() checks
    // again when it takes one out.
    if (!url || m_cache.contains(*url) || m_inFlight.contains(*url) || m_refused.contains(*url))
        return;
    if (!fromArchive) {
        auto run = [](LinkPreviewService *self, QString url) -> QCoro::Task<void> {
            try {
                co_await guarded(self->m_tasks, self->fetch(url));
            } catch (const LinkPreviewRefused &) {
                // No card for such a link.
            } catch (const ScopeClosed &) {
                throw;
            } catch (...) {
                qCWarning(lcPreview) << "link preview could not be stored";
            }
        };
        m_tasks.spawn("[preview] prefetch", run(this, *url));
        return;
    }
    m_ingestQueue.enqueue(*url);
    m_tasks.spawn("[preview] archive links", pumpIngestQueue());
}

// Works the queue off one link at a time. Each queued link spawns a pump, but m_pumping lets only
// one run and the others return at once.
QCoro::Task<void> LinkPreviewService::pumpIngestQueue()
{
    if (m_pumping)
        co_return;
    m_pumping = true;
    while (!m_ingestQueue.isEmpty()) {
        const QString url = m_ingestQueue.dequeue();
        // The link may have been answered since it was queued; it is then skipped without the
        // pause.
        if (m_cache.contains(url) || m_inFlight.contains(url) || m_refused.contains(url))
            continue;
        bool failed = false;
        try {
            co_await guarded(m_tasks, fetch(url));
        } catch (const LinkPreviewRefused &) {
        } catch (const ScopeClosed &) {
            throw;
        } catch (...) {
            failed = true;
        }
        if (failed) {
            // Cleared before the next pump is spawned, which would otherwise see the flag and
            // return, leaving the remaining links in the queue. The failed link is already out of
            // it and is not retried here.
            m_pumping = false;
            if (!m_ingestQueue.isEmpty())
                m_tasks.spawn("[preview] archive links", pumpIngestQueue());
            co_return;
        }
        co_await guarded(m_tasks, m_scheduler.sleep(kArchivePause));
    }
    m_pumping = false;
}

QCoro::Task<std::optional<LinkPreviewData>> LinkPreviewService::fetchOg(QString url)
{
    const QString site = hostFromUrl(url);
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        co_return fallback(url, site);
    GuardedGetOptions options;
    options.headers = {{"User-Agent", "Morvex/1.0 LinkPreview"}};
    options.limit = kFetchLimit;
    QByteArray body;
    // Only the first window of the page is kept; reading stops once it is full.
    auto sink = [&body](const QByteArray &chunk) {
        // With 60000 bytes held, a chunk of 10000 adds only 5536, which fills the 65536 byte
        // window; the false result then stops the download.
        body.append(chunk.left(kReadWindowBytes - body.size()));
        return body.size() < kReadWindowBytes;
    };
    const GuardedGetResult result =
        co_await guarded(m_tasks, guardedGet(m_nam, parsed, m_policy, options, sink, m_scheduler));
    using O = GuardedGetResult::Outcome;
    // An empty result means refused and makes runFetch() remember the link; every other failure
    // below gives a fallback card instead.
    if (result.outcome == O::Refused)
        co_return std::nullopt;
    // Stopped is a success too: it is how a page larger than the window ends.
    if (result.outcome != O::Completed && result.outcome != O::Stopped)
        co_return fallback(url, site);
    if (result.status < 200 || result.status >= 400)
        co_return fallback(url, site);
    // A hostile page costs the parse's time, never the window's.
    auto parse = [url, site, body = std::move(body)] {
        return parseHtml(url, site, truncateUtf8(body));
    };
    co_return co_await guarded(m_tasks, runOffThread(std::move(parse)));
}

QString LinkPreviewService::truncateUtf8(const QByteArray &bytes)
{
    // The cut is by bytes and may split a character at the end; fromUtf8() puts a replacement
    // character there rather than failing.
    return QString::fromUtf8(bytes.left(kReadWindowBytes));
}

LinkPreviewData LinkPreviewService::parseHtml(const QString &url, const QString &site,
                                              const QString &html)
{
    const HtmlHead head = HtmlHead::scan(html);
    // The order of the keys is the order of preference: the first one for which the scan has a
    // value wins.
    const auto first = [&head](std::initializer_list<const char *> keys) {
        for (const char *key : keys) {
            if (auto value = head.meta(QString::fromLatin1(key)))
                return std::optional<QString>(decodeEntities(*value));
        }
        return std::optional<QString>();
    };
    LinkPreviewData data;
    data.url = url;
    std::optional<QString> title = first({"og:title", "twitter:title"});
    if (!title && head.title)
        title = decodeEntities(*head.title);
    data.title = title ? boundedText(title->trimmed(), kMaxTitleChars) : QString();
    // A title of spaces alone is empty after trimming, so the card shows the URL instead.
    if (data.title.isEmpty())
        data.title = url;
    const std::optional<QString> description =
        first({"og:description", "twitter:description", "description"});
    data.description =
        description ? boundedText(description->trimmed(), kMaxDescriptionChars) : QString();
    const std::optional<QString> image = first({"og:image", "twitter:image", "twitter:image:src"});
    if (image && !image->trimmed().isEmpty())
        data.imageUrl = resolveUrl(url, image->trimmed());
    const std::optional<QString> siteName = first({"og:site_name"});
    data.site = siteName ? boundedText(*siteName, kMaxSiteChars) : site;
    return data;
}

std::optional<QString> LinkPreviewService::metaContent(const QString &html, const QString &key)
{
    const std::optional<QString> value = HtmlHead::scan(html).meta(key);
    if (!value)
        return std::nullopt;
    return decodeEntities(*value);
}

std::optional<QString> LinkPreviewService::titleTag(const QString &html)
{
    const std::optional<QString> raw = HtmlHead::scan(html).title;
    if (!raw)
        return std::nullopt;
    const QString value = decodeEntities(*raw);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

QString LinkPreviewService::decodeEntities(QString text)
{
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&apos;"), QLatin1String("'"));
    return text;
}

QString LinkPreviewService::resolveUrl(const QString &page, const QString &image)
{
    if (image.startsWith(QLatin1String("http://")) || image.startsWith(QLatin1String("https://")))
        return image;
    const QUrl base(page);
    const QUrl ref(image);
    if (!base.isValid() || !ref.isValid())
        return image;
    // For a page at /a/b.html, the image img/c.png becomes /a/img/c.png on the same host. A
    // reference that cannot be resolved is returned as it was written.
    const QUrl resolved = base.resolved(ref);
    if (!resolved.isValid() || resolved.isEmpty())
        return image;
    return resolved.toString(QUrl::FullyEncoded);
}

LinkPreviewData LinkPreviewService::fallback(const QString &url, const QString &site)
{
    // Filled by position, so this line depends on the order of the fields in LinkPreviewData.
    return LinkPreviewData {url, site, url, QString(), std::nullopt};
}

} // namespace morvex

#pragma once

#include "async/serial_queue.h"
#include "data/local/store_error.h"
#include "domain/chat_records.h"

#include <QFuture>
#include <QMutex>
#include <QPromise>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace morvex::store_detail {

// The side file: one JSON object, order of keys kept. Its content is held in memory, read from
// disk once (and again only when the file changed outside the store); every change is saved
// before the operation completes. Operations apply in call order: at once on the caller's thread
// when nothing is queued ahead, else on the file's serial queue.
using Json = nlohmann::ordered_json;

class SideFile {
public:
    // syncRows makes the rows committed so far durable; it runs before every save, so that the
    // file never names (as an archive cursor or a gap's end) rows a power cut could take back.
    SideFile(QString path, std::function<bool()> beforeCommit, std::function<void()> syncRows = {});
    ~SideFile();
    QString path() const { return m_path; }

    // fn gets the file's content (an empty object when missing or unreadable) and sets write
    // when the content must be saved. It must not change the content without setting write.
    template<class R> QFuture<R> run(std::function<R(Json &, bool &write)> fn)
    {
        {
            QMutexLocker lock(&m_mutex);
            if (m_queued == 0 && m_loaded && (m_saves > 0 || m_stamp == stamp())) {
                bool write = false;
                try {
                    if constexpr (std::is_void_v<R>) {
                        fn(m_root, write);
                        return write ? saveLater() : QtFuture::makeReadyFuture();
                    } else {
                        R r = fn(m_root, write);
                        if (!write)
                            return QtFuture::makeReadyFuture(std::move(r));
                        return saveLater().then([r = std::move(r)]() mutable { return r; });
                    }
                } catch (...) {
                    dropIfSaved();
                    return failedFuture<R>(storeError(std::current_exception()));
                }
            }
            ++m_queued;
        }
        return m_queue.run([this, fn = std::move(fn)]() -> R {
            QMutexLocker lock(&m_mutex);
            --m_queued;
            bool write = false;
            const auto apply = [&]() -> R {
                try {
                    refresh();
                    return fn(m_root, write);
                } catch (...) {
                    dropIfSaved();
                    std::rethrow_exception(storeError(std::current_exception()));
                }
            };
            // A failed save throws with the change kept in memory: the next save writes it.
            if constexpr (std::is_void_v<R>) {
                apply();
                if (write)
                    saveNow(lock);
            } else {
                R r = apply();
                if (write)
                    saveNow(lock);
                return r;
            }
        });
    }
    QFuture<void> drain();

private:
    // What identifies the file's current version on disk.
    struct Stamp {
        bool exists = false;
        qint64 size = 0;
        qint64 modified = 0;
        qint64 changed = 0;
        quint64 inode = 0;
        bool operator==(const Stamp &) const = default;
    };
    Stamp stamp() const;
    template<class R> static QFuture<R> failedFuture(std::exception_ptr e)
    {
        QPromise<R> promise;
        promise.start();
        promise.setException(e);
        promise.finish();
        return promise.future();
    }
    static std::exception_ptr storeError(std::exception_ptr e);
    // Loads the file unless the content in memory is still what it holds (or more).
    void refresh();
    // After a failed operation: forget a content that may be half changed, unless unsaved
    // changes are ahead of the file.
    void dropIfSaved();
    // Both with the lock held. saveLater saves the content on the serial queue and completes
    // once it is on disk; saveNow saves it at once, unlocking while it writes. A save that
    // fails throws StoreError; memory keeps the content, which the next save writes.
    QFuture<void> saveLater();
    void saveNow(QMutexLocker<QMutex> &lock);
    void writeOut(QMutexLocker<QMutex> &lock);
    Json read() const;
    void save(const std::string &bytes) const;
    std::string bytes() const;
    void saved();
    QString m_path;
    std::function<bool()> m_beforeCommit;
    std::function<void()> m_syncRows;
    QMutex m_mutex;
    Json m_root;
    bool m_loaded = false;
    int m_queued = 0; // operations waiting on the queue
    int m_saves = 0; // saves requested and not yet done
    Stamp m_stamp;
    SerialQueue m_queue; // one writer: every read-modify-write, one after the other, in call order
};

// JSON forms of the side file's values.
Json toJson(const DeletedConversationMarker &m);
Json toJson(const MamCursor &c);
// Throw StoreError on a required number of the wrong type.
std::optional<DeletedConversationMarker> markerFromJson(const Json &v);
MamCursor mamCursorFromJson(const Json &v);
std::optional<qint64> numberAsInt(const Json &v);
std::optional<DeletedConversationMarker> markerIn(const Json &root, const QString &bareJid);
std::string utf8(const QString &s);
// Makes what was written to the file durable; a missing file has nothing to make durable.
// Throws StoreError when the disk fails.
void syncToDisk(const QString &path);

} // namespace morvex::store_detail

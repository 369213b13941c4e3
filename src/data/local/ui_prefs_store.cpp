#include "data/local/ui_prefs_store.h"

#include "async/serial_queue.h"
#include "domain/checked_save.h"

#include <QCoroFuture>
#include <QDebug>
#include <QFile>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>

namespace morvex {

namespace {

using Json = nlohmann::ordered_json;

const char *const kLanguageKey = "languagePref";
const char *const kDemoChromeKey = "showDemoChrome";
const char *const kTreeCollapseKey = "treeCollapse";

enum class ReadResult { Missing, Undecodable, Decoded };

// Reads and decodes the file. Read errors, bad UTF-8 and text that is not JSON all count as
// undecodable.
ReadResult readFile(const QString &path, Json &out)
{
    QFile file(path);
    if (!file.exists())
        return ReadResult::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return ReadResult::Undecodable;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return ReadResult::Undecodable;
    try {
        out = Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::exception &) {
        return ReadResult::Undecodable;
    }
    return ReadResult::Decoded;
}

// Encodes the object and replaces the file atomically; false when nothing was written (the old
// file is then as it was). The preferences' callers never see a failure: it is logged.
bool writeFile(const QString &path, const Json &root)
{
    std::string text;
    try {
        text = root.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception &) {
        return false;
    }
    SaveOptions options;
    options.durable = true;
    const SaveResult r =
        saveFileChecked(path, QByteArrayView(text.data(), qsizetype(text.size())), options);
    if (r.failed())
        qWarning().noquote() << "[prefs]" << r.error;
    return r.saved();
}

// The file as first read, changed by every save that reached the disk since.
struct CachedFile {
    ReadResult read = ReadResult::Missing;
    Json root;
};

// Every preference file of the process is read and written on one worker thread, one job at a
// time in the order the calls were made: the UI thread never waits for the disk (a save ends
// with an fsync), two stores over one file never interleave, and a file is read only once.
struct PrefsWorker {
    std::map<QString, CachedFile> files; // touched only by the worker's jobs
    SerialQueue queue; // destroyed first: waits for the queued writes
};

PrefsWorker &worker()
{
    static PrefsWorker w;
    return w;
}

// On the worker: the file's cached state, read on first use.
CachedFile &cachedFile(const QString &path)
{
    auto &files = worker().files;
    auto it = files.find(path);
    if (it == files.end()) {
        CachedFile c;
        c.read = readFile(path, c.root);
        it = files.emplace(path, std::move(c)).first;
    }
    return it->second;
}

// Queues fn on the worker now (so calls keep their order) and completes with its result.
template<typename Fn> QCoro::Task<std::invoke_result_t<Fn &>> onWorker(Fn fn)
{
    auto future = worker().queue.run(std::move(fn));
    co_return co_await std::move(future);
}

// The stored value of key, or nothing when the file is missing, undecodable or not an object.
QCoro::Task<std::optional<Json>> loadKey(QString path, const char *key)
{
    auto job = [path, key]() -> std::optional<Json> {
        const CachedFile &c = cachedFile(path);
        if (c.read != ReadResult::Decoded || !c.root.is_object())
            return std::nullopt;
        const auto it = c.root.find(key);
        if (it == c.root.end())
            return Json();
        return *it;
    };
    co_return co_await onWorker(std::move(job));
}

// Read-modify-write of one key on the worker. A failed write leaves the cached object as the
// file still is.
QCoro::Task<void> saveKey(QString path, const char *key, Json value)
{
    auto job = [path, key, value = std::move(value)]() mutable {
        CachedFile &c = cachedFile(path);
        if (c.read == ReadResult::Undecodable)
            return; // not ours to overwrite: leave it as it is
        Json next = c.read == ReadResult::Decoded && c.root.is_object() ? c.root : Json::object();
        next[key] = std::move(value);
        if (!writeFile(path, next))
            return;
        c.read = ReadResult::Decoded;
        c.root = std::move(next);
    };
    co_await onWorker(std::move(job));
}

} // namespace

TreeCollapse TreeCollapse::defaults()
{
    return TreeCollapse {{
        {QStringLiteral("unread"), false},
        {QStringLiteral("friends"), false},
        {QStringLiteral("groups"), true},
        {QStringLiteral("contact-team"), false},
        {QStringLiteral("contact-friends"), false},
        {QStringLiteral("contact-beta"), true},
    }};
}

bool TreeCollapse::value(const QString &key, bool fallback) const
{
    for (const auto &e : entries) {
        if (e.first == key)
            return e.second;
    }
    return fallback;
}

void TreeCollapse::set(const QString &key, bool collapsed)
{
    for (auto &e : entries) {
        if (e.first == key) {
            e.second = collapsed;
            return;
        }
    }
    entries.append({key, collapsed});
}

UiPrefsStore::UiPrefsStore(QString directory) : m_directory(std::move(directory)) { }

QCoro::Task<QString> UiPrefsStore::loadLanguagePref() const
{
    const std::optional<Json> v = co_await loadKey(filePath(), kLanguageKey);
    if (v && v->is_string()) {
        const QString pref = QString::fromStdString(v->get<std::string>());
        if (pref == u"en" || pref == u"ru" || pref == u"uk" || pref == u"system")
            co_return pref;
    }
    co_return QStringLiteral("system");
}

QCoro::Task<void> UiPrefsStore::saveLanguagePref(QString pref) const
{
    co_await saveKey(filePath(), kLanguageKey, Json(pref.toStdString()));
}

QCoro::Task<bool> UiPrefsStore::loadShowDemoChrome() const
{
    const std::optional<Json> v = co_await loadKey(filePath(), kDemoChromeKey);
    co_return v && v->is_boolean() && v->get<bool>();
}

QCoro::Task<void> UiPrefsStore::saveShowDemoChrome(bool value) const
{
    co_await saveKey(filePath(), kDemoChromeKey, Json(value));
}

QCoro::Task<TreeCollapse> UiPrefsStore::loadTreeCollapse() const
{
    TreeCollapse result = TreeCollapse::defaults();
    const std::optional<Json> v = co_await loadKey(filePath(), kTreeCollapseKey);
    if (v && v->is_object()) {
        for (auto &entry : result.entries) {
            const auto it = v->find(entry.first.toStdString());
            if (it != v->end() && it->is_boolean())
                entry.second = it->get<bool>();
        }
    }
    co_return result;
}

QCoro::Task<void> UiPrefsStore::saveTreeCollapse(TreeCollapse map) const
{
    Json o = Json::object();
    for (const auto &e : map.entries)
        o[e.first.toStdString()] = e.second;
    co_await saveKey(filePath(), kTreeCollapseKey, std::move(o));
}

} // namespace morvex

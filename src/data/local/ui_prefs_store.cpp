#include "data/local/ui_prefs_store.h"

#include <QFile>
#include <QSaveFile>

#include <nlohmann/json.hpp>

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

// The top-level object, or nothing when the file is missing, undecodable or not an object.
std::optional<Json> loadObject(const QString &path)
{
    Json root;
    if (readFile(path, root) != ReadResult::Decoded || !root.is_object())
        return std::nullopt;
    return root;
}

// Read-modify-write of one key. Runs without suspending, so that saves never interleave.
template<typename Fn> void saveKey(const QString &path, const char *key, Fn &&makeValue)
{
    Json root = Json::object();
    Json decoded;
    switch (readFile(path, decoded)) {
    case ReadResult::Missing:
        break;
    case ReadResult::Undecodable:
        // Not ours to overwrite: leave it as it is.
        return;
    case ReadResult::Decoded:
        if (decoded.is_object())
            root = std::move(decoded);
        break;
    }
    try {
        root[key] = makeValue();
        const std::string text = root.dump(-1, ' ', false, Json::error_handler_t::replace);
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return;
        if (out.write(text.data(), qint64(text.size())) != qint64(text.size())) {
            out.cancelWriting();
            return;
        }
        out.commit();
    } catch (const Json::exception &) {
        // Dropped, like every other failed save.
    }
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
    const auto root = loadObject(filePath());
    if (root) {
        const auto it = root->find(kLanguageKey);
        if (it != root->end() && it->is_string()) {
            const QString v = QString::fromStdString(it->get<std::string>());
            if (v == u"en" || v == u"ru" || v == u"uk" || v == u"system")
                co_return v;
        }
    }
    co_return QStringLiteral("system");
}

QCoro::Task<void> UiPrefsStore::saveLanguagePref(QString pref) const
{
    saveKey(filePath(), kLanguageKey, [&] { return Json(pref.toStdString()); });
    co_return;
}

QCoro::Task<bool> UiPrefsStore::loadShowDemoChrome() const
{
    const auto root = loadObject(filePath());
    if (root) {
        const auto it = root->find(kDemoChromeKey);
        co_return it != root->end() && it->is_boolean() && it->get<bool>();
    }
    co_return false;
}

QCoro::Task<void> UiPrefsStore::saveShowDemoChrome(bool value) const
{
    saveKey(filePath(), kDemoChromeKey, [&] { return Json(value); });
    co_return;
}

QCoro::Task<TreeCollapse> UiPrefsStore::loadTreeCollapse() const
{
    TreeCollapse result = TreeCollapse::defaults();
    const auto root = loadObject(filePath());
    if (root) {
        const auto it = root->find(kTreeCollapseKey);
        if (it != root->end() && it->is_object()) {
            for (auto &entry : result.entries) {
                const auto v = it->find(entry.first.toStdString());
                if (v != it->end() && v->is_boolean())
                    entry.second = v->get<bool>();
            }
        }
    }
    co_return result;
}

QCoro::Task<void> UiPrefsStore::saveTreeCollapse(TreeCollapse map) const
{
    saveKey(filePath(), kTreeCollapseKey, [&] {
        Json o = Json::object();
        for (const auto &e : map.entries)
            o[e.first.toStdString()] = e.second;
        return o;
    });
    co_return;
}

} // namespace morvex

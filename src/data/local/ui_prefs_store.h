#pragma once

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

namespace morvex {

// Collapsed state of the contact-tree groups, in a fixed key order.
struct TreeCollapse {
    QList<QPair<QString, bool>> entries;

    // The six known groups with their defaults, in their order.
    static TreeCollapse defaults();

    bool value(const QString &key, bool fallback = false) const;
    // Replaces the value of key, or appends the key.
    void set(const QString &key, bool collapsed);

    bool operator==(const TreeCollapse &) const = default;
};

// Interface preferences in "ui_prefs.json" of the data directory. Loads and saves never fail
// and never log: loads fall back to defaults, failed saves are dropped.
//
// The file is read once per process, on a worker thread; every later load answers from what was
// read and saved since. Saves of all instances go, in the order they were called, to one writer
// on that thread, so saves over one file never lose each other's keys, and a save completes once
// its write is on disk. The file is replaced atomically. A file that exists but does not decode
// is never rewritten.
class UiPrefsStore {
public:
    explicit UiPrefsStore(QString directory);

    QString filePath() const { return m_directory + QStringLiteral("/ui_prefs.json"); }

    // "en", "ru", "uk" or "system".
    QCoro::Task<QString> loadLanguagePref() const;
    // Stored as given, unchecked.
    QCoro::Task<void> saveLanguagePref(QString pref) const;

    QCoro::Task<bool> loadShowDemoChrome() const;
    QCoro::Task<void> saveShowDemoChrome(bool value) const;

    // Exactly the six known groups, in their order.
    QCoro::Task<TreeCollapse> loadTreeCollapse() const;
    // Replaces the stored object whole with the given map.
    QCoro::Task<void> saveTreeCollapse(TreeCollapse map) const;

private:
    QString m_directory;
};

} // namespace morvex

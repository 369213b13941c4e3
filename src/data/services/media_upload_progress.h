#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

namespace morvex {

// How far each running media upload is, by the message's local id (a fraction in 0..1). A key is
// present only while that upload runs. One instance for the whole process; listeners are told
// synchronously on every change.
class MediaUploadProgress : public QObject {
    Q_OBJECT
public:
    // One for the process: the upload and the rows that show it have no common owner, and a row
    // made after an upload began must still find how far it is.
    static MediaUploadProgress &instance();

    std::optional<double> of(const QString &localId) const;
    QHash<QString, double> progress() const { return m_progress; }
    // Clamps the fraction to 0..1; ignores an empty id.
    void set(const QString &localId, double fraction);
    void clear(const QString &localId);

Q_SIGNALS:
    void changed();

private:
    QHash<QString, double> m_progress;
};

} // namespace morvex

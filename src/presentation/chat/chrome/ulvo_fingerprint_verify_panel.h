#pragma once

// The panel above a one-to-one chat's messages that shows both OpenPGP fingerprints, for the two
// users to compare out of band. It only displays; nothing is stored.

#include "async/task_scope.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace morvex {

class XmppService;

// Where the panel's values come from; fingerprint() may throw (library missing, key unreadable).
struct FingerprintSources {
    std::function<bool()> hasOwnPrivateKey;
    std::function<std::optional<QString>()> ownFingerprint;
    std::function<QCoro::Task<bool>(QString jid)> ensurePeerKey;
    std::function<std::optional<QString>(const QString &jid)> peerPublicKey;
    std::function<QString(const QString &armoredPublicKey)> fingerprint;

    static FingerprintSources of(XmppService *xmpp);
};

struct FingerprintValues {
    std::optional<QString> own;
    std::optional<QString> peer;
    bool operator==(const FingerprintValues &) const = default;
};

// The own fingerprint (when a private key is loaded) and the peer's, each none when it cannot be
// had. A failing peer-key fetch keeps the own value.
QCoro::Task<FingerprintValues> loadFingerprints(FingerprintSources sources, QString peerJid);

class UlvoFingerprintVerifyPanel : public QWidget {
    Q_OBJECT
public:
    UlvoFingerprintVerifyPanel(QString peerJid, QString peerName, std::function<void()> onClose,
                               FingerprintSources sources, QWidget *parent = nullptr);
    ~UlvoFingerprintVerifyPanel() override;

    bool loading() const { return loading_; }
    // What the blocks show ("…" while loading or when a value cannot be had).
    QString ownShown() const;
    QString peerShown() const;
    QLabel *ownValueLabel() const { return ownValue_; }
    QLabel *peerValueLabel() const { return peerValue_; }
    QWidget *closeButton() const { return close_; }

signals:
    void loaded();

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *) override;

private:
    QCoro::Task<> load();
    void restyle();

    QString peerJid_;
    QString peerName_;
    std::function<void()> onClose_;
    FingerprintSources sources_;
    std::optional<QString> own_;
    std::optional<QString> peer_;
    bool loading_ = true;
    QLabel *ownValue_ = nullptr;
    QLabel *peerValue_ = nullptr;
    QList<QLabel *> muted_;
    QList<QLabel *> secondary_;
    QLabel *title_ = nullptr;
    QWidget *close_ = nullptr;
    TaskScope m_tasks;
};

} // namespace morvex

#pragma once

// The foot of the contact list: the own presence (status card, extended-status card), sign-out,
// the connection state while connecting or after a failed first connect, a warning while
// received messages cannot be stored, and the demo strip.

#include "async/task_scope.h"
#include "data/local/stored_presence.h"
#include "domain/status_catalogue.h"
#include "presentation/theme/ulvo_layout.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace morvex {

class AppLocalizations;
class ChatBloc;
struct ChatState;
class StatusPopupRoute;

// The name on the status card: the own JID's local part, else "Morvex".
QString rosterOwnName(const std::optional<QString> &ownJid, const AppLocalizations &texts);

// What the two presence cards show.
struct RosterFooterModel {
    std::optional<QString> statusId;
    QString statusPicture;
    QString ownName;
    QString statusLabel;
    QString statusTooltip;
    bool hasXStatus = false;
    // With an extended status: its picture (none: only the birthday mark, or the unset picture).
    std::optional<QString> xstatusPicture;
    bool birthday = false;
    bool showUnsetPicture = true;
    QString xstatusTooltip;
    bool operator==(const RosterFooterModel &) const = default;
};

RosterFooterModel rosterFooterModel(const StoredPresence &presence,
                                    const std::optional<QString> &ownJid,
                                    const AppLocalizations &texts);

// The complete presences the menus send, built from the presence P when the menu opened.
StoredPresence presenceOnStandardPick(const StoredPresence &p, const StandardStatus &status);
StoredPresence presenceOnXStatusCommit(const StoredPresence &p,
                                       const std::optional<XStatusAsset> &asset,
                                       const QString &caption, bool birthday,
                                       const QString &description);
StoredPresence presenceOnXStatusClear(const StoredPresence &p);

// How the extended-status picker opens: a stock caption of the picture opens as an empty field.
struct XStatusPickerSeed {
    std::optional<XStatusAsset> asset;
    bool birthday = false;
    QString caption;
    QString description;
};
XStatusPickerSeed xStatusPickerSeed(const StoredPresence &p);

// showAd none: automatic (768 px and wider, not on handsets).
bool rosterAdStripVisible(const std::optional<bool> &showAd, const ScreenMetrics &screen);

struct RosterFooterInputs {
    std::function<void()> onSignOut;
    bool connecting = false;
    std::optional<QString> connectError;
    std::function<void()> onRetry;
    // Received messages cannot be stored (they wait on the server).
    bool storeBlocked = false;
    std::optional<bool> showAd; // none: automatic
};

class UlvoRosterFooter : public QWidget {
    Q_OBJECT
public:
    UlvoRosterFooter(ChatBloc *bloc, RosterFooterInputs inputs, QWidget *parent = nullptr);
    ~UlvoRosterFooter() override;

    void setInputs(const RosterFooterInputs &inputs);
    const RosterFooterInputs &inputs() const { return inputs_; }
    const RosterFooterModel &model() const { return model_; }

    QAbstractButton *statusCard() const { return statusCard_; }
    QAbstractButton *xStatusCard() const { return xStatusCard_; }
    QAbstractButton *signOutCard() const { return signOutCard_; }
    // Shown while connecting without an error.
    QWidget *spinner() const { return spinner_; }
    // Shown after a failed connect.
    QAbstractButton *retryLink() const { return retry_; }
    // Shown while received messages cannot be stored.
    QWidget *storeBanner() const { return storeBanner_; }
    QWidget *adStrip() const { return ad_; }

    StatusPopupRoute *showStandardStatusPicker();
    StatusPopupRoute *showXStatusPicker();
    // Asks, and signs out on yes.
    QCoro::Task<void> confirmSignOut();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *) override;

private:
    void onState(const ChatState &state);
    void syncLayout();
    StoredPresence presence() const;
    void send(const StoredPresence &p);

    QPointer<ChatBloc> bloc_;
    RosterFooterInputs inputs_;
    RosterFooterModel model_;
    QVBoxLayout *column_;
    QWidget *storeBanner_;
    QWidget *connectRow_;
    QWidget *spinner_;
    QAbstractButton *retry_;
    QWidget *ad_;
    QHBoxLayout *cards_;
    QAbstractButton *statusCard_;
    QAbstractButton *xStatusCard_;
    QAbstractButton *signOutCard_;
    bool laidOut_ = false;
    TaskScope tasks_;
};

} // namespace morvex

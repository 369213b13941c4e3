#pragma once

// One conversation of the contact list: the pure row model and the row widget, with the two text
// helpers the row uses (the last-message preview, also used by the command palette, and the time).

#include "domain/chat_records.h"
#include "presentation/theme/ulvo_colors.h"
#include "presentation/theme/ulvo_type.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QVariantAnimation;

namespace morvex {

class AppLocalizations;
class UlvoStatusHint;

// The one-line preview of the last message; isGroup picks the room wording of a nudge and leaves
// "You: " off forwarded own messages.
QString rosterLastPreview(const ChatSession &session, bool isGroup, const AppLocalizations &texts);

// The time of the last activity as local "HH:mm", with its style.
struct RosterTime {
    QString text;
    TextStyle style;
};
RosterTime ulvoRosterTime(qint64 msSinceEpoch, const UlvoColors &palette);

// What the row needs of the chat state besides its conversation.
struct ConvRowContext {
    std::optional<QString> ownJid;
    std::optional<QString> activeChatJid;
    std::optional<QString> nudgeSignalJid;
    qint64 nudgeSignalEpoch = 0;
    bool operator==(const ConvRowContext &) const = default;
};

enum class ConvAvatarKind { own, group, contact };

// Everything a row shows, decided from the conversation and the context.
struct ConvRowModel {
    QString jid;
    ConvAvatarKind avatar = ConvAvatarKind::contact;
    bool selected = false;
    bool unread = false;
    QString name; // with "# " for groups
    QString initial; // contacts: the avatar letter
    // Contacts: the presence badge's picture and the status label it explains.
    QString presencePicture;
    QString statusLabel;
    // Contacts: the extended status beside the name.
    bool showXStatus = false;
    std::optional<QString> xstatusPicture; // asset path
    std::optional<QString> xstatusAssetId;
    bool xstatusBirthday = false;
    std::optional<QString> xstatusCaption;
    std::optional<QString> xstatusDescription;
    QString secondLine;
    std::optional<QString> time; // "HH:mm", only with a preview
    QString badge; // the unread count, empty for none
    int nameWeight = 400;
    int secondLineWeight = 400;
    bool hasContextMenu = false; // contacts only
    qint64 nudgeValue = 0;
    bool operator==(const ConvRowModel &) const = default;
};

ConvRowModel convRowModel(const ChatSession &session, const ConvRowContext &context,
                          const AppLocalizations &texts);

// Row geometry shared by the row and the lists that place rows.
struct ConvRowMetrics {
    static int height(); // the row's fixed height
    static constexpr int gap = 2; // between two rows
    static constexpr int margin = 6; // horizontal margin of the row box
};

// What a row does when used: open the chat, and delete it (the context menu's action).
struct ConvRowActions {
    std::function<void(const QString &jid)> onTap;
    std::function<void(const QString &jid)> onDelete;
};

class UlvoConvRow : public QWidget {
    Q_OBJECT
public:
    UlvoConvRow(std::shared_ptr<const ChatSession> session, std::function<void()> onTap,
                QWidget *parent = nullptr);
    ~UlvoConvRow() override;

    // Rebuilds only when the conversation record or the context changed.
    void setSession(std::shared_ptr<const ChatSession> session);
    void setContext(const ConvRowContext &context);
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
    void setOnDelete(std::function<void()> onDelete) { onDelete_ = std::move(onDelete); }

    const std::shared_ptr<const ChatSession> &session() const { return session_; }
    const ConvRowModel &model() const { return model_; }
    bool hovered() const { return hovered_; }
    bool menuOpen() const { return menuOpen_; }
    QRectF boxRect() const;
    QRectF badgeRect() const;
    // Opacity the row is drawn with (set by a fading group).
    void setPaintOpacity(qreal o);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    bool event(QEvent *) override;

private:
    struct RowGeometry {
        QRectF avatar;
        QRectF badge;
        QRectF name;
        QPointF inlineAt;
        QRectF time;
        QRectF second;
    };
    RowGeometry geometry() const;
    void layoutChildren();
    void syncChildren(const ConvRowModel &before);
    void rebuild(bool animate);
    void openContextMenu(const QPoint &position);
    void closeContextMenu();
    void animateStyle(bool animate);

    std::shared_ptr<const ChatSession> session_;
    ConvRowContext context_;
    ConvRowModel model_;
    std::function<void()> onTap_;
    std::function<void()> onDelete_;
    bool hovered_ = false;
    bool pressed_ = false;
    bool longPressed_ = false;
    bool menuOpen_ = false;
    QPointer<QWidget> menu_;
    QWidget *xInline_ = nullptr;
    UlvoStatusHint *badgeHint_ = nullptr;
    QTimer *longPress_ = nullptr;
    qreal opacity_ = 1;
    // Name emphasis: weight (0 normal .. 1 bold) and colour (0 secondary .. 1 text).
    qreal weightT_ = 0;
    qreal colorT_ = 0;
    QVariantAnimation *styleAnim_ = nullptr;
    qreal weightFrom_ = 0, weightTo_ = 0, colorFrom_ = 0, colorTo_ = 0;
};

} // namespace morvex

#pragma once

// The conversations of the messages view as three collapsible groups ("Unread", "Friends",
// "Groups"), the group box shared with the workspace contacts list, and the virtualised column
// of conversation rows both the tree and the flat list use.

#include "data/local/ui_prefs_store.h"
#include "presentation/roster/ulvo_conv_row.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedLayout;
class QVariantAnimation;

namespace morvex {

class AppLocalizations;

using RosterSessionList = QList<std::shared_ptr<const ChatSession>>;

struct RosterTreeBuckets {
    RosterSessionList unread;
    RosterSessionList friends;
    RosterSessionList groups;

    // Unread first (any kind), then group chats, then the rest; each in roster order.
    static RosterTreeBuckets fromSessions(const RosterSessionList &sessions,
                                          const std::optional<QString> &ownJid);
};

// One group of the tree while it is built.
struct RosterTreeGroupRecord {
    bool defaultCollapsed = false;
    QString id;
    RosterSessionList items;
    QString title;
};

// The three groups in display order.
QList<RosterTreeGroupRecord> rosterTreeGroups(const RosterTreeBuckets &buckets,
                                              const AppLocalizations &texts);
// The stored value of the group, else its default.
bool rosterTreeGroupCollapsed(const TreeCollapse &map, const RosterTreeGroupRecord &group);

// "No conversations yet", centred.
class RosterNoConversations : public QWidget {
    Q_OBJECT
public:
    explicit RosterNoConversations(QWidget *parent = nullptr);
    QString text() const;

protected:
    void paintEvent(QPaintEvent *) override;
};

// A column of conversation rows at fixed positions. Only the rows inside the visible part of the
// enclosing scroll area (and a margin) exist as widgets, so thousands of conversations cost
// little to show and to update.
class RosterRowColumn : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal fadeOpacity READ fadeOpacity WRITE setFadeOpacity)
public:
    static constexpr int cacheMargin = 240; // px built beyond the visible part

    explicit RosterRowColumn(QWidget *parent = nullptr);

    void setItems(const RosterSessionList &items);
    const RosterSessionList &items() const { return items_; }
    void setContext(const ConvRowContext &context);
    void setActions(const ConvRowActions &actions);
    qreal fadeOpacity() const { return opacity_; }
    void setFadeOpacity(qreal o);

    // Builds and places the rows that the enclosing scroll area shows.
    void refreshVisibleRows();
    // The rows that exist now, in item order.
    QList<UlvoConvRow *> builtRows() const;
    UlvoConvRow *rowFor(const QString &jid) const;
    static int heightFor(int count);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *) override;
    void moveEvent(QMoveEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    QRect visiblePart() const;
    UlvoConvRow *takeRow(const std::shared_ptr<const ChatSession> &session);

    RosterSessionList items_;
    ConvRowContext context_;
    ConvRowActions actions_;
    qreal opacity_ = 1;
    QHash<QString, UlvoConvRow *> rows_;
    QList<UlvoConvRow *> spare_;
};

// The collapsible group box: a head with chevron, title and count, and a body that cross-fades
// with a 4 px strip while it collapses or expands.
class UlvoTreeGroup : public QWidget {
    Q_OBJECT
public:
    static constexpr int animationMs = 220;

    UlvoTreeGroup(const QString &title, int count, bool collapsed, std::function<void()> onToggle,
                  QWidget *body, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setCount(int count);
    // Animates to the new state.
    void setCollapsed(bool collapsed);
    void setOnToggle(std::function<void()> onToggle) { onToggle_ = std::move(onToggle); }
    QString title() const { return title_; }
    int count() const { return count_; }
    bool collapsed() const { return collapsed_; }
    QWidget *body() const { return body_; }
    QWidget *head() const { return head_; }
    // 1 expanded .. 0 collapsed, animated.
    qreal reveal() const { return reveal_; }
    QVariantAnimation *animation() const { return anim_; }
    void toggle();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    QRectF boxRect() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyReveal();
    int bodyHeight() const;
    int headHeight() const;

    QString title_;
    int count_;
    bool collapsed_;
    std::function<void()> onToggle_;
    QPointer<QWidget> body_;
    QWidget *head_;
    QWidget *clip_;
    qreal reveal_;
    QVariantAnimation *anim_;
};

class UlvoRosterTree : public QWidget {
    Q_OBJECT
public:
    explicit UlvoRosterTree(QWidget *parent = nullptr);

    void setSessions(const RosterSessionList &sessions, const std::optional<QString> &ownJid);
    void setTreeCollapse(const TreeCollapse &map);
    void setOnToggleTreeGroup(std::function<void(const QString &id)> onToggle);
    void setRowContext(const ConvRowContext &context);
    void setRowActions(const ConvRowActions &actions);

    bool showsEmptyText() const;
    QScrollArea *scrollArea() const { return scroll_; }
    // "unread", "friends", "groups".
    UlvoTreeGroup *group(const QString &id) const;
    RosterRowColumn *column(const QString &id) const;
    UlvoConvRow *rowFor(const QString &jid) const;

protected:
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *) override;

private:
    void rebuildGroups();
    void refreshRows();

    RosterSessionList sessions_;
    std::optional<QString> ownJid_;
    TreeCollapse collapse_ = TreeCollapse::defaults();
    std::function<void(const QString &)> onToggle_;
    QStackedLayout *stack_;
    RosterNoConversations *empty_;
    QWidget *content_;
    QScrollArea *scroll_;
    QList<QString> ids_;
    QList<UlvoTreeGroup *> groups_;
    QList<RosterRowColumn *> columns_;
};

} // namespace morvex

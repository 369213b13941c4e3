#pragma once

#include "domain/workspace/workspace_models.h"
#include "presentation/theme/ulvo_type.h"

#include <QWidget>

#include <functional>

namespace morvex {

// An item's title: a mail's subject, "✓ " before a done reminder, "# " before a room's name.
QString workspaceItemTitle(const WorkspaceItem &item);
// The row's title: the item's, or a mail's sender where it has no subject.
QString workspaceRowTitle(const WorkspaceItem &item);
// The row's second line.
QString workspaceRowPreview(const WorkspaceItem &item);
// The small text after the title; empty for contacts and rooms.
QString workspaceRowMeta(const WorkspaceItem &item);
// The upper-cased first character of the first word of a name; "?" when it has no word.
QString workspaceInitial(const QString &name);
// The line icon of a kind's item tiles.
QString workspaceKindIcon(WorkspaceKind kind);
// The text of the unread pill; empty for an item that is not unread.
QString workspaceRowBadge(const WorkspaceItem &item);

// One item of a workspace section in the left column.
class UlvoWorkspaceRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinHeight = 44;

    UlvoWorkspaceRow(WorkspaceKind kind, WorkspaceItemPtr item, bool selected,
                     std::function<void()> onTap, QWidget *parent = nullptr);

    WorkspaceKind kind() const { return kind_; }
    const WorkspaceItemPtr &item() const { return item_; }
    bool selected() const { return selected_; }
    bool hovered() const { return hovered_; }
    // 0.7 for a done reminder, else 1.
    qreal paintOpacity() const;
    // The unread pill in row coordinates; empty when there is none.
    QRectF badgeRect() const;
    void click();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    QRectF boxRect() const;
    TextStyle titleStyle() const;

    WorkspaceKind kind_;
    WorkspaceItemPtr item_;
    bool selected_;
    std::function<void()> onTap_;
    bool hovered_ = false;
    bool pressed_ = false;
};

} // namespace morvex

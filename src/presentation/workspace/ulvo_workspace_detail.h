#pragma once

#include "domain/workspace/workspace_models.h"
#include "presentation/workspace/ulvo_workspace_row.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace morvex {

class AppLocalizations;
class UlvoComposerIconButton;
class UlvoContactDetail;
class UlvoWorkspaceHeaderActions;

// The detail's texts by the class of the item (its title: workspaceItemTitle).
QString workspaceItemSubtitle(const WorkspaceItem &item, const AppLocalizations &texts);
QStringList workspaceItemMetas(const WorkspaceItem &item, const AppLocalizations &texts);
// The text under the metas: a mail's or note's body, a calendar item's or room's description.
QString workspaceItemText(const WorkspaceItem &item);
QString workspaceKindTitle(WorkspaceKind kind, const AppLocalizations &texts);

// The header's letter tile: the bot icon for agent mail, else one character ("…" for none).
struct WorkspaceHeaderTile {
    bool botIcon = false;
    QString text;
    bool operator==(const WorkspaceHeaderTile &) const = default;
};
WorkspaceHeaderTile workspaceHeaderTile(WorkspaceKind kind, const WorkspaceItem *item);

// The header's width classes: below 768 a back chevron, below 1024 a close button, else neither.
enum class WorkspaceHeaderVariant { phone, tablet, desktop };
WorkspaceHeaderVariant workspaceHeaderVariant(int windowWidth);

// What the shell hands the pane on each rebuild.
struct UlvoWorkspaceDetailInputs {
    WorkspaceKind kind = WorkspaceKind::mail;
    WorkspaceItemPtr item; // none: the pane shows its hint
    std::function<void()> onClose;
    std::function<void()> onMessage; // contacts only
    std::function<void()> onReply; // mail and agent mail with the demo content on; does nothing
    int windowWidth = 0; // 0: the width of the pane's window
};

// The bar over the detail: back or close, the tile, title and subtitle, the item's action.
class WorkspaceHeader : public QWidget {
    Q_OBJECT
public:
    WorkspaceHeader(const UlvoWorkspaceDetailInputs &inputs, WorkspaceHeaderVariant variant,
                    QWidget *parent = nullptr);

    WorkspaceHeaderVariant variant() const { return variant_; }
    UlvoComposerIconButton *backButton() const { return back_; }
    UlvoComposerIconButton *closeButton() const { return close_; }
    UlvoWorkspaceHeaderActions *actions() const { return actions_; }
    QString title() const { return title_; }
    QString subtitle() const { return subtitle_; }
    const WorkspaceHeaderTile &tile() const { return tile_; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    WorkspaceHeaderVariant variant_;
    UlvoComposerIconButton *back_ = nullptr;
    UlvoComposerIconButton *close_ = nullptr;
    UlvoWorkspaceHeaderActions *actions_ = nullptr;
    QString title_;
    QString subtitle_;
    WorkspaceHeaderTile tile_;
};

// The open item: a contact's card, or the item's tag, title, metas and text.
class WorkspaceBody : public QWidget {
    Q_OBJECT
public:
    WorkspaceBody(WorkspaceKind kind, WorkspaceItemPtr item, std::function<void()> onMessage,
                  QWidget *parent = nullptr);

    UlvoContactDetail *contactDetail() const { return contact_; }

private:
    UlvoContactDetail *contact_ = nullptr;
};

// The main pane of a workspace section: the header, then the open item or a hint to pick one.
class UlvoWorkspaceDetail : public QWidget {
    Q_OBJECT
public:
    explicit UlvoWorkspaceDetail(UlvoWorkspaceDetailInputs inputs = {}, QWidget *parent = nullptr);

    void setInputs(const UlvoWorkspaceDetailInputs &inputs);
    const UlvoWorkspaceDetailInputs &inputs() const { return inputs_; }

    WorkspaceHeader *header() const { return header_; }
    // Null without an item.
    WorkspaceBody *body() const { return body_; }
    // "Select a contact" or "Select an item to open"; empty with an item.
    QString hintText() const;
    QScrollArea *scrollArea() const { return scroll_; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *) override;

private:
    WorkspaceHeaderVariant currentVariant() const;
    void rebuild();

    UlvoWorkspaceDetailInputs inputs_;
    // What the last build showed, so equal inputs keep the widgets and the scroll position.
    struct Shown {
        WorkspaceKind kind = WorkspaceKind::mail;
        WorkspaceItemPtr item;
        bool message = false;
        bool reply = false;
        WorkspaceHeaderVariant variant = WorkspaceHeaderVariant::desktop;
        bool operator==(const Shown &) const = default;
    };
    std::optional<Shown> shown_;
    QVBoxLayout *column_;
    WorkspaceHeader *header_ = nullptr;
    WorkspaceBody *body_ = nullptr;
    QWidget *hint_ = nullptr;
    QScrollArea *scroll_ = nullptr;
};

} // namespace morvex

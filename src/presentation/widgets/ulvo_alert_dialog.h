#pragma once

#include "presentation/theme/ulvo_colors.h"
#include "presentation/theme/ulvo_type.h"

#include <QAbstractButton>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace morvex {

class UlvoModalRoute;

// A button of a dialog's action row: a text button, or the filled one of the main action.
class UlvoDialogButton : public QAbstractButton {
    Q_OBJECT
public:
    UlvoDialogButton(const QString &label, bool filled, QWidget *parent = nullptr);

    bool filled() const { return filled_; }
    static QColor fillColor(const UlvoColors &c, bool dark);
    static QColor labelColor(const UlvoColors &c, bool dark, bool filled);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    bool filled_;
    bool hovered_ = false;
};

// The card of a modal alert dialog: a title, a content widget and a row of actions at its
// right end. Actions close the dialog's route with their result.
class UlvoAlertDialog : public QWidget {
    Q_OBJECT
public:
    struct Action {
        QString label;
        bool filled = false;
        QVariant result;
        // When set, asked for the result at the moment of the press instead.
        std::function<QVariant()> produce = {};
    };

    UlvoAlertDialog(const QString &title, const TextStyle &titleStyle, QWidget *content,
                    const QList<Action> &actions, QWidget *parent = nullptr);

    // The title of most dialogs.
    static TextStyle defaultTitleStyle(const UlvoColors &c);
    // The text of a dialog that only asks.
    static TextStyle messageStyle(const UlvoColors &c);

    QString title() const { return title_; }
    QWidget *content() const { return content_; }
    QList<UlvoDialogButton *> buttons() const { return buttons_; }
    UlvoDialogButton *button(const QString &label) const;
    QRectF cardRect() const;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString title_;
    TextStyle titleStyle_;
    QWidget *content_;
    QWidget *titleWidget_;
    QList<UlvoDialogButton *> buttons_;
};

// Opens the dialog in the middle of the window of context over a dimmed window; a press outside
// it or Esc dismisses it (an invalid result). Returns the route (await route->result()).
UlvoModalRoute *showUlvoAlertDialog(QWidget *context, UlvoAlertDialog *dialog);
// The width the dialog is given in a window of that width.
int ulvoAlertDialogWidth(int preferred, int windowWidth);

} // namespace morvex

#pragma once

#include "presentation/theme/ulvo_colors.h"
#include "presentation/theme/ulvo_type.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace morvex {

class UlvoModalOverlay;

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
// right end. An action closes the dialog with its result.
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
    // The widget is larger than its card by these margins, for the card's shadow.
    static QMargins shadowMargins();
    // Closes the dialog's overlay with the result.
    void finish(const QVariant &result);
    const QVariant &result() const { return result_; }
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
    QVariant result_;
};

// Opens the dialog in the middle of the window of context over a dimmed window, its card at most
// maxCardWidth wide; a press outside it or Esc dismisses it (an invalid result).
UlvoModalOverlay *showUlvoAlertDialog(QWidget *context, UlvoAlertDialog *dialog,
                                      qreal maxCardWidth = 420);
// Opens the dialog and completes with the pressed action's result, or an invalid QVariant when
// it was dismissed or its window went away.
QCoro::Task<QVariant> runUlvoAlertDialog(QWidget *context, UlvoAlertDialog *dialog,
                                         qreal maxCardWidth = 420);

} // namespace morvex

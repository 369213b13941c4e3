#pragma once

// The short notice at the foot of a window ("Could not start recording"). One at a time per
// window: a new one replaces the one shown.

#include <QString>
#include <QWidget>

namespace morvex {

class UlvoSnackbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultMs = 4000;

    // Shows text at the foot of the window that holds anchor.
    static UlvoSnackbar *show(QWidget *anchor, const QString &text, int durationMs = kDefaultMs);
    // The notice shown in the window of anchor, or null.
    static UlvoSnackbar *current(const QWidget *anchor);

    QString text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    UlvoSnackbar(QWidget *window, const QString &text);
    void place();

    QString text_;
};

} // namespace morvex

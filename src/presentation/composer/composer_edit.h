#pragma once

// The composer's text field: Enter sends, Shift+Enter breaks the line; grows up to 160 px.

#include <QPlainTextEdit>

#include <functional>

class QKeyEvent;

namespace morvex {

class ComposerEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 160;
    static bool isEnterKey(const QKeyEvent *event); // Return or the keypad's Enter
    explicit ComposerEdit(QWidget *parent = nullptr);
    std::function<bool(QKeyEvent *)> onKey; // true: used
    int wantedHeight() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

Q_SIGNALS:
    void focusChanged(bool focused);
};

} // namespace morvex

#pragma once

#include <QWidget>

#include <functional>

namespace morvex {

class UlvoSearchField;

// The contact list's search field with the palette's opener: a "Ctrl+K" chip inside the field
// on wide windows, an icon button beside it on narrow ones. The field stays the contact list's.
class CmdkRosterTrigger : public QWidget {
    Q_OBJECT
public:
    // The contact list reads and writes its search text through field().
    CmdkRosterTrigger(const QString &hint, std::function<void()> onOpen, const QString &tooltip,
                      QWidget *parent = nullptr);

    UlvoSearchField *field() const { return field_; }
    QWidget *opener() const; // the chip or the button shown now
    bool narrow() const { return narrow_; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout();

    std::function<void()> onOpen_;
    UlvoSearchField *field_ = nullptr;
    QWidget *chip_ = nullptr;
    QWidget *button_ = nullptr;
    bool narrow_ = false;
};

} // namespace morvex

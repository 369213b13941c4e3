#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "presentation/widgets/ulvo_controls.h"

namespace morvex {

// The search view's placeholder: a magnifier, "Search" and a line saying it comes later.
class UlvoLandingView : public QWidget {
    Q_OBJECT
public:
    explicit UlvoLandingView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *) override;
};

// The main pane while no chat is open: a hint line and, when a feedback action is given, the
// feedback guide card.
class UlvoEmptyChatHint : public QWidget {
    Q_OBJECT
public:
    explicit UlvoEmptyChatHint(QWidget *parent = nullptr);

    // Empty hides the guide (the feedback inbox account itself gets none).
    void setOnFeedback(std::function<void()> onFeedback);
    bool hasGuide() const { return guide_ != nullptr; }
    UlvoFeedbackGuide *guide() const { return guide_; }

    // The guide's five-line text in the active language.
    static QString guideText();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *) override;

private:
    void rebuildGuide();
    void place();
    qreal hintHeight(qreal width) const;

    std::function<void()> onFeedback_;
    QPointer<UlvoFeedbackGuide> guide_;
};

} // namespace morvex

#pragma once

#include "presentation/theme/ulvo_colors.h"
#include "presentation/theme/ulvo_type.h"

#include <QWidget>

#include <functional>

namespace morvex {

// Wrapped text in one of the look's styles, painted with the style's line height; its colour
// is read from the current theme at paint time. Elided to one line when asked.
class WorkspaceTextBlock : public QWidget {
    Q_OBJECT
public:
    using ColorFn = std::function<QColor(const UlvoColors &)>;

    WorkspaceTextBlock(const QString &text, const TextStyle &style, ColorFn color,
                       bool singleLine = false, QWidget *parent = nullptr);

    QString text() const { return text_; }
    const TextStyle &style() const { return style_; }

    bool hasHeightForWidth() const override { return !singleLine_; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString text_;
    TextStyle style_;
    ColorFn color_;
    bool singleLine_;
};

} // namespace morvex

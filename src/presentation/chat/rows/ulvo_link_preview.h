#pragma once

#include "domain/chat_records.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace morvex {

class UlvoCachedImage;

// The preview card of a link: site, title and description; a tap opens the link.
class UlvoLinkPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 320;
    static constexpr int kTopGap = 6;

    UlvoLinkPreview(const LinkPreviewData &data, bool outgoing, QWidget *parent = nullptr);

    void setData(const LinkPreviewData &data, bool outgoing);
    const LinkPreviewData &data() const { return data_; }
    // Opens a link; the desktop's browser when unset.
    void setOpener(std::function<void(const QUrl &)> open) { open_ = std::move(open); }

    static constexpr int kBandHeight = 168;
    // The band's picture (a web link only; none without one), lazy like every chat picture.
    UlvoCachedImage *picture() const { return picture_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QRectF cardRect() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void showEvent(QShowEvent *) override;

signals:
    // The band's picture has loaded or failed.
    void pictureSettled();

private:
    void makePicture();

    LinkPreviewData data_;
    bool outgoing_;
    bool pressed_ = false;
    std::function<void(const QUrl &)> open_;
    UlvoCachedImage *picture_ = nullptr;
    QPointer<QObject> gate_;
};

// Paints the placeholder card shown while a preview loads, into rect (its top 6 px are the gap
// above the card); it is 257 px tall with the gap.
void paintLinkPreviewSkeleton(QPainter &p, const QRectF &rect, bool outgoing);
inline constexpr int kLinkPreviewSkeletonHeight = 257;

// Lines of text at a width, at most maxLines, the last one cut with an ellipsis when needed.
QStringList elidedLines(const QString &text, const QFont &font, qreal width, int maxLines);

} // namespace morvex

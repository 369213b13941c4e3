#pragma once

#include "domain/chat_records.h"

#include <QFont>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <array>
#include <functional>

namespace morvex {

class UlvoCachedImage;

// The preview card of a link: the link's host, title and description; a tap opens the link.
// The site line names the host the link really leads to, never what the page says it is.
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
    // Text kept for drawing; two lines of the card hold far less.
    static constexpr qsizetype kShownChars = 600;
    // The band's picture (a web link only; none without one), lazy like every chat picture.
    UlvoCachedImage *picture() const { return picture_; }

    // The texts as drawn: the link's host in capitals, the title and the description, each
    // cut to kShownChars.
    const QString &shownSite() const { return shownSite_; }
    const QString &shownTitle() const { return shownTitle_; }
    const QString &shownDescription() const { return shownDescription_; }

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
    void setShownText();
    // The card's lines at an inner width, laid out once per width and font.
    struct Lines {
        qreal width = -1;
        QFont siteFont, titleFont, descriptionFont;
        QStringList site, title, description;
    };
    const Lines &linesFor(qreal innerWidth) const;

    LinkPreviewData data_;
    bool outgoing_;
    bool pressed_ = false;
    std::function<void(const QUrl &)> open_;
    UlvoCachedImage *picture_ = nullptr;
    QPointer<QObject> gate_;
    QString shownSite_, shownTitle_, shownDescription_;
    // Height and paint ask for one or two widths; both stay laid out.
    mutable std::array<Lines, 2> lines_;
    mutable int nextLines_ = 0;
};

// Paints the placeholder card shown while a preview loads, into rect (its top 6 px are the gap
// above the card); it is 257 px tall with the gap.
void paintLinkPreviewSkeleton(QPainter &p, const QRectF &rect, bool outgoing);
inline constexpr int kLinkPreviewSkeletonHeight = 257;

// Lines of text at a width, at most maxLines, the last one cut with an ellipsis when needed.
QStringList elidedLines(const QString &text, const QFont &font, qreal width, int maxLines);

} // namespace morvex

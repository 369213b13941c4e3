#pragma once

#include "domain/chat_records.h"
#include "domain/task_scope.h"

#include <QCoroTask>
#include <QImage>

#include <QUrl>
#include <QWidget>

#include <functional>

namespace morvex {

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

    // Fetches and decodes the picture of a card; a null image when it cannot be had.
    using ImageLoader = std::function<QCoro::Task<QImage>(QString url)>;
    // The process-wide loader (tests and screens put their own); the default one fetches only
    // web links under the fetch policy, at most kMaxImageBytes, and decodes off the UI thread.
    static void setImageLoader(ImageLoader loader);
    static constexpr qsizetype kMaxImageBytes = 10 * 1024 * 1024;
    static constexpr int kBandHeight = 168;
    const QImage &picture() const { return picture_; }
    bool pictureRequested() const { return pictureRequested_; }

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
    void pictureSettled();

private:
    QCoro::Task<> loadPicture(QString url);

    LinkPreviewData data_;
    bool outgoing_;
    bool pressed_ = false;
    std::function<void(const QUrl &)> open_;
    QImage picture_;
    bool pictureRequested_ = false;
    TaskScope m_tasks;
};

// Paints the placeholder card shown while a preview loads, into rect (its top 6 px are the gap
// above the card); it is 257 px tall with the gap.
void paintLinkPreviewSkeleton(QPainter &p, const QRectF &rect, bool outgoing);
inline constexpr int kLinkPreviewSkeletonHeight = 257;

// Lines of text at a width, at most maxLines, the last one cut with an ellipsis when needed.
QStringList elidedLines(const QString &text, const QFont &font, qreal width, int maxLines);

} // namespace morvex

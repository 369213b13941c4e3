#pragma once

// The picture bubble of a message row: one picture, or an album of 2, 3 or 4+ in a grid whose
// fourth cell carries "+N" for the rest, under the upload veil while the message is going out.

#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/chat/media/ulvo_chat_media_frame.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace morvex {

class UlvoMediaUploadOverlay;

// Widest media bubble, and the heights of the album grids, desktop frame or phone panels.
double chatMediaMaxWidth(bool desktopFrame, double phoneMediaMaxWidth);
double chatMediaAlbumDuoHeight(bool desktopFrame);
double chatMediaAlbumGridHeight(bool desktopFrame);
double singleChatMediaFrameHeight(bool desktopFrame, std::optional<double> imageWidth,
                                  std::optional<double> imageHeight, double frameWidth);
// The cells of a grid of `count` pictures inside `grid` (at most four), 2 px apart.
QList<QRectF> mediaGridCells(UlvoMediaLayout layout, const QRectF &grid);

class UlvoMediaAlbum : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QStringList urls;
        bool outgoing = false;
        std::function<void(int index)> onTap;
        std::optional<double> imageWidth, imageHeight;
        bool pending = false;
        QString uploadKey;
        bool desktopFrame = true;
        double phoneMediaMaxWidth = 300;
    };

    explicit UlvoMediaAlbum(Inputs inputs, QWidget *parent = nullptr);

    const Inputs &inputs() const { return m_in; }
    UlvoMediaLayout layoutKind() const { return mediaLayoutForCount(int(m_in.urls.size())); }
    // Pictures beyond the fourth; shown as "+N" on the fourth cell.
    int extra() const { return m_in.urls.size() >= 5 ? int(m_in.urls.size()) - 4 : 0; }
    QString overflowLabel() const
    {
        return extra() > 0 ? QStringLiteral("+") + QString::number(extra()) : QString();
    }
    const QList<UlvoCachedImage *> &cells() const { return m_cells; }
    QList<QRectF> cellRects() const;
    UlvoMediaUploadOverlay *overlay() const { return m_overlay; }
    void setPending(bool pending);

    int preferredWidth(int maxWidth) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    int cellAt(const QPointF &pos) const;
    QRectF gridRect() const;

    Inputs m_in;
    QList<UlvoCachedImage *> m_cells;
    UlvoMediaUploadOverlay *m_overlay = nullptr;
    QPointer<QObject> m_gate;
    int m_pressed = -1;
};

} // namespace morvex

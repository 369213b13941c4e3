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
        // The frame and the phone's media width; by default those of the window the bubble
        // is in, read whenever it is measured.
        std::optional<bool> desktopFrame;
        std::optional<double> phoneMediaMaxWidth;
    };

    explicit UlvoMediaAlbum(Inputs inputs, QWidget *parent = nullptr);

    // Takes new inputs in place when they keep the grid (the same number of cells and frame):
    // a cell whose own file turned into its URL keeps the file on screen until the URL draws.
    // False, changing nothing, when the bubble must be made anew.
    bool takeInputs(const Inputs &inputs);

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
    // The strip under the grid that the row's caption is drawn in: its height from the line
    // that parts it from the grid to the bubble's lower edge (0: none). The bubble's frame
    // takes it in; heightForWidth() stays the grid's.
    void setCaptionStrip(qreal height);
    qreal captionStrip() const { return m_captionStrip; }
    QRectF gridRect() const;

    bool desktopFrame() const;
    // The widest the bubble gets: chatMediaMaxWidth of its frame.
    double frameMaxWidth() const;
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

    Inputs m_in;
    QList<UlvoCachedImage *> m_cells;
    UlvoMediaUploadOverlay *m_overlay = nullptr;
    QPointer<QObject> m_gate;
    int m_pressed = -1;
    qreal m_captionStrip = 0;
};

} // namespace morvex

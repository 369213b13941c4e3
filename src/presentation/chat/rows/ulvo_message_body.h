#pragma once

#include "async/task_scope.h"
#include "presentation/chat/rows/link_preview_state.h"
#include "presentation/chat/rows/message_text_layout.h"
#include "presentation/theme/ulvo_type.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QTimer;

namespace morvex {

class UlvoLinkPreview;
class SmileyClockHold;
struct UlvoMessageRowContext;

// The text of one message: links open in the browser, smiley tokens are drawn as smileys, and
// below the text a preview card for its first link. The text cannot be selected.
class UlvoMessageBody : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString text;
        qreal smileySize = 48;
        TextStyle style;
        bool outgoing = false;
        bool showLinkPreview = true;
        std::function<void(double growth, bool belowViewport)> onBlockResize;
        // The whole text when text is its clamped start: a "Show more" line under the text
        // opens it in the reader.
        std::optional<QString> fullText;
    };

    explicit UlvoMessageBody(const UlvoMessageRowContext *context, QWidget *parent = nullptr);
    ~UlvoMessageBody() override;

    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return inputs_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The width the body takes when it may be up to maxWidth wide (its longest line).
    int naturalWidth(int maxWidth) const;
    QSize sizeHint() const override;

    // The text part, for tests: the link under a point of the body.
    QString linkAt(const QPointF &pos) const;
    const MessageTextLayout &textLayout() const { return text_; }
    // Whether the text is drawn (a body that is exactly one link shows its card, or the
    // placeholder, in place of the text; with neither, the link itself).
    bool drawsText() const;
    // The "Show more" line of a clamped text (empty when the whole text is shown), and the
    // reader it opens on the whole text.
    QRectF showMoreRect() const;
    void openReader();

    // The body came near the screen with the list at rest: asks for its link's card once.
    void fetchPreviewWhenVisible();
    const LinkPreviewState &preview() const { return preview_; }
    UlvoLinkPreview *card() const { return card_; }
    // The placeholder card shows while the preview loads.
    bool showsPlaceholder() const { return preview_.loading() && !preview_.preview(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;

signals:
    // The body's height changed after it was laid out (a card arrived).
    void contentChanged();

private:
    void openUrl(const QString &link);
    void rebuildText();
    bool previewsAllowed() const;
    LinkPreviewState::Lookup cachedLookup() const;
    void primePreview();
    // While the placeholder shows: asks for the card once the body nears the screen.
    void armPreviewGate();
    QCoro::Task<void> fetchPreview(QString url);
    // data none: no card comes for url.
    void commitPreview(const QString &url, const std::optional<LinkPreviewData> &data);
    void applyPreview(const QString &url, const std::optional<LinkPreviewData> &data);
    void syncCard();
    void syncDrawnText();
    qreal textHeight(int width) const;
    qreal showMoreHeight() const;
    qreal cardHeight(int width) const;

    const UlvoMessageRowContext *context_;
    Inputs inputs_;
    LinkPreviewState preview_;
    UlvoLinkPreview *card_ = nullptr;
    QPointer<QObject> previewGate_;
    // An answer that arrived while the list scrolled, applied at the scroll's end.
    std::optional<QPair<QString, std::optional<LinkPreviewData>>> waiting_;
    QTimer *waitTimer_ = nullptr;
    TaskScope tasks_;
    bool linkOnly_ = false;
    QString drawnText_;
    mutable MessageTextLayout text_;
    SmileyClockHold *smileyHold_ = nullptr;
    QString pressedLink_;
    bool pressedShowMore_ = false;
};

} // namespace morvex

#pragma once

// The tray the composer shows in place of its field while files are staged: a cancel button,
// the first four files as thumbnails and a "+N" tile for the rest, one caption field for the
// whole set and a line that tells the keys. It reads the staged set and changes nothing itself.

#include "presentation/chat/attach/ulvo_attach_controller.h"

#include <QHash>
#include <QImage>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QHBoxLayout;
class QScrollArea;

namespace morvex {

enum class AttachThumbKind { Image, Video, File };
AttachThumbKind attachThumbKind(const QString &mime, const QString &path);

class AttachCaptionEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit AttachCaptionEdit(QWidget *parent = nullptr);
    std::function<void()> onSend;
    int wantedHeight() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// Decoded thumbnails by staged path, kept while the file stays in the tray.
using AttachThumbImages = QHash<QString, QImage>;

class UlvoAttachBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kThumb = 56;
    static constexpr int kMaxThumbs = 4;

    UlvoAttachBar(UlvoAttachController *controller, std::function<void()> onCancel,
                  std::function<void()> onSend, QWidget *parent = nullptr);

    AttachCaptionEdit *captionField() const { return caption_; }
    // The thumbnails shown and the overflow count (0: no "+N" tile).
    int thumbCount() const { return int(thumbs_.size()); }
    int overflowCount() const { return overflow_; }
    QList<QWidget *> thumbs() const { return thumbs_; }
    // Whether the thumbnail at index shows its picture yet (pictures are decoded on a worker).
    bool thumbHasImage(int index) const;
    void clickCancel();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();

    QPointer<UlvoAttachController> controller_;
    std::function<void()> onCancel_;
    std::function<void()> onSend_;
    QWidget *cancel_;
    QScrollArea *scroll_;
    QWidget *strip_;
    QHBoxLayout *stripLayout_;
    AttachCaptionEdit *caption_;
    QList<QWidget *> thumbs_;
    std::shared_ptr<AttachThumbImages> images_ = std::make_shared<AttachThumbImages>();
    int overflow_ = 0;
    bool focusAsked_ = false;
};

} // namespace morvex

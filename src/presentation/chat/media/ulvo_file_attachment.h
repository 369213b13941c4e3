#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace morvex {

// An attachment that is neither picture nor playable media: its name, extension and a download
// sign; a tap opens or saves it through onOpen. Without onOpen the chip is inert: it shows the
// name and opens nothing.
class UlvoFileAttachmentChip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 200;
    static constexpr int kMaxWidth = 320;
    static constexpr int kHeight = 60;

    UlvoFileAttachmentChip(const QString &url, const std::optional<QString> &mime,
                           std::function<void()> onOpen, bool outgoing, QWidget *parent = nullptr);

    static QString nameOf(const QString &url);
    static QString extensionOf(const QString &url, const std::optional<QString> &mime);

    bool inert() const { return !onOpen_; }
    QString name() const { return name_; }
    // The name as drawn: a peer's direction controls shown as marks.
    QString shownName() const;
    QString subtitle() const { return subtitle_; }
    // The width the chip takes when it may be up to maxWidth wide.
    int preferredWidth(int maxWidth) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QString name_;
    QString subtitle_;
    std::function<void()> onOpen_;
    bool outgoing_;
    bool pressed_ = false;
    bool hovered_ = false;
};

} // namespace morvex

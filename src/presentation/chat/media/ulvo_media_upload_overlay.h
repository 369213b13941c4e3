#pragma once

// The veil over an own media bubble whose message has not gone out yet, with the upload's
// progress ring. It never takes pointer events.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace morvex {

class UlvoSpinner;

enum class UploadRingMode { None, Determinate, Spinning };

// none: no veil (not pending, or no key). Determinate only strictly between 0 and 1: no entry
// yet, 0, or a finished upload whose message has not been sent spin.
UploadRingMode uploadRingMode(bool pending, const QString &uploadKey,
                              std::optional<double> progress);

class UlvoMediaUploadOverlay : public QWidget {
    Q_OBJECT
public:
    UlvoMediaUploadOverlay(const QString &uploadKey, bool pending, QWidget *parent = nullptr);

    void setPending(bool pending);
    const QString &uploadKey() const { return key_; }
    UploadRingMode mode() const { return mode_; }
    double fraction() const { return fraction_; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void refresh();

    QString key_;
    bool pending_;
    UploadRingMode mode_ = UploadRingMode::None;
    double fraction_ = 0;
    UlvoSpinner *spinner_;
};

} // namespace morvex

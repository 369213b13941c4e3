#pragma once

// VersionBadge: the small chip beside the contact list's title that shows "v" and the running
// version and checks for updates when tapped. It takes no space until the version is known.

#include "presentation/desktop_integration/version_badge_model.h"

#include <QWidget>

namespace morvex {

class VersionBadge final : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kFontSize = 10;
    static constexpr qreal kRadius = 6;
    static constexpr qreal kPadX = 6;
    static constexpr qreal kPadY = 1;

    // With the process's updater and scheduler.
    explicit VersionBadge(QWidget *parent = nullptr);
    VersionBadge(VersionBadgeDeps deps, QWidget *parent);

    // Puts a badge into an empty slot widget and keeps the slot's size equal to the badge's.
    static VersionBadge *plugInto(QWidget *slot,
                                  VersionBadgeDeps deps = VersionBadgeDeps::process());

    VersionBadgeModel &model() const { return *m_model; }
    QString label() const { return m_model->label(); }
    bool hovered() const { return m_hovered; }
    // Whether the chip is drawn highlighted (pointer over it and no check running).
    bool highlighted() const { return m_hovered && m_model->enabled(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void sizeChanged(QSize size);

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void changeEvent(QEvent *) override;

private:
    void onModelChanged();

    VersionBadgeModel *m_model;
    bool m_hovered = false;
    bool m_pressed = false;
    QSize m_lastSize;
};

} // namespace morvex

#pragma once

#include "presentation/settings/ulvo_settings_model.h"

#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace morvex {

// One tab of the navigation: the tab's glyph and short label.
class UlvoSettingsTabButton : public QWidget {
    Q_OBJECT
public:
    UlvoSettingsTabButton(UlvoSettingsTab tab, bool selected, std::function<void()> onTap,
                          QWidget *parent = nullptr);
    UlvoSettingsTab tab() const { return tab_; }
    bool selected() const { return selected_; }
    bool hovered() const { return hovered_; }
    void setSelected(bool selected);
    QString label() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    UlvoSettingsTab tab_;
    bool selected_;
    bool hovered_ = false;
    std::function<void()> onTap_;
};

// The options window's tabs in their groups, for the contact-list column of the settings view.
class UlvoSettingsNav : public QWidget {
    Q_OBJECT
public:
    UlvoSettingsNav(UlvoSettingsTab selected, std::function<void(UlvoSettingsTab)> onSelect,
                    bool isAdmin, QWidget *parent = nullptr);

    void setInputs(UlvoSettingsTab selected, bool isAdmin);
    void setOnSelect(std::function<void(UlvoSettingsTab)> onSelect);
    UlvoSettingsTab selected() const { return selected_; }
    bool isAdmin() const { return isAdmin_; }
    // The captions as shown (in capitals) and the buttons, in order.
    QStringList captions() const;
    QList<UlvoSettingsTabButton *> buttons() const;

protected:
    void changeEvent(QEvent *) override;

private:
    void rebuild();

    UlvoSettingsTab selected_;
    std::function<void(UlvoSettingsTab)> onSelect_;
    bool isAdmin_;
    QScrollArea *scroll_;
    QWidget *list_ = nullptr;
};

} // namespace morvex

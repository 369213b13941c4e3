#pragma once

#include "presentation/settings/ulvo_settings_content.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QScrollArea;

namespace morvex {

struct UlvoSettingsPaneInputs {
    UlvoSettingsTab tab = UlvoSettingsTab::connection;
    UlvoSettingsValues values;
    std::function<void(const UlvoSettingsValues &)> onChanged;
    std::function<void()> onCancel;
    std::function<void()> onSave;
    // Phones only: closes the open page without touching the draft. None: no back chevron.
    std::function<void()> onBack;
    bool compact = false;
    XmppAdminService *adminService = nullptr;
    QString domain;
    QString ownLocalPart;
    QSet<QString> onlineJids;
    bool showDemoChrome = false;
    std::function<void(bool)> onShowDemoChrome;
    std::function<void()> onFeedback;
    int inviteRequests = 0;
    QString defaultHost;
    UlvoAdminPageFactories adminPages;
    // Wraps the page area in the host that administration pages raise their toasts in; called
    // once, when the pane is built. None: the plain page area.
    std::function<QWidget *(QWidget *pageArea)> toastHost;
};

// A footer button of the options window: Cancel (plain, with a hover look) or OK (glossy).
class UlvoSettingsFooterButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { Cancel, Ok };
    UlvoSettingsFooterButton(Kind kind, QWidget *parent = nullptr);
    Kind kind() const { return kind_; }
    bool hovered() const { return hovered_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    void retranslate();

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    Kind kind_;
    bool hovered_ = false;
};

// The options window: title bar, the selected page with its title under a faint product word,
// and the Cancel / OK footer.
class UlvoSettingsPane : public QWidget {
    Q_OBJECT
public:
    explicit UlvoSettingsPane(UlvoSettingsPaneInputs inputs, QWidget *parent = nullptr);

    void setInputs(UlvoSettingsPaneInputs inputs);
    const UlvoSettingsPaneInputs &inputs() const { return in_; }

    // A phone pane: compact, or a window narrower than 768.
    bool phonePane() const;
    QMargins frameInsets() const;
    QMargins scrollInsets() const;
    qreal watermarkSize() const { return phonePane() ? 44 : 64; }
    QRect frameRect() const;

    UlvoSettingsTabContent *content() const { return content_; }
    QString pageTitle() const;
    QString titleBarText() const;
    QAbstractButton *backButton() const { return back_; }
    UlvoSettingsFooterButton *okButton() const { return ok_; }
    UlvoSettingsFooterButton *cancelButton() const { return cancel_; }
    QWidget *pageArea() const;
    QWidget *watermark() const;
    QScrollArea *scrollArea() const { return scroll_; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class TitleBar;
    class PageArea;
    class Watermark;
    UlvoSettingsContentInputs contentInputs() const;
    void place();
    void retranslate();

    UlvoSettingsPaneInputs in_;
    QWidget *frame_;
    TitleBar *titleBar_;
    QAbstractButton *back_;
    PageArea *pageArea_;
    QScrollArea *scroll_;
    QWidget *column_;
    class PageTitle;
    PageTitle *title_;
    UlvoSettingsTabContent *content_;
    Watermark *watermark_;
    UlvoSettingsFooterButton *cancel_;
    UlvoSettingsFooterButton *ok_;
    QWidget *footer_;
    bool lastPhone_ = false;
};

} // namespace morvex

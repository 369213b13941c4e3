#pragma once

#include "presentation/settings/settings_admin_pages.h"
#include "presentation/settings/ulvo_settings_controls.h"
#include "presentation/settings/ulvo_settings_model.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace morvex {

class AppLocalizations;
class XmppAdminService;

// What the page of the selected tab is built from.
struct UlvoSettingsContentInputs {
    UlvoSettingsTab tab = UlvoSettingsTab::connection;
    UlvoSettingsValues values;
    std::function<void(const UlvoSettingsValues &)> onChanged;
    // Set only for server administrators.
    XmppAdminService *adminService = nullptr;
    QString domain;
    QString ownLocalPart;
    QSet<QString> onlineJids;
    bool showDemoChrome = false;
    std::function<void(bool)> onShowDemoChrome;
    std::function<void()> onFeedback;
    int inviteRequests = 0;
    // The host the connection page's restore goes back to.
    QString defaultHost;
    // The administration pages; an empty one leaves its tab on a placeholder.
    UlvoAdminPageFactories adminPages;
};

// The option lists of the pages' selects, in the language of texts.
namespace settings_options {
QList<SettingsOption> theme(const AppLocalizations &t);
QList<SettingsOption> language(const AppLocalizations &t);
QList<SettingsOption> autoDownload(const AppLocalizations &t);
QList<SettingsOption> lastSeen(const AppLocalizations &t);
QList<SettingsOption> history(const AppLocalizations &t);
QList<SettingsOption> proxy(const AppLocalizations &t);
} // namespace settings_options

// The page of the options window for the selected tab. Edits go up through onChanged as a new
// record; the owner sets the new record back, and the page updates its controls in place, so a
// text being typed keeps its caret.
class UlvoSettingsTabContent : public QWidget {
    Q_OBJECT
public:
    explicit UlvoSettingsTabContent(UlvoSettingsContentInputs inputs, QWidget *parent = nullptr);
    ~UlvoSettingsTabContent() override;

    void setInputs(UlvoSettingsContentInputs inputs);
    const UlvoSettingsContentInputs &inputs() const { return in_; }
    // Applies edit to the values and reports the result.
    void patch(const std::function<UlvoSettingsValues(const UlvoSettingsValues &)> &edit);
    // The page now shown (an administration page: the factory's widget, or the hint).
    QWidget *page() const { return page_; }
    // Whether the current page is faded whole.
    static bool wholePageFaded(UlvoSettingsTab tab);

protected:
    void changeEvent(QEvent *) override;

private:
    using Sync = std::function<void(const UlvoSettingsContentInputs &)>;
    struct Builder;
    friend struct Builder;

    void rebuild();
    QWidget *buildPage(UlvoSettingsTab tab);
    QWidget *adminPanel(const std::function<QWidget *(QWidget *)> &factory);

    UlvoSettingsContentInputs in_;
    QVBoxLayout *layout_;
    QPointer<QWidget> page_;
    std::vector<Sync> syncs_;
    bool built_ = false;
    UlvoSettingsTab builtTab_ = UlvoSettingsTab::connection;
    bool builtWithService_ = false;
};

} // namespace morvex

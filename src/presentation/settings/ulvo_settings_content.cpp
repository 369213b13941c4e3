/*
 * Turns the selected tab into a column of labelled controls and keeps those controls in step with
 * the record the owner holds. Building a page leaves behind a list of small functions, each
 * holding a raw pointer to a control on that page. While the tab and the presence of an admin
 * service stay the same, new inputs run through that list; otherwise the page is dropped and built
 * afresh, list included. A click or keystroke goes the other way: it becomes a one-field patch
 * applied to the current values and handed to the owner. Nothing is stored here until the owner
 * passes the result back.
 */
#include "presentation/settings/ulvo_settings_content.h"

#include "presentation/i18n/app_localizations.h"
#include "presentation/settings/ulvo_settings_choice_controls.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QCoreApplication>
#include <QEvent>
#include <QVBoxLayout>

namespace morvex {

namespace settings_options {

// The first string of a pair is the value kept in the record and compared on selection, the second
// the label shown. Translating the first would break the match with stored settings.
QList<SettingsOption> theme(const AppLocalizations &t)
{
    return {{QStringLiteral("light"), t.settingsThemeLight()},
            {QStringLiteral("dark"), t.settingsThemeDark()},
            {QStringLiteral("system"), t.settingsMatchSystem()}};
}

QList<SettingsOption> language(const AppLocalizations &t)
{
    return {{QStringLiteral("system"), t.settingsMatchSystem()},
            {QStringLiteral("en"), t.settingsLanguageEnglish()},
            {QStringLiteral("ru"), t.settingsLanguageRussian()},
            {QStringLiteral("uk"), t.settingsLanguageUkrainian()}};
}

QList<SettingsOption> autoDownload(const AppLocalizations &t)
{
    return {{QStringLiteral("never"), t.settingsNever()},
            {QStringLiteral("wifi"), t.settingsWifiOnly()},
            {QStringLiteral("always"), t.settingsAlways()}};
}

QList<SettingsOption> lastSeen(const AppLocalizations &t)
{
    return {{QStringLiteral("everyone"), t.settingsEveryone()},
            {QStringLiteral("contacts"), t.settingsContactsOnly()},
            {QStringLiteral("nobody"), t.settingsNobody()}};
}

// The value is text, since "forever" stands beside "365", "90" and "30"; code that turns it into a
// number has to handle "forever" first.
QList<SettingsOption> history(const AppLocalizations &t)
{
    return {{QStringLiteral("forever"), t.settingsForever()},
            {QStringLiteral("365"), t.settingsOneYear()},
            {QStringLiteral("90"), t.settings90Days()},
            {QStringLiteral("30"), t.settings30Days()}};
}

QList<SettingsOption> proxy(const AppLocalizations &t)
{
    return {{QStringLiteral("none"), t.settingsProxyNone()},
            {QStringLiteral("http"), t.settingsProxyHttp()},
            {QStringLiteral("socks5"), t.settingsProxySocks5()}};
}

} // namespace settings_options

namespace {

using Values = UlvoSettingsValues;
using Patch = UlvoSettingsPatch;
using Inputs = UlvoSettingsContentInputs;

// The widget starts without a parent and belongs to whoever puts it into a layout or another
// widget; addWidget gives the children to it in turn. Margins and spacing are zero because the
// controls bring their own gaps, such as the 10 below a field or the 12 below the radios. Adding
// spacing here would widen those.
QWidget *column(const QList<QWidget *> &children)
{
    auto *w = new QWidget;
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    for (QWidget *c : children)
        col->addWidget(c);
    return w;
}

// The version the application reports, else the one it was built as; "…" without either.
QString versionText()
{
    QString v = QCoreApplication::applicationVersion();
#ifdef MORVEX_VERSION
    if (v.isEmpty())
        v = QStringLiteral(MORVEX_VERSION);
#endif
    // The "v" is added here, so "1.4" becomes "v1.4" and an unknown version reads "v…".
    return QStringLiteral("v") + (v.isEmpty() ? QStringLiteral("…") : v);
}

} // namespace

// Builds one page: every control reports through patch with a copy of its own field, and
// registers how it follows new values.
struct UlvoSettingsTabContent::Builder {
    // A Builder is a local of buildPage and is gone once the page stands. Callbacks and syncs
    // therefore capture the host, or a control, by pointer; capturing this would leave them with a
    // dead Builder.
    UlvoSettingsTabContent *host;
    const AppLocalizations &t;

    // Gives the values at build time for a control's first state; later changes reach it through
    // its sync.
    const Values &v() const { return host->in_.values; }
    // Syncs may hold bare control pointers because rebuild empties the list before it lets the old
    // page go.
    void sync(Sync s) { host->syncs_.push_back(std::move(s)); }
    // The patch is copied into the edit, which runs on the values held at the moment of the click.
    // Starting from the values at build time would undo settings changed since then.
    static void set(UlvoSettingsTabContent *h, Patch p)
    {
        h->patch([p](const Values &old) { return old.copyWith(p); });
    }

    // The first member pointer is where the state is read, the second where a click is written, so
    // both must name the same setting. A mismatched pair of the same types, say soundNotifs with
    // desktopNotifs, would still compile.
    UlvoSettingsCheck *check(const QString &label, bool Values::*field,
                             std::optional<bool> Patch::*patchField, bool enabled = true)
    {
        auto *c = new UlvoSettingsCheck(label, v().*field, [h = host, patchField](bool on) {
            Patch p;
            p.*patchField = on;
            set(h, p);
        }, enabled);
        // This follows the value alone; a check whose enabled state can change needs a second
        // sync, as the proxy login check has.
        sync([c, field](const Inputs &in) { c->setValue(in.values.*field); });
        return c;
    }

    // Works as check does, for text values. The option labels are fixed at build time, which is
    // enough because a language change rebuilds the page.
    UlvoSettingsSelect *select(QString Values::*field, std::optional<QString> Patch::*patchField,
                               const QList<SettingsOption> &options, bool enabled = true)
    {
        auto *s = new UlvoSettingsSelect(v().*field, options, [h = host, patchField](const QString &x) {
            Patch p;
            p.*patchField = x;
            set(h, p);
        }, enabled, 280);
        sync([s, field](const Inputs &in) { s->setValue(in.values.*field); });
        return s;
    }

    // Takes a test on the values instead of a plain bool, since a field may open or close while
    // its page stays up. The test runs once for the first state and again in each sync.
    UlvoSettingsTextInput *input(QString Values::*field, std::optional<QString> Patch::*patchField,
                                 qreal width, std::function<bool(const Values &)> enabled,
                                 bool obscure = false)
    {
        auto *e = new UlvoSettingsTextInput(v().*field, [h = host, patchField](const QString &x) {
            Patch p;
            p.*patchField = x;
            set(h, p);
        }, enabled(v()), obscure, width);
        sync([e, field, enabled](const Inputs &in) {
            e->setInputEnabled(enabled(in.values));
            e->setValue(in.values.*field);
        });
        return e;
    }

    // Stands in for a condition where input needs one but the field has none.
    static bool always(const Values &) { return true; }
    // This and credentials take their answer from connectionEnabledStates, so the boxes and the
    // controls inside them follow one rule.
    static bool manual(const Values &x) { return connectionEnabledStates(x).server; }
    static bool credentials(const Values &x) { return connectionEnabledStates(x).credentials; }

    QWidget *field(const QString &label, QWidget *child)
    {
        return new UlvoSettingsField(label, child);
    }
    QWidget *hint(const QString &text) { return new UlvoSettingsHint(text); }

    QWidget *general()
    {
        return column({field(t.settingsResourceName(),
                             input(&Values::resource, &Patch::resource, 280, always)),
                       check(t.settingsLaunchAtLogin(), &Values::launchAtLogin,
                             &Patch::launchAtLogin),
                       hint(t.settingsResourceHint())});
    }

    QWidget *appearance()
    {
        // The theme field alone goes through settingsInert. The tab is absent from wholePageFaded,
        // which leaves the language select outside any such wrapper.
        return column(
            {settingsInert(field(t.settingsTheme(), select(&Values::themePref, &Patch::themePref,
                                                           settings_options::theme(t)))),
             field(t.settingsLanguage(), select(&Values::languagePref, &Patch::languagePref,
                                                settings_options::language(t))),
             hint(t.settingsAppearanceHint())});
    }

    QWidget *notifications()
    {
        return column({check(t.settingsDesktopNotifs(), &Values::desktopNotifs,
                             &Patch::desktopNotifs),
                       check(t.settingsSoundNotifs(), &Values::soundNotifs, &Patch::soundNotifs),
                       hint(t.settingsNotificationsHint())});
    }

    QWidget *messages()
    {
        return column({check(t.settingsPreviewLinks(), &Values::previewLinks,
                             &Patch::previewLinks),
                       field(t.settingsAutoDownload(),
                             select(&Values::autoDownloadMedia, &Patch::autoDownloadMedia,
                                    settings_options::autoDownload(t)))});
    }

    QWidget *privacy()
    {
        return column({field(t.settingsLastSeen(), select(&Values::lastSeen, &Patch::lastSeen,
                                                          settings_options::lastSeen(t))),
                       check(t.settingsReadReceipts(), &Values::readReceipts,
                             &Patch::readReceipts)});
    }

    QWidget *encryption()
    {
        return column({check(t.settingsEncryptDefault(), &Values::encryptDefault,
                             &Patch::encryptDefault),
                       hint(t.settingsEncryptionHint()),
                       new UlvoSettingsLink(t.settingsRecoveryCode(), {})});
    }

    QWidget *history()
    {
        return column({field(t.settingsKeepHistory(),
                             select(&Values::historyDays, &Patch::historyDays,
                                    settings_options::history(t))),
                       hint(t.settingsHistoryHint())});
    }

    // A radio is selected when its option equals connectionMode: with "manual" stored, the
    // "manual" radio is on and the "auto" one off. A mode that matches neither selects neither.
    UlvoSettingsRadio *radio(const QString &label, const QString &option)
    {
        auto *r = new UlvoSettingsRadio(label, v().connectionMode, option, [h = host](const QString &x) {
            set(h, Patch {.connectionMode = x});
        });
        // Both radios get the same group value, so one switches off in the same pass that switches
        // the other on.
        sync([r](const Inputs &in) { r->setGroupValue(in.values.connectionMode); });
        return r;
    }

    QWidget *connection()
    {
        auto *radios = new UlvoSettingsRadioRow(
            {radio(t.settingsAutoConnection(), QStringLiteral("auto")),
             radio(t.settingsManual(), QStringLiteral("manual"))});

        // The enabled state is set at two levels: the box for its frame and opacity, and each
        // input for itself through manual. The box has its own sync because the inputs' syncs do
        // not reach it.
        auto *server = new UlvoSettingsGroupBox(
            t.settingsServerBox(),
            column({new UlvoSettingsRow(
                        {field(t.settingsHost(), input(&Values::host, &Patch::host, 200, manual)),
                         field(t.settingsPort(), input(&Values::port, &Patch::port, 200, manual))}),
                    field(t.settingsWsUrl(), input(&Values::wsUrl, &Patch::wsUrl, 360, manual))}),
            manual(v()));
        sync([server](const Inputs &in) { server->setBoxEnabled(manual(in.values)); });

        // The sync made inside select carries the value only, so the enabled state is given at
        // build time and then followed by the extra sync below.
        auto *proxyType =
            select(&Values::proxyType, &Patch::proxyType, settings_options::proxy(t), manual(v()));
        sync([proxyType](const Inputs &in) { proxyType->setSelectEnabled(manual(in.values)); });
        auto *auth = check(t.settingsProxyAuth(), &Values::proxyAuth, &Patch::proxyAuth,
                           manual(v()));
        sync([auth](const Inputs &in) { auth->setCheckEnabled(manual(in.values)); });
        // User name and password use the narrower credentials test, while the rest of the box
        // follows manual. They can therefore be closed inside an open box. The last argument of
        // the password input hides its text.
        auto *proxy = new UlvoSettingsGroupBox(
            t.settingsProxyBox(),
            column({field(t.settingsProxyType(), proxyType),
                    new UlvoSettingsRow({field(t.settingsHost(), input(&Values::proxyHost,
                                                                       &Patch::proxyHost, 200,
                                                                       manual)),
                                         field(t.settingsPort(), input(&Values::proxyPort,
                                                                       &Patch::proxyPort, 200,
                                                                       manual))}),
                    auth,
                    new UlvoSettingsRow(
                        {field(t.settingsUserName(),
                               input(&Values::proxyUser, &Patch::proxyUser, 200, credentials)),
                         field(t.settingsPassword(), input(&Values::proxyPass, &Patch::proxyPass,
                                                           200, credentials, true))})}),
            manual(v()));
        sync([proxy](const Inputs &in) { proxy->setBoxEnabled(manual(in.values)); });

        UlvoSettingsTabContent *h = host;
        auto *restore = new UlvoSettingsLink(t.settingsRestoreDefaults(), [h] {
            // Read at click time, so a default host that arrived after the page was built is the
            // one used. The copy lets the edit stand on its own.
            const QString defaultHost = h->in_.defaultHost;
            h->patch([defaultHost](const Values &old) {
                return old.restoreConnectionDefaults(defaultHost);
            });
        });
        return column({radios, server, proxy, restore});
    }

    QWidget *updates()
    {
        // The check is wrapped for display, yet its sync still points at the check itself and
        // keeps it up to date.
        QList<QWidget *> items {settingsInert(check(t.settingsCheckUpdates(),
                                                    &Values::checkUpdates, &Patch::checkUpdates)),
                                hint(t.settingsUpdatesHint())};
        // Used as a display: it has no callback and is disabled, so the text can be read but not
        // edited.
        auto *version = new UlvoSettingsTextInput(versionText(), {}, false, false, 280);
        // Ignores the inputs and asks for the version again, so one set after the page was built
        // appears at the next update.
        sync([version](const Inputs &) { version->setValue(versionText()); });
        items << field(t.settingsCurrentVersion(), version);
        // Decided while building. The items below exist or not for the life of this page, whereas
        // the domain in the last hint is followed by a sync.
        if (showFeedbackEntry(host->in_.ownLocalPart)) {
            UlvoSettingsTabContent *h = host;
            items << new UlvoSettingsLink(t.settingsSendFeedback(), [h] {
                if (h->in_.onFeedback) {
                    // The function is copied before the call because it may lead the owner to
                    // setInputs, which replaces in_ and would destroy the stored function while it
                    // runs.
                    auto cb = h->in_.onFeedback;
                    cb();
                }
            });
            // The column has no spacing, so the gap above the guide has to be a widget.
            auto *gap = new QWidget;
            gap->setFixedHeight(8);
            items << gap;
            auto *guide = new UlvoFeedbackGuide(t.settingsFeedbackSteps(),
                                                t.settingsFeedbackFootnote());
            guide->setMaximumWidth(UlvoFeedbackGuide::maxCardWidth); // at the left edge
            items << guide;
            auto *target = new UlvoSettingsHint(t.settingsOpensChatWith() +
                                                QStringLiteral("feedback@") + host->in_.domain +
                                                QStringLiteral("."));
            // t is a reference, so &t is the address of the texts object and not of the Builder's
            // member; it stays usable after the Builder is gone.
            sync([target, texts = &t](const Inputs &in) {
                target->setText(texts->settingsOpensChatWith() + QStringLiteral("feedback@") +
                                in.domain + QStringLiteral("."));
            });
            items << target;
        }
        return column(items);
    }

    QWidget *advanced()
    {
        UlvoSettingsTabContent *h = host;
        // The demo switch lives in the inputs and not in the values record, so it cannot use check
        // and patch. It reports through its own callback and has its own sync.
        auto *demo = new UlvoSettingsCheck(t.settingsShowDemo(), host->in_.showDemoChrome,
                                           [h](bool on) {
                                               if (h->in_.onShowDemoChrome) {
                                                   auto cb = h->in_.onShowDemoChrome;
                                                   cb(on);
                                               }
                                           });
        sync([demo](const Inputs &in) { demo->setValue(in.showDemoChrome); });
        const auto noopBool = [](bool) {};
        return column({demo, hint(t.settingsShowDemoHint()),
                       new UlvoSettingsCheck(t.settingsDebugLogging(), false, noopBool, false),
                       new UlvoSettingsCheck(t.settingsVerboseTrace(), false, noopBool, false),
                       hint(t.settingsDeveloperHint())});
    }
};

UlvoSettingsTabContent::UlvoSettingsTabContent(UlvoSettingsContentInputs inputs, QWidget *parent)
    : QWidget(parent), in_(std::move(inputs)), layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // Must come last: building reads in_ and adds to layout_.
    rebuild();
}

UlvoSettingsTabContent::~UlvoSettingsTabContent()
{
    // The controls are deleted later, by the QWidget base. Dropping the syncs first means none is
    // left pointing at a deleted control.
    syncs_.clear();
}

// rebuild asks this to decide whether to wrap the page. A tab not listed here is left unwrapped,
// and its page must wrap single controls itself, as appearance and updates do.
bool UlvoSettingsTabContent::wholePageFaded(UlvoSettingsTab tab)
{
    switch (tab) {
    case UlvoSettingsTab::general:
    case UlvoSettingsTab::notifications:
    case UlvoSettingsTab::messages:
    case UlvoSettingsTab::privacy:
    case UlvoSettingsTab::encryption:
    case UlvoSettingsTab::history:
    case UlvoSettingsTab::connection:
        return true;
    default:
        return false;
    }
}

void UlvoSettingsTabContent::setInputs(UlvoSettingsContentInputs inputs)
{
    in_ = std::move(inputs);
    // Presence alone counts. Going from no service to one on the same tab rebuilds, replacing the
    // hint with the real page; swapping one service for another does not.
    const bool service = in_.adminService != nullptr;
    if (!built_ || in_.tab != builtTab_ || service != builtWithService_) {
        rebuild();
        return;
    }
    // A sync must not lead back into rebuild, which would empty the list while it is being walked.
    for (const Sync &s : syncs_)
        s(in_);
}

// Leaves in_ untouched, so the controls and the record agree again once the owner calls setInputs.
// Without a callback the edit is not even run.
void UlvoSettingsTabContent::patch(
    const std::function<UlvoSettingsValues(const UlvoSettingsValues &)> &edit)
{
    if (!in_.onChanged)
        return;
    // Copied because the owner may call setInputs from inside, replacing the stored callback
    // during its own call. The edited record is a separate value and survives that too.
    auto cb = in_.onChanged;
    cb(edit(in_.values));
}

void UlvoSettingsTabContent::rebuild()
{
    // Has to precede buildPage, which fills the list again, and the removal of the page whose
    // controls the old entries point to.
    syncs_.clear();
    if (page_) {
        // Out of the tree at once, deleted later: this may run inside one of its controls.
        layout_->removeWidget(page_);
        page_->hide();
        page_->setParent(nullptr);
        page_->deleteLater();
    }
    // These three record what the page was built for; setInputs compares new inputs with them.
    built_ = true;
    builtTab_ = in_.tab;
    builtWithService_ = in_.adminService != nullptr;
    QWidget *page = buildPage(in_.tab);
    if (wholePageFaded(in_.tab))
        page = settingsInert(page);
    // Keeps the outermost widget, wrapper included, so that the next rebuild removes the whole of
    // it.
    page_ = page;
    layout_->addWidget(page);
    // A child added to a parent already on screen is not visible at once, so it is shown
    // explicitly.
    page->show();
}

// The service is checked before the factory, so without one the tab says it is unavailable even if
// a page exists. No sync is registered here: while the tab and the presence of the service stay
// the same, setInputs leaves the page and its state alone.
QWidget *UlvoSettingsTabContent::adminPanel(const std::function<QWidget *(QWidget *)> &factory)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    if (!in_.adminService)
        return column({new UlvoSettingsHint(t.settingsAdminUnavailable())});
    if (!factory)
        return column({new UlvoSettingsHint(t.settingsAdminPagePending())});
    auto *holder = new QWidget(this);
    auto *col = new QVBoxLayout(holder);
    col->setContentsMargins(0, 0, 0, 0);
    // A factory may return null; the holder then stays empty.
    if (QWidget *page = factory(holder))
        col->addWidget(page);
    return holder;
}

QWidget *UlvoSettingsTabContent::buildPage(UlvoSettingsTab tab)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    Builder b {this, t};
    // There is no default, so a compiler that checks switches over enums can point out a tab added
    // without a page. The empty column at the end covers a value outside the enum.
    switch (tab) {
    case UlvoSettingsTab::general:
        return b.general();
    case UlvoSettingsTab::appearance:
        return b.appearance();
    case UlvoSettingsTab::notifications:
        return b.notifications();
    case UlvoSettingsTab::messages:
        return b.messages();
    case UlvoSettingsTab::privacy:
        return b.privacy();
    case UlvoSettingsTab::encryption:
        return b.encryption();
    case UlvoSettingsTab::history:
        return b.history();
    case UlvoSettingsTab::connection:
        return b.connection();
    case UlvoSettingsTab::updates:
        return b.updates();
    case UlvoSettingsTab::advanced:
        return b.advanced();
    case UlvoSettingsTab::adminUsers:
        return adminPanel(in_.adminPages.users);
    case UlvoSettingsTab::adminOnline:
        return adminPanel(in_.adminPages.online);
    case UlvoSettingsTab::adminServer:
        return adminPanel(in_.adminPages.server);
    case UlvoSettingsTab::adminHost:
        // Goes past adminPanel, so the placeholder appears with or without a service.
        return column({new UlvoSettingsHint(t.settingsHostPlaceholder())});
    }
    return column({});
}

// Labels are fixed when a page is built and the syncs carry values, not texts, so a new language
// needs a full rebuild. Settings reported and set back before it return from in_.
void UlvoSettingsTabContent::changeEvent(QEvent *e)
{
    // The administration pages follow the language themselves and keep their state.
    if (e->type() == QEvent::LanguageChange && built_ && !isAdminSettingsTab(in_.tab))
        rebuild();
    QWidget::changeEvent(e);
}

} // namespace morvex

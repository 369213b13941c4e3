#include "presentation/widgets/ulvo_shell_view.h"

#include "presentation/i18n/app_localizations.h"

namespace morvex {

const QList<UlvoShellView> &allShellViews()
{
    static const QList<UlvoShellView> views {
        UlvoShellView::messages,  UlvoShellView::rooms,    UlvoShellView::mail,
        UlvoShellView::notes,     UlvoShellView::calendar, UlvoShellView::reminders,
        UlvoShellView::agentmail, UlvoShellView::search,   UlvoShellView::contacts,
        UlvoShellView::settings,
    };
    return views;
}

std::optional<WorkspaceKind> workspaceKind(UlvoShellView view)
{
    switch (view) {
    case UlvoShellView::mail:
        return WorkspaceKind::mail;
    case UlvoShellView::notes:
        return WorkspaceKind::notes;
    case UlvoShellView::calendar:
        return WorkspaceKind::calendar;
    case UlvoShellView::reminders:
        return WorkspaceKind::reminders;
    case UlvoShellView::agentmail:
        return WorkspaceKind::agentmail;
    case UlvoShellView::contacts:
        return WorkspaceKind::contacts;
    case UlvoShellView::rooms:
        return WorkspaceKind::rooms;
    case UlvoShellView::messages:
    case UlvoShellView::search:
    case UlvoShellView::settings:
        break;
    }
    return std::nullopt;
}

bool isWorkspace(UlvoShellView view)
{
    return workspaceKind(view).has_value();
}

bool isDemoChrome(UlvoShellView view)
{
    return isWorkspace(view) || view == UlvoShellView::search;
}

UlvoShellView shellViewFor(WorkspaceKind kind)
{
    switch (kind) {
    case WorkspaceKind::mail:
        return UlvoShellView::mail;
    case WorkspaceKind::notes:
        return UlvoShellView::notes;
    case WorkspaceKind::calendar:
        return UlvoShellView::calendar;
    case WorkspaceKind::reminders:
        return UlvoShellView::reminders;
    case WorkspaceKind::agentmail:
        return UlvoShellView::agentmail;
    case WorkspaceKind::contacts:
        return UlvoShellView::contacts;
    case WorkspaceKind::rooms:
        return UlvoShellView::rooms;
    }
    return UlvoShellView::messages;
}

QString shellViewName(UlvoShellView view)
{
    switch (view) {
    case UlvoShellView::messages:
        return QStringLiteral("messages");
    case UlvoShellView::rooms:
        return QStringLiteral("rooms");
    case UlvoShellView::mail:
        return QStringLiteral("mail");
    case UlvoShellView::notes:
        return QStringLiteral("notes");
    case UlvoShellView::calendar:
        return QStringLiteral("calendar");
    case UlvoShellView::reminders:
        return QStringLiteral("reminders");
    case UlvoShellView::agentmail:
        return QStringLiteral("agentmail");
    case UlvoShellView::search:
        return QStringLiteral("search");
    case UlvoShellView::contacts:
        return QStringLiteral("contacts");
    case UlvoShellView::settings:
        return QStringLiteral("settings");
    }
    return {};
}

std::optional<UlvoShellView> shellViewNamed(const QString &name)
{
    for (const UlvoShellView v : allShellViews()) {
        if (shellViewName(v) == name)
            return v;
    }
    return std::nullopt;
}

QString railLabel(const AppLocalizations &t, UlvoShellView view)
{
    switch (view) {
    case UlvoShellView::messages:
        return t.shell_viewMessages();
    case UlvoShellView::rooms:
        return t.shell_viewRooms();
    case UlvoShellView::mail:
        return t.shell_viewMail();
    case UlvoShellView::notes:
        return t.shell_viewNotes();
    case UlvoShellView::calendar:
        return t.shell_viewCalendar();
    case UlvoShellView::reminders:
        return t.shell_viewReminders();
    case UlvoShellView::agentmail:
        return t.shell_viewAgentmail();
    case UlvoShellView::search:
        return t.shell_viewSearch();
    case UlvoShellView::contacts:
        return t.shell_viewContacts();
    case UlvoShellView::settings:
        return t.shell_viewSettings();
    }
    return {};
}

QString railIcon(UlvoShellView view)
{
    switch (view) {
    case UlvoShellView::messages:
        return QStringLiteral("message-square");
    case UlvoShellView::rooms:
        return QStringLiteral("hash");
    case UlvoShellView::mail:
        return QStringLiteral("mail");
    case UlvoShellView::notes:
        return QStringLiteral("file-text");
    case UlvoShellView::calendar:
        return QStringLiteral("calendar");
    case UlvoShellView::reminders:
        return QStringLiteral("bell");
    case UlvoShellView::agentmail:
        return QStringLiteral("bot");
    case UlvoShellView::search:
        return QStringLiteral("search");
    case UlvoShellView::contacts:
        return QStringLiteral("users");
    case UlvoShellView::settings:
        return QStringLiteral("settings");
    }
    return {};
}

} // namespace morvex

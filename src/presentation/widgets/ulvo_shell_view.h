#pragma once

#include "domain/workspace/workspace_records.h"

#include <QList>
#include <QString>

#include <optional>

namespace morvex {

class AppLocalizations;

// The ten views of the signed-in window, in declaration order.
enum class UlvoShellView {
    messages,
    rooms,
    mail,
    notes,
    calendar,
    reminders,
    agentmail,
    search,
    contacts,
    settings,
};

const QList<UlvoShellView> &allShellViews();

// The workspace section of the same name; none for messages, search and settings.
std::optional<WorkspaceKind> workspaceKind(UlvoShellView view);
bool isWorkspace(UlvoShellView view);
// Shown only while the demo-chrome switch is on: every workspace view and search.
bool isDemoChrome(UlvoShellView view);
UlvoShellView shellViewFor(WorkspaceKind kind);

// The view's name as the palette spells it ("messages", "agentmail", ...).
QString shellViewName(UlvoShellView view);
std::optional<UlvoShellView> shellViewNamed(const QString &name);

// The view's label (also its rail tooltip) and its line icon.
QString railLabel(const AppLocalizations &texts, UlvoShellView view);
QString railIcon(UlvoShellView view);

} // namespace morvex

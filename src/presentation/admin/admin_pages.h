#pragma once

// The administration pages for the settings' administration tabs.

#include "presentation/settings/settings_admin_pages.h"

#include <QPointer>
#include <QString>

namespace morvex {

class Scheduler;
class UlvoAdminFeed;
class XmppAdminService;

struct UlvoAdminPageInputs {
    // The account's administration client, given only while the administrator check said yes.
    // It must outlive the pages; without it every factory stays empty.
    XmppAdminService *service = nullptr;
    QString domain; // the text after the last "@" of the account's bare JID
    QString ownLocalPart; // the text before its first "@"
    // The online JIDs and the palette's invite requests, owned by the main window; may be null.
    QPointer<UlvoAdminFeed> feed;
    // The main window's clock; the system's when null.
    Scheduler *scheduler = nullptr;
};

// The pages bring no toast host: they raise their toasts on the one around the options pane's
// page area (the main window makes it, see the pane's toastHost).
UlvoAdminPageFactories makeUlvoAdminPageFactories(const UlvoAdminPageInputs &inputs);

} // namespace morvex

#include "presentation/admin/admin_pages.h"

#include "presentation/admin/admin_feed.h"
#include "presentation/admin/admin_online_content.h"
#include "presentation/admin/admin_users_content.h"

namespace morvex {

UlvoAdminPageFactories makeUlvoAdminPageFactories(const UlvoAdminPageInputs &inputs)
{
    UlvoAdminPageFactories f;
    if (!inputs.service)
        return f;
    XmppAdminService *service = inputs.service;
    // Toasts go to the host around the options pane's page area, which stays in view however
    // far a long page scrolls.
    f.users = [inputs](QWidget *parent) -> QWidget * {
        auto *page = new UlvoAdminUsersContent(inputs.service, inputs.domain, inputs.ownLocalPart,
                                               inputs.feed.data());
        page->setParent(parent);
        return page;
    };
    f.online = [service](QWidget *parent) -> QWidget * {
        auto *page = new UlvoAdminOnlineContent(service);
        page->setParent(parent);
        return page;
    };
    f.server = [service](QWidget *parent) -> QWidget * {
        auto *page = new UlvoAdminServerContent(service);
        page->setParent(parent);
        return page;
    };
    return f;
}

} // namespace morvex

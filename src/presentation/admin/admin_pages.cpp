#include "presentation/admin/admin_pages.h"

#include "presentation/admin/admin_controls.h"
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
    Scheduler *scheduler = inputs.scheduler;
    f.users = [inputs](QWidget *parent) -> QWidget * {
        auto *page = new UlvoAdminUsersContent(inputs.service, inputs.domain, inputs.ownLocalPart,
                                               inputs.feed.data());
        return new UlvoAdminToastHost(page, inputs.scheduler, parent);
    };
    f.online = [service, scheduler](QWidget *parent) -> QWidget * {
        return new UlvoAdminToastHost(new UlvoAdminOnlineContent(service), scheduler, parent);
    };
    f.server = [service, scheduler](QWidget *parent) -> QWidget * {
        return new UlvoAdminToastHost(new UlvoAdminServerContent(service), scheduler, parent);
    };
    return f;
}

} // namespace morvex

#include "presentation/settings/admin_error_text.h"

#include "data/network/features/xmpp_admin_service.h"
#include "presentation/i18n/app_localizations.h"

namespace morvex {

QString adminErrorText(const AdminException &error, const AppLocalizations &texts)
{
    switch (error.kind()) {
    case AdminException::Kind::UnsendablePassword:
        return texts.adminUnsendablePassword();
    case AdminException::Kind::UnsendableAddress:
        return texts.adminUnsendableAddress();
    case AdminException::Kind::UnsendableText:
        return texts.adminUnsendableText();
    case AdminException::Kind::Failed:
        break;
    }
    return error.message();
}

} // namespace morvex

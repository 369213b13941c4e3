#pragma once

#include <QString>

namespace morvex {

class AdminException;
class AppLocalizations;

// What an administration page shows for a failed command: the service's message as it stands
// (English, or the server's own words), except for a request refused before sending because a
// text in it cannot travel, which is said in the user's language.
QString adminErrorText(const AdminException &error, const AppLocalizations &texts);

} // namespace morvex

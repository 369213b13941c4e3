#pragma once

#include <QStringList>
#include <QUrl>

#include <chrono>

namespace morvex {

// Where invitations come from: the operator's site (set when the program is built).
struct InviteSettings {
    // The site's two host names, lower case: its domain and the same under "www.".
    QStringList siteHosts;
    // Scheme and authority of the registration endpoint; must be https.
    QUrl registrationBase;
    // Limit for the whole registration answer.
    std::chrono::milliseconds registrationLimit {20000};

    static InviteSettings defaults();
    QUrl registrationUrl() const;
};

} // namespace morvex

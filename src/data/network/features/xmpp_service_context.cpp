/*
 * Finds one element among the direct children of another, in their order; deeper descendants are
 * not searched, and nullopt means that no child matched.
 */
#include "data/network/features/xmpp_service_context.h"

namespace morvex {

std::optional<xmpp::XmlElement> childElement(const xmpp::XmlElement &parent, const QString &name,
                                             const std::optional<QString> &ns)
{
    for (const xmpp::XmlElement &child : parent.childElements()) {
        if (child.name() != name)
            continue;
        if (ns && (child.namespaceUri().isEmpty() || child.namespaceUri() != *ns))
            continue;
        return child;
    }
    return std::nullopt;
}

} // namespace morvex

#pragma once

#include <QString>

#include <optional>

namespace morvex::xmpp {

// An XMPP address after preparation: local part and domain are NFKC-normalised and case-folded,
// the resource NFKC-normalised. Invalid input is rejected by parse().
class Jid {
public:
    Jid() = default;

    static std::optional<Jid> parse(const QString &text);
    // The bare form of text ("local@domain" or "domain"), or an empty string when invalid.
    static QString bareOf(const QString &text);
    // The one address normaliser of the program: the prepared bare form of text, or, for text
    // that is no valid address, that text up to its first "/" as it stands (so that a key made
    // from it still finds itself).
    static QString normalizedBare(const QString &text);

    bool isNull() const { return m_domain.isEmpty(); }
    bool isBare() const { return m_resource.isEmpty(); }
    QString local() const { return m_local; }
    QString domain() const { return m_domain; }
    QString resource() const { return m_resource; }

    QString bare() const;
    QString full() const;
    Jid bareJid() const;
    Jid withResource(const QString &resource) const; // null Jid if the resource is invalid

    bool operator==(const Jid &) const = default;

private:
    QString m_local;
    QString m_domain;
    QString m_resource;
};

} // namespace morvex::xmpp

#pragma once

#include "xmpp/xml_element.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// Ad-hoc commands (XEP-0050) carrying a submitted data form (XEP-0004), as the administration
// pages send them to the own server.
// Writing: the IQ and the form as text in single quotes, every value escaped (characters XML
// cannot carry dropped; the caller refuses such texts before it builds). The text carries
// passwords: it is never logged.
// Reading: any tree the stream parser let through; a missing element or attribute reads as
// nothing. The status is the command's attribute, else the first non-empty <status/> text; an
// error's text is its <text/>, else its type; field values are trimmed and empty ones dropped.
namespace morvex::stanzas::adhoc {

inline const QString kCommandsNs = QStringLiteral("http://jabber.org/protocol/commands");
inline const QString kDataFormsNs = QStringLiteral("jabber:x:data");

// Form fields in the order they are written.
using Fields = QList<QPair<QString, QString>>;
using MultiFields = QList<QPair<QString, QStringList>>;

// Element text: "&", "<", ">".
QString escapeText(const QString &text);
// Attribute values: escapeText plus both quotes.
QString escapeAttr(const QString &text);

// <x type='submit'> with the FORM_TYPE, then the fields, then the multi-value fields.
QString submitForm(const QString &formType, const Fields &fields, const MultiFields &multiFields);
// <iq type='set' id to from><command node action [sessionid]>form</command></iq>; no session id
// when it is empty.
QString commandIq(const QString &id, const QString &to, const QString &from, const QString &node,
                  const QString &action, const QString &sessionId, const QString &form);

std::optional<QString> commandStatus(const xmpp::XmlElement &command);
std::optional<QString> iqErrorText(const xmpp::XmlElement &reply);
// The values of the command's form fields of that name, in order.
QStringList fieldValues(const xmpp::XmlElement &command, const QString &name);
// The texts of the command's notes, joined with "\n" and trimmed.
QString notesText(const xmpp::XmlElement &command);

} // namespace morvex::stanzas::adhoc

// Frame and stanza parsing of the XMPP client layer, for libFuzzer and the corpus runner.
#include "xmpp/jid.h"
#include "xmpp/stanza.h"
#include "xmpp/xml_element.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace morvex::xmpp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The client refuses larger frames before parsing.
    if (size > 1024 * 1024)
        return 0;
    const QString frame = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto element = XmlElement::parse(frame, kClientNs);
    if (!element)
        return 0;
    // Whatever parsed must serialise to something that parses again.
    if (!XmlElement::parse(element->toString()))
        std::abort();
    if (auto m = Message::fromElement(*element)) {
        (void)m->body();
        (void)m->extensions();
        (void)Jid::parse(m->from());
        (void)Jid::parse(m->to());
    } else if (auto p = Presence::fromElement(*element)) {
        (void)p->mood();
        (void)p->priority();
        (void)p->show();
    } else if (auto iq = Iq::fromElement(*element)) {
        (void)iq->payload();
        (void)iq->errorCondition();
        (void)Iq::resultFor(*iq).toXml();
    }
    return 0;
}

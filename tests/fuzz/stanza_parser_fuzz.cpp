#include "stanza_parser_fuzz.h"

#include "data/network/stanza_parser.h"

namespace morvex::test {

namespace {

// The stub completes at once, so the whole parse runs synchronously inside this call.
QCoro::Task<void> run(const StanzaParser &parser, QString xml)
{
    try {
        const auto event = co_await parser.fromMessage(std::move(xml));
        Q_UNUSED(event);
    } catch (const StanzaParseError &) { }
}

} // namespace

void fuzzStanzaParser(const std::uint8_t *data, std::size_t size)
{
    static const StanzaParser parser([] {
        StanzaParserContext c;
        c.ownBareJid = QStringLiteral("alice@localhost");
        c.decrypt = [](QString cipher, QString) -> QCoro::Task<std::optional<QString>> {
            if (!cipher.startsWith(QLatin1String("STUB:")))
                co_return std::nullopt;
            co_return cipher.mid(5);
        };
        return c;
    }());
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    run(parser, xml);
}

} // namespace morvex::test

#ifdef MORVEX_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    morvex::test::fuzzStanzaParser(data, size);
    return 0;
}
#endif

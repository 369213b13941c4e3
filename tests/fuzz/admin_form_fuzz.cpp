// The administration pages' reading of ad-hoc command replies, for libFuzzer and the corpus
// runner: the input is the server's reply to every command; each ends in a result or an
// AdminException.
#include "data/network/features/xmpp_admin_service.h"
#include "xmpp/stanza.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace morvex;

namespace {

// Runs the command to its end: a result or an AdminException, nothing else.
template<typename T> void settle(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const AdminException &) {
        } catch (...) {
            std::abort();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<void> runner = run();
    if (!done)
        loop.exec();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "admin_form_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    if (size > 1024 * 1024)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<xmpp::XmlElement> reply = xmpp::XmlElement::parse(text, xmpp::kClientNs);
    XmppAdminService::RawIq raw = [reply](QString, QString, std::chrono::milliseconds)
        -> QCoro::Task<std::optional<xmpp::XmlElement>> { co_return reply; };
    XmppAdminService admin(QStringLiteral("admin@example.org"), raw,
                           [] { return QStringLiteral("fixed-id"); });
    settle(admin.checkIsAdmin());
    settle(admin.listUsers({QStringLiteral("bob@example.org")}));
    settle(admin.listOnlineSessions());
    settle(admin.listModules());
    settle(admin.runCommand(QStringLiteral("node"), QStringLiteral("urn:form")));
    (void)parseAdminUserList(text, {});
    if (reply) {
        (void)XmppAdminService::commandStatus(*reply);
        (void)XmppAdminService::iqErrorText(*reply);
        (void)XmppAdminService::fieldValues(*reply, QStringLiteral("onlineuserjids"));
    }
    return 0;
}

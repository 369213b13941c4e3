#include "app/morvex_application.h"

#include "data/feedback/feedback_log.h"

#include <exception>

namespace morvex {

MorvexApplication::MorvexApplication(int &argc, char **argv) : QApplication(argc, argv) { }

bool MorvexApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        FeedbackLog::instance().addFrameworkError(
            QStringLiteral("[ui] error while handling an event: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        FeedbackLog::instance().addFrameworkError(
            QStringLiteral("[ui] unknown error while handling an event"));
    }
    return false;
}

} // namespace morvex

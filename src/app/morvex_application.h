#pragma once

#include <QApplication>

namespace morvex {

// The application object: an error thrown out of an event handler is written to the diagnostic
// log and the event counts as not handled, instead of ending the program.
class MorvexApplication : public QApplication {
    Q_OBJECT
public:
    MorvexApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace morvex

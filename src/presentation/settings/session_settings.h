#pragma once

#include "presentation/settings/ulvo_settings_model.h"

#include <QObject>

namespace morvex {

// The options committed in the options window, for the features that honour them while the
// account stays signed in: link previews, read receipts, desktop notifications and the nudge
// sound. Nothing of it is stored; signing out returns it to the defaults. One object per
// signed-in window: the window commits, the features follow `changed`.
class SessionSettings : public QObject {
    Q_OBJECT
public:
    explicit SessionSettings(QObject *parent = nullptr) : QObject(parent) {}

    const UlvoSettingsValues &values() const { return values_; }
    void commit(const UlvoSettingsValues &values);
    void reset();

signals:
    void changed(const UlvoSettingsValues &values);

private:
    UlvoSettingsValues values_;
};

} // namespace morvex

#include "presentation/settings/session_settings.h"

namespace morvex {

SessionSettings &SessionSettings::instance()
{
    static SessionSettings settings;
    return settings;
}

void SessionSettings::commit(const UlvoSettingsValues &values)
{
    if (values == values_)
        return;
    values_ = values;
    emit changed(values_);
}

void SessionSettings::reset()
{
    commit(UlvoSettingsValues());
}

} // namespace morvex

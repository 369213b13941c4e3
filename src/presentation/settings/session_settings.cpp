#include "presentation/settings/session_settings.h"

namespace morvex {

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

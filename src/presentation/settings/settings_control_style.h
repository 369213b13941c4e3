#pragma once
// Small pieces the option controls' files share.

#include "presentation/theme/ulvo_type.h"

#include <QKeyEvent>

#include <optional>

namespace morvex {

inline TextStyle settingsSans(qreal size, int weight = 400, std::optional<qreal> height = {})
{
    SansArgs a;
    a.size = size;
    a.weight = weight;
    a.height = height;
    return UlvoType::sansStyle(a);
}

inline Qt::FocusPolicy settingsFocusFor(bool enabled)
{
    return enabled ? Qt::StrongFocus : Qt::NoFocus;
}

inline bool isSettingsActivateKey(const QKeyEvent *e)
{
    return e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

} // namespace morvex

#include "data/services/media_upload_progress.h"

#include <algorithm>
#include <cmath>

namespace morvex {

MediaUploadProgress &MediaUploadProgress::instance()
{
    static MediaUploadProgress progress;
    return progress;
}

std::optional<double> MediaUploadProgress::of(const QString &localId) const
{
    const auto it = m_progress.constFind(localId);
    if (it == m_progress.constEnd())
        return std::nullopt;
    return *it;
}

void MediaUploadProgress::set(const QString &localId, double fraction)
{
    if (localId.isEmpty())
        return;
    const double value = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    const auto it = m_progress.constFind(localId);
    if (it != m_progress.constEnd() && *it == value)
        return;
    m_progress.insert(localId, value);
    Q_EMIT changed();
}

void MediaUploadProgress::clear(const QString &localId)
{
    if (m_progress.remove(localId) > 0)
        Q_EMIT changed();
}

} // namespace morvex

#pragma once

// The LinkPreviewCache table: fetched link previews, fresh for a week.

#include "domain/chat_records.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace morvex {

namespace store_detail {
class StoreCore;
} // namespace store_detail

class PreviewTable {
public:
    explicit PreviewTable(store_detail::StoreCore &core);
    static constexpr qint64 kFreshMs = 604'800'000;

    QCoro::Task<void> putLinkPreview(LinkPreviewData data);
    QCoro::Task<std::optional<LinkPreviewData>> getLinkPreview(QString url);
    QCoro::Task<QList<LinkPreviewData>> getAllLinkPreviews();

private:
    store_detail::StoreCore &m_core;
};

} // namespace morvex

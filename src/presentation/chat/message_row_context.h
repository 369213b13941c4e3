#pragma once

#include "presentation/widgets/media_player.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace morvex {

class LinkPreviewService;
class RemoteMediaCache;
class Scheduler;
class SendHandoff;
class VoiceWaveformLoader;

// What every row of one chat pane shares. The pane owns it and outlives its rows.
struct UlvoMessageRowContext {
    // The pane's send hand-off (the nearest SendHandoffScope); none outside a pane.
    SendHandoff *handoff = nullptr;
    // Link preview cards; none: no cards. Fetched only while linkPreviewsEnabled answers true.
    LinkPreviewService *previews = nullptr;
    std::function<bool()> linkPreviewsEnabled;
    // Opens a link of a message body; by default the desktop's browser.
    std::function<void(const QUrl &)> openUrl;
    // Opens an attachment (the row's open action and the chips); nothing when unset. The opener
    // itself refuses what the media-source rule does not allow.
    std::function<void(const QString &url, const std::optional<QString> &mime, bool outgoing)>
        openAttachmentUrl;
    // Remote media downloaded for playback; a failing http(s) source is retried from it.
    RemoteMediaCache *mediaCache = nullptr;
    // The waveforms of voice messages; none: the placeholder bars stay.
    VoiceWaveformLoader *waveforms = nullptr;
    // The players of voice and video messages; the libmpv player when unset (tests give theirs).
    MediaPlayerFactory makePlayer;
    // The client's own data and temporary folders: only there do own outgoing media files live.
    QStringList ownMediaFolders;
    // Whether the list scrolls right now (cards arriving meanwhile wait for the scroll end).
    std::function<bool()> listScrolling;
    // The theme's platform is a touch one: taps toggle the actions, buttons are large.
    bool touch = false;
    // Timers of the rows; the system scheduler when none.
    Scheduler *scheduler = nullptr;
};

} // namespace morvex

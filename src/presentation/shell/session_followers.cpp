/*
 * Uses one lambda per consumer, called once by hand and then connected to
 * SessionSettings::changed. The consumer is also the connection's context object, so Qt drops the
 * connection when it is destroyed. Each call adds new connections, so a second call would apply
 * every change twice.
 */
#include "presentation/shell/session_followers.h"

#include "data/network/session/xmpp_service.h"
#include "data/services/link_preview_service.h"
#include "presentation/chat/rows/ulvo_nudge_shake.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/settings/session_settings.h"

namespace morvex {

void followSessionSettings(SessionSettings &settings, ChatBloc *bloc,
                           LinkPreviewService *previews)
{
    if (bloc) {
        const auto toBloc = [bloc](const UlvoSettingsValues &values) {
            bloc->setDesktopNotifications(values.desktopNotifs);
            // Looked up on every change, so the service the bloc has at that moment is used, and
            // none is needed.
            if (XmppService *xmpp = bloc->xmpp())
                xmpp->setReadMarkers(values.readReceipts);
        };
        toBloc(settings.values());
        QObject::connect(&settings, &SessionSettings::changed, bloc, toBloc);
    }
    if (previews) {
        const auto toPreviews = [previews](const UlvoSettingsValues &values) {
            previews->setWebFetches(values.previewLinks);
        };
        toPreviews(settings.values());
        QObject::connect(&settings, &SessionSettings::changed, previews, toPreviews);
    }
    const auto toSound = [](const UlvoSettingsValues &values) {
        UlvoNudgeSound::setEnabled(values.soundNotifs);
    };
    toSound(settings.values());
    // The sound switch is static and has no object of its own, so the settings serve as context.
    QObject::connect(&settings, &SessionSettings::changed, &settings, toSound);
}

} // namespace morvex

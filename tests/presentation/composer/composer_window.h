/*
 * Puts a line edit, an empty list area and the composer into one widget and makes that widget the
 * client of its own KeyRouter. The Esc chain works on the snapshot kept here: runEscStep() records
 * each step and updates the snapshot, so a second Esc sees the result of the first. Chat state
 * reaches the composer through follow(), which the bloc's stateChanged signal calls; with a null
 * bloc a test has to call it itself.
 */
#pragma once

// A window standing in for the signed-in shell: a key router with its Esc chain and the
// composer over a chat state holder, fed from the holder's state like the chat pane feeds it.

#include "composer_test_support.h"
#include "presentation/chat/attach/ulvo_attach_controller.h"
#include "presentation/chat/rows/send_handoff.h"
#include "presentation/composer/ulvo_attach_bar.h"
#include "presentation/composer/ulvo_composer.h"
#include "presentation/widgets/key_router.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>

namespace morvex::test {

inline UlvoComposerInputs composerInputsFor(const ChatState &s, EscOverlayRegistry *esc,
                                            const QString &peerName = QStringLiteral("Alice"))
{
    UlvoComposerInputs in;
    // Without an open chat the jid is an empty string, and the self-chat test below is false
    // unless both jids are known.
    in.chatJid = s.activeChatJid.value_or(QString());
    in.replyingTo = s.replyingTo;
    in.editing = s.editingMessage;
    in.peerName = peerName;
    in.isSelfChat = s.activeChatJid && s.ownJid && *s.activeChatJid == *s.ownJid;
    in.escOverlays = esc;
    in.composerSeed = s.composerSeed;
    return in;
}

class ComposerWindow : public QWidget, public KeyRouterClient {
public:
    ComposerWindow(ChatSendPort *port, ChatBloc *bloc, UlvoComposer::Options options = {})
    {
        resize(720, 520);
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        edit = new QLineEdit(this);
        col->addWidget(edit);
        list = new QWidget(this);
        list->setFocusPolicy(Qt::NoFocus);
        col->addWidget(list, 1);
        // Made before the composer, whose inputs take the router as their registry of Esc
        // overlays.
        router = new KeyRouter(this, this, this);
        attach = new UlvoAttachController(this);
        SendHandoffScope::provide(this, &handoff);
        composer = new UlvoComposer(port, attach, composerInputsFor(port->state(), router),
                                    std::move(options), this);
        col->addWidget(composer);
        // The layout does not size the composer by itself, so its height is set here and again
        // whenever the wanted height changes.
        composer->setFixedHeight(composer->wantedHeight());
        QObject::connect(composer, &UlvoComposer::wantedHeightChanged, composer,
                         [this] { composer->setFixedHeight(composer->wantedHeight()); });
        if (bloc) {
            QObject::connect(bloc, &ChatBloc::stateChanged, composer,
                             [this](const ChatState &s) { follow(s); });
        }
        // Starts with the detail pane open, so an Esc has a step to run.
        snapshot.detailOpen = true;
    }

    // Like the pane, keeps what the test handed in (a seed, its callback) across state changes.
    void follow(const ChatState &s)
    {
        UlvoComposerInputs in = composerInputsFor(s, router, peerName);
        // Runs last, so what the test sets wins over the values taken from the state.
        if (adjust)
            adjust(in);
        composer->setInputs(in);
    }
    std::function<void(UlvoComposerInputs &)> adjust;

    bool paletteOpen() const override { return false; }
    void toggleCmdk() override { }
    bool paletteHandleKey(QKeyEvent *) override { return false; }
    EscSnapshot escSnapshot() const override { return snapshot; }
    void runEscStep(EscStep step) override
    {
        steps.append(step);
        if (step == EscStep::CloseDetail)
            snapshot.detailOpen = false;
    }

    QLineEdit *edit;
    QWidget *list;
    KeyRouter *router;
    UlvoAttachController *attach;
    UlvoComposer *composer;
    SendHandoff handoff;
    EscSnapshot snapshot;
    QList<EscStep> steps;
    QString peerName = QStringLiteral("Alice");
};

} // namespace morvex::test

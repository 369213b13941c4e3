#pragma once

// The message input at the foot of the open chat: a rounded box with the reply or edit bar,
// the text field (or the tray of staged files) and a row of buttons, with the typing line
// under it. It sends, edits and replies through the chat state holder, tells the peer about
// typing with chat states, takes printable keys typed anywhere in the window, answers Esc, takes
// a draft handed over in the state, and runs the plus menu and the voice recording.

#include "data/services/voice_recorder.h"
#include "presentation/composer/composer_edit.h"
#include "presentation/composer/ulvo_composer_host.h"
#include "presentation/composer/ulvo_composer_overlays.h"
#include "presentation/composer/ulvo_composer_sending.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace morvex {

class EscOverlayRegistration;
struct AttachSendResult;

// The owner of the composer's widgets and of its two parts: the overlays (plus menu, smiley
// picker, attaching, recording) and the sending (text, chat states, keys, submit).
class UlvoComposer : public QWidget, private ComposerHost {
    Q_OBJECT
public:
    static constexpr auto kPausedAfter = ComposerSending::kPausedAfter;
    static constexpr int kPulseMs = ComposerSending::kPulseMs;

    struct Options {
        Scheduler *scheduler = nullptr; // the system scheduler when none
        std::unique_ptr<VoiceRecorder> recorder; // Qt Multimedia's when none
        // The smiley picker's popup; none leaves the smiley button without a popup.
        ComposerOverlays::SmileyPickerFactory smileyPicker;
    };

    UlvoComposer(ChatSendPort *port, UlvoAttachController *attach, UlvoComposerInputs inputs,
                 QWidget *parent = nullptr);
    UlvoComposer(ChatSendPort *port, UlvoAttachController *attach, UlvoComposerInputs inputs,
                 Options options, QWidget *parent = nullptr);
    ~UlvoComposer() override;

    // A rebuild with new inputs (the open chat, reply, edit, own chat, seed, typing state).
    void setInputs(UlvoComposerInputs inputs);
    const UlvoComposerInputs &inputs() const { return inputs_; }
    void setAttachController(UlvoAttachController *attach);

    // The Esc handler: true when it used the key.
    bool dismissComposerOverlay();
    // The window-wide key capture; true when the key went into the field.
    bool onGlobalKey(QKeyEvent *event);
    // The height it wants (the strip gives it that much).
    int wantedHeight() const;

    // The parts, for the strip, the tests and the screens.
    ComposerEdit *field() const { return ui_.field; }
    UlvoSendButton *sendButton() const { return ui_.send; }
    UlvoComposerIconButton *plusButton() const { return ui_.plus; }
    UlvoComposerIconButton *smileyButton() const { return ui_.smiley; }
    UlvoContextBar *contextBar() const { return ui_.contextBar; }
    UlvoAttachBar *attachBar() const { return ui_.attachBar; }
    UlvoComposerTyping *typingLine() const { return ui_.typing; }
    QWidget *plusMenu() const;
    QWidget *recordingBar() const;
    QWidget *box() const { return ui_.box; }
    bool sending() const { return flags_.sending; }
    bool recording() const { return flags_.recording; }
    bool plusOpen() const { return flags_.plusOpen; }
    bool smileyOpen() const { return flags_.smileyOpen; }
    bool fieldFocused() const;
    qreal pulseValue() const;
    VoiceRecorder *recorder() const;

    // The menu's actions and the bar's buttons, also for tests.
    void togglePlusMenu();
    void toggleSmileyPicker();
    void closePlusMenu() override;
    void closeSmileyPicker() override;
    void insertSmileyToken(const QString &name) override;
    void insertMention();
    void attach(bool imagesOnly);
    void startRecording();
    void stopRecording();
    void cancelRecording() override;
    void submit();

Q_SIGNALS:
    void wantedHeightChanged();
    // A text submit ended (sent, failed or ignored); for tests and the benchmark.
    void submitFinished();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *) override;

private:
    ComposerHost &host() { return *this; }
    void build();
    void relayout() override;
    void applyHandset();
    // Esc and the keys typed elsewhere come through the register the inputs name.
    void registerKeys();
    void unregisterKeys();
    void bindAttach();
    void unbindAttach();
    void onAttachChanged();
    void onSendIncomplete(const AttachSendResult &result);
    void refreshContext();
    void refreshHint();
    void refreshSend() override;
    void refreshTrayOrField();
    void refreshButtons() override;
    void notify(const QString &text) override;
    void submitEnded() override;

    std::unique_ptr<ComposerOverlays> overlays_;
    std::unique_ptr<ComposerSending> sending_;
    std::unique_ptr<EscOverlayRegistration> esc_;
    QPointer<QObject> keyRouter_;

    bool firstShown_ = false;
    int lastWanted_ = 0;
};

} // namespace morvex

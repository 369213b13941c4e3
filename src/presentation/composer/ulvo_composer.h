#pragma once

// The message input at the foot of the open chat: a rounded box with the reply or edit bar,
// the text field (or the tray of staged files) and a row of buttons, with the typing line
// under it. It sends, edits and replies through the chat state holder, tells the peer about
// typing with chat states, takes printable keys typed anywhere in the window, answers Esc, takes
// a draft handed over in the state, and runs the plus menu and the voice recording.

#include "async/scheduler.h"
#include "async/task_scope.h"
#include "data/services/voice_recorder.h"
#include "presentation/chat_bloc/chat_state.h"

#include <QHash>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;
class QHBoxLayout;
class QVBoxLayout;

namespace morvex {

class ChatSendPort;
class EscOverlayRegistry;
class EscOverlayRegistration;
class UlvoAttachBar;
class UlvoAttachController;
class UlvoComposerIconButton;
class UlvoComposerTyping;
class UlvoContextBar;
class UlvoSendButton;
class VoiceRecorder;
class ComposerRecordingBar;
class ComposerPlusMenu;
struct AttachSendResult;

struct UlvoComposerInputs {
    QString chatJid; // empty when no chat is open
    MessagePtr replyingTo;
    MessagePtr editing;
    QString peerName;
    bool isSelfChat = false;
    EscOverlayRegistry *escOverlays = nullptr; // the shell's; a KeyRouter also gives the keys
    std::optional<QString> typingText;
    bool showSecureAndMention = false;
    std::optional<QString> composerSeed;
    std::function<void()> onSeedConsumed;
};

// The text field: Enter sends, Shift+Enter breaks the line; grows up to 160 px.
class ComposerEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 160;
    explicit ComposerEdit(QWidget *parent = nullptr);
    std::function<bool(QKeyEvent *)> onKey; // true: used
    int wantedHeight() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

Q_SIGNALS:
    void focusChanged(bool focused);
};

class UlvoComposer : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kPausedAfter = std::chrono::seconds(3);
    static constexpr int kPulseMs = 320;

    struct Options {
        Scheduler *scheduler = nullptr; // the system scheduler when none
        std::unique_ptr<VoiceRecorder> recorder; // Qt Multimedia's when none
        // The smiley picker's popup; none leaves the smiley button without a popup.
        std::function<QWidget *(std::function<void(const QString &)> onPick,
                                std::function<void()> onClose, bool compact, QWidget *parent)>
            smileyPicker;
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
    ComposerEdit *field() const { return field_; }
    UlvoSendButton *sendButton() const { return send_; }
    UlvoComposerIconButton *plusButton() const { return plus_; }
    UlvoComposerIconButton *smileyButton() const { return smiley_; }
    UlvoContextBar *contextBar() const { return contextBar_; }
    UlvoAttachBar *attachBar() const { return attachBar_; }
    UlvoComposerTyping *typingLine() const { return typing_; }
    QWidget *plusMenu() const;
    QWidget *recordingBar() const;
    QWidget *box() const { return box_; }
    bool sending() const { return sending_; }
    bool recording() const { return recording_; }
    bool plusOpen() const { return plusOpen_; }
    bool smileyOpen() const { return smileyOpen_; }
    bool fieldFocused() const;
    qreal pulseValue() const { return pulse_; }
    VoiceRecorder *recorder() const { return recorder_.get(); }

    // The menu's actions and the bar's buttons, also for tests.
    void togglePlusMenu();
    void toggleSmileyPicker();
    void closePlusMenu();
    void closeSmileyPicker();
    void insertSmileyToken(const QString &name);
    void insertMention();
    void attach(bool imagesOnly);
    void startRecording();
    void stopRecording();
    void cancelRecording();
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
    void build();
    void relayout();
    void applyHandset();
    void bindAttach();
    void unbindAttach();
    void onAttachChanged();
    void onSendIncomplete(const AttachSendResult &result);
    void refreshContext();
    void refreshHint();
    void refreshSend();
    void refreshTrayOrField();
    void refreshButtons();
    void runPulse();
    void setFieldText(const QString &text);
    void insertChar(const QString &text);
    void sendTyping(const QString &text);
    void leaveTyping(const QString &jid);
    void applyComposerSeed(const std::optional<QString> &previous);
    bool onComposerKey(QKeyEvent *event);
    bool isForeignEditableFocused() const;
    void onFieldEdited();
    QCoro::Task<void> submitMessage(QString raw);
    QCoro::Task<void> sendPendingAttach();
    QCoro::Task<void> attachTask(bool imagesOnly);
    QCoro::Task<void> startRecordingTask();
    void insertPlusOverlay();
    void removePlusOverlay();
    void insertRecOverlay();
    void removeRecOverlay();
    void setBoxDimmed(bool dimmed);
    void placePopups();
    void notify(const QString &text);

    ChatSendPort *port_;
    QPointer<UlvoAttachController> attach_;
    UlvoComposerInputs inputs_;
    Scheduler *scheduler_;
    std::unique_ptr<VoiceRecorder> recorder_;
    decltype(Options::smileyPicker) smileyPickerFactory_;
    TaskScope tasks_;
    std::unique_ptr<EscOverlayRegistration> esc_;
    QPointer<QObject> keyRouter_;
    OneShotTimer pausedTimer_;

    QWidget *box_ = nullptr;
    QVBoxLayout *boxLayout_ = nullptr;
    UlvoContextBar *contextBar_ = nullptr;
    QWidget *fieldRow_ = nullptr;
    QHBoxLayout *fieldRowLayout_ = nullptr;
    ComposerEdit *field_ = nullptr;
    UlvoAttachBar *attachBar_ = nullptr;
    QWidget *buttonRow_ = nullptr;
    QHBoxLayout *buttonLayout_ = nullptr;
    UlvoComposerIconButton *plus_ = nullptr;
    UlvoComposerIconButton *lock_ = nullptr;
    UlvoComposerIconButton *smiley_ = nullptr;
    UlvoComposerIconButton *mention_ = nullptr;
    UlvoSendButton *send_ = nullptr;
    UlvoComposerTyping *typing_ = nullptr;
    QVariantAnimation *pulseAnim_ = nullptr;
    QPointer<ComposerPlusMenu> plusMenu_;
    QPointer<ComposerRecordingBar> recBar_;
    QPointer<QWidget> smileyPopup_;

    qreal pulse_ = 1.0;
    bool handset_ = false;
    bool sending_ = false;
    bool recording_ = false;
    bool seeded_ = false;
    // Texts of failed sends by chat, kept while another chat is open.
    QHash<QString, QString> unsentTexts_;
    bool plusOpen_ = false;
    bool smileyOpen_ = false;
    bool programmatic_ = false;
    bool firstShown_ = false;
    int lastWanted_ = 0;
};

} // namespace morvex

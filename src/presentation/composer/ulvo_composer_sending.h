#pragma once

// What the composer does with what is typed: the field's text, the chat states it sends, its
// keys (Enter, Esc and the keys typed elsewhere in the window), the draft handed over and
// sending the message or the staged files with the send pulse.

#include "async/scheduler.h"
#include "presentation/composer/ulvo_composer_host.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QKeyEvent;
class QVariantAnimation;

namespace morvex {

class ComposerSending {
public:
    static constexpr auto kPausedAfter = std::chrono::seconds(3);
    static constexpr int kPulseMs = 320;

    ComposerSending(ComposerHost &host, Scheduler &scheduler);
    ~ComposerSending();

    // Sets the text without telling the peer it is typed; the caret goes to the end.
    void setFieldText(const QString &text);
    void insertMention();
    void insertSmileyToken(const QString &name);
    // Another chat opens: the old one learns the user left, the new one's unsent text returns.
    void switchChat(const QString &from, const QString &to);
    void leaveTyping(const QString &jid);
    // Takes the handed-over draft unless it is the one already taken.
    void applyComposerSeed(const std::optional<QString> &previous);
    bool seeded() const { return seeded_; }

    bool onGlobalKey(QKeyEvent *event);
    bool dismissComposerOverlay();

    void submit();
    void sendStagedFiles();
    qreal pulseValue() const { return pulse_; }
    void stop();

private:
    void onFieldEdited();
    void insertChar(const QString &text);
    // Puts the insertion into the field with the caret after it, as a programmatic change.
    void applyInsertion(const QString &text, int caret);
    void sendTyping(const QString &text);
    bool onComposerKey(QKeyEvent *event);
    bool isForeignEditableFocused() const;
    void runPulse();
    QCoro::Task<void> submitMessage(QString raw);
    QCoro::Task<void> sendPendingAttach();

    ComposerHost &host_;
    OneShotTimer pausedTimer_;
    QVariantAnimation *pulseAnim_ = nullptr; // the composer's child
    // Cut when this part goes, before the composer's children do.
    QMetaObject::Connection fieldEdits_;
    QMetaObject::Connection pulseSteps_;
    qreal pulse_ = 1.0;
    bool seeded_ = false;
    // Texts of failed sends by chat, kept while another chat is open.
    QHash<QString, QString> unsentTexts_;
};

} // namespace morvex

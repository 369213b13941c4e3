#pragma once

// What the composer tests share: a send port that records what the composer asks for, over a
// real chat state holder or over a hand-made state, and can make a text send fail or hang.

#include "async/task_scope.h"
#include "presentation/chat/chat_send_port.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <memory>
#include <stdexcept>

namespace morvex::test {

class RecordingPort final : public ChatSendPort {
public:
    // Detach: hands the text to the holder and returns at once (the delivery goes on alone).
    enum class SubmitMode { Forward, Detach, Fail, Hang, Record };

    // Over a real holder: state and events go to it.
    explicit RecordingPort(ChatBloc *bloc) : inner_(std::make_unique<ChatBlocSendPort>(bloc)) { }
    // Over a state of the test's own: events are only recorded.
    explicit RecordingPort(ChatState state) : own_(std::move(state)) { }

    const ChatState &state() const override { return inner_ ? inner_->state() : own_; }
    ChatState &ownState() { return own_; }
    void dispatch(ChatEvent event) override
    {
        events.append(event);
        if (inner_ && forwardEvents)
            inner_->dispatch(std::move(event));
    }
    QCoro::Task<void> submitMessage(QString text, std::optional<QString> replyTo) override
    {
        submits.append({text, replyTo});
        switch (mode) {
        case SubmitMode::Forward:
            if (inner_)
                co_await inner_->submitMessage(text, replyTo);
            co_return;
        case SubmitMode::Detach:
            if (inner_)
                detached_.spawn("[RecordingPort] submit", inner_->submitMessage(text, replyTo));
            co_return;
        case SubmitMode::Fail:
            throw std::runtime_error("message still on wire queue");
        case SubmitMode::Hang: {
            hang = std::make_shared<QPromise<void>>();
            hang->start();
            auto keep = hang;
            co_await keep->future();
            if (hangThenFail)
                throw std::runtime_error("no connection");
            co_return;
        }
        case SubmitMode::Record:
            co_return;
        }
    }
    void sendChatState(const QString &jid, const QString &s) override
    {
        chatStates.append({jid, s});
        if (inner_)
            inner_->sendChatState(jid, s);
    }
    std::optional<qint64> uploadMaxFileSize() const override { return maxFileSize; }

    // Finishes a hanging submit.
    void release()
    {
        if (hang && !hang->future().isFinished())
            hang->finish();
    }

    template<typename T> QList<T> eventsOf() const
    {
        QList<T> out;
        for (const ChatEvent &e : events) {
            if (const T *t = std::get_if<T>(&e))
                out.append(*t);
        }
        return out;
    }
    QStringList statesFor(const QString &jid) const
    {
        QStringList out;
        for (const auto &[j, s] : chatStates) {
            if (j == jid)
                out << s;
        }
        return out;
    }

    SubmitMode mode = SubmitMode::Forward;
    bool hangThenFail = false; // a hanging submit fails once released
    bool forwardEvents = true;
    std::optional<qint64> maxFileSize;
    QList<ChatEvent> events;
    QList<QPair<QString, std::optional<QString>>> submits;
    QList<QPair<QString, QString>> chatStates;
    std::shared_ptr<QPromise<void>> hang;

private:
    std::unique_ptr<ChatBlocSendPort> inner_;
    ChatState own_;
    TaskScope detached_;
};

} // namespace morvex::test

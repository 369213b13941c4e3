#pragma once

// What the message list benchmarks share: a holder that publishes the states a step scripts,
// and the pictures mode (message_list_bench_images.cpp).

#include "presentation/chat/list/message_list_backend.h"

#include <QString>

#include <functional>

namespace morvex::bench {

class ScriptedListBackend final : public MessageListBackend {
public:
    const ChatState &state() const override { return state_; }
    bool canLoadOlderHistory() const override { return false; }
    bool canFetchOlderFromServer() const override { return false; }
    bool canRequestOlderHistory() const override { return false; }
    bool detachedWindow() const override { return false; }
    QCoro::Task<void> loadOlderMessages() override { co_return; }
    void setListScrolling(bool) override { }
    QCoro::Task<void> returnToLatest() override { co_return; }
    QCoro::Task<void> revealSearchHit(QString) override { co_return; }
    void dispatch(ChatEvent) override { }
    QString deleteFailedText() const override { return {}; }

    void publish(const std::function<void(ChatState &)> &mutate)
    {
        ChatState next = state_;
        mutate(next);
        const ChatState previous = state_;
        state_ = next;
        emit stateChanged(state_, previous);
    }

private:
    ChatState state_;
};

struct PictureBenchOptions {
    int messages = 20'000;
    int pictures = 2'000;
    int width = 1280;
    int height = 800;
    QString jsonPath;
    bool check = false;
};

// A chat of `messages` rows of which `pictures` are photos served on loopback, scrolled from the
// newest to the oldest a page at a time, resting after each page as a reader does: the longest
// stall of the UI thread, decodes on the UI thread, downloads, the caches and peak memory. The
// process's exit code (1 with check when a goal is missed).
int runPictureBench(const PictureBenchOptions &options);

} // namespace morvex::bench

/*
 * Wraps one panel and answers it as its owner would. inputs() builds the complete input set, and
 * the panel reports back through the callbacks placed in it. Search text and group toggles change
 * a field here and then go through rebuild(), which computes the inputs anew; a state change in
 * the bloc takes the same path. The public flags such as connecting are plain fields, so a test
 * that sets one must call rebuild() before the panel gets it.
 */
#pragma once

// A stand-in for the shell around the roster panel in tests, screens and the server cases: it
// filters the holder's conversations with the search text on every state, keeps the collapse map
// and stores it in ui_prefs.json after each toggle, as the main window does.

#include "data/local/ui_prefs_store.h"
#include "presentation/chat_bloc/chat_bloc.h"
#include "presentation/roster/ulvo_roster_filter.h"
#include "presentation/roster/ulvo_roster_panel.h"
#include "presentation/theme/ulvo_theme.h"
#include "wait_task.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QWidget>

#include <functional>
#include <memory>

namespace morvex::test {

class RosterHost : public QWidget {
public:
    struct Options {
        QString prefsDir; // where ui_prefs.json lives; empty: nothing stored
        bool tree = true; // give the panel the collapse map
        bool embedded = false;
        bool compact = false;
        bool showDemoChrome = false;
    };

    RosterHost(ChatBloc *bloc, Options options) : bloc_(bloc), options_(std::move(options))
    {
        // Read before inputs() is first called below, so the panel is built with the stored map at
        // once. Without a directory the defaults from the member initialiser stay.
        if (!options_.prefsDir.isEmpty())
            collapse_ = waitTask(UiPrefsStore(options_.prefsDir).loadTreeCollapse());
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        panel_ = new UlvoRosterPanel(bloc_, inputs(), this);
        // Embedded, the panel takes the whole width; otherwise the spacer added next takes what
        // the panel leaves.
        row->addWidget(panel_, options_.embedded ? 1 : 0);
        if (!options_.embedded)
            row->addStretch(1);
        // The host is the context object, so Qt drops the connection when the host is destroyed
        // and rebuild() can't run on a dead panel.
        if (bloc_)
            QObject::connect(bloc_, &ChatBloc::stateChanged, this,
                             [this](const ChatState &, const ChatState &) { rebuild(); });
    }

    UlvoRosterPanel *panel() const { return panel_; }
    const TreeCollapse &collapse() const { return collapse_; }
    QString search() const { return search_; }
    int newChatRequests = 0;
    int signOuts = 0;
    int retries = 0;
    bool connecting = false;
    std::optional<QString> connectError;
    bool storeBlocked = false;
    std::function<void()> onNewChat;

    RosterPanelInputs inputs() const
    {
        RosterPanelInputs in;
        in.view = UlvoShellView::messages;
        in.searchText = search_;
        // The callbacks run later and change the host, so they need a non-const pointer out of
        // this const method. They hold it raw: copies of the inputs must not be called once the
        // host is gone.
        auto *self = const_cast<RosterHost *>(this);
        in.onSearchChanged = [self](const QString &text) {
            self->search_ = text;
            self->rebuild();
        };
        // Without a bloc there is no state to read, and the session list keeps its initial value.
        if (bloc_)
            in.sessions =
                filterRosterSessions(bloc_->state().sessions, search_, bloc_->state().ownJid);
        in.onSignOut = [self] { ++self->signOuts; };
        // Counts before calling the hook, so the hook already sees the new number.
        in.onNewChat = [self] {
            ++self->newChatRequests;
            if (self->onNewChat)
                self->onNewChat();
        };
        in.connecting = connecting;
        in.connectError = connectError;
        in.onRetry = [self] { ++self->retries; };
        in.storeBlocked = storeBlocked;
        in.embedded = options_.embedded;
        in.compact = options_.compact;
        in.showDemoChrome = options_.showDemoChrome;
        // Map and toggle are given together, because the panel shows the tree only when it has
        // both; with one missing it falls back to the flat list.
        if (options_.tree) {
            in.treeCollapse = collapse_;
            in.onToggleTreeGroup = [self](const QString &id) { self->toggle(id); };
        }
        in.onOpenPalette = [] {};
        return in;
    }

    void rebuild() { panel_->setInputs(inputs()); }

    // Flips the group, rebuilds and stores the whole map.
    void toggle(const QString &id)
    {
        collapse_.set(id, !collapse_.value(id, false));
        rebuild();
        if (!options_.prefsDir.isEmpty())
            waitTask(UiPrefsStore(options_.prefsDir).saveTreeCollapse(collapse_));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), UlvoContext::ulvo(this).surface);
    }

private:
    // Not owned, and may be null: the constructor and inputs() both check it.
    ChatBloc *bloc_;
    Options options_;
    TreeCollapse collapse_ = TreeCollapse::defaults();
    QString search_;
    UlvoRosterPanel *panel_;
};

} // namespace morvex::test

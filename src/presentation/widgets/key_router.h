#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QKeyEvent;
class QWidget;

namespace morvex {

// What a pane asks Esc to close. Returns true when it closed something (the Esc is used up) and
// false when what it guards was already closed.
using EscHandler = std::function<bool()>;

// Names one registration; the same handler registered twice gets two handles.
class EscOverlayHandle {
public:
    EscOverlayHandle() = default;
    bool isValid() const { return id_ != 0; }
    explicit operator bool() const { return isValid(); }
    bool operator==(const EscOverlayHandle &) const = default;

private:
    friend class KeyRouter;
    explicit EscOverlayHandle(quint64 id) : id_(id) { }
    quint64 id_ = 0;
};

// Where panes register what Esc should close while it is open: register when it opens,
// unregister when it closes (by Esc or otherwise) and on release. Unregistering a handle that is
// not registered does nothing.
class EscOverlayRegistry {
public:
    virtual ~EscOverlayRegistry() = default;
    virtual EscOverlayHandle registerEscOverlay(EscHandler handler) = 0;
    virtual void unregisterEscOverlay(EscOverlayHandle handle) = 0;
};

// One registration held by a pane: open() registers (once), close() unregisters, and the
// destructor closes. The registry must outlive the registration or be a QObject-guarded one.
class EscOverlayRegistration {
public:
    EscOverlayRegistration() = default;
    EscOverlayRegistration(EscOverlayRegistry *registry, EscHandler handler);
    ~EscOverlayRegistration();
    EscOverlayRegistration(const EscOverlayRegistration &) = delete;
    EscOverlayRegistration &operator=(const EscOverlayRegistration &) = delete;

    void reset(EscOverlayRegistry *registry, EscHandler handler);
    void open();
    void close();
    bool isOpen() const { return handle_.isValid(); }

private:
    EscOverlayRegistry *registry_ = nullptr;
    QPointer<QObject> registryObject_;
    bool registryIsObject_ = false;
    EscHandler handler_;
    EscOverlayHandle handle_;
};

// One step back: what Esc does, first applicable step only.
enum class EscStep {
    PassToModal, // a dialog or popup is above the window: it gets the key itself
    LeaveSettingsPage, // phones: back from an options page to the options navigation
    CancelSettings, // leave the options window, dropping the draft
    CloseRailDrawer,
    Overlay, // a registered handler closed what it guards
    CloseDetail, // close the open chat or workspace item
    Nothing,
};

struct EscSnapshot {
    bool modalOpen = false;
    bool settingsView = false;
    bool phone = false;
    bool settingsPageOpen = false;
    bool railDrawerOpen = false;
    bool detailOpen = false; // a chat or a workspace item is open
    bool operator==(const EscSnapshot &) const = default;
};

// The Esc chain. runOverlays calls the registered handlers, newest first, until one returns
// true, and reports whether one did; it is called only when no earlier step applies.
EscStep decideEsc(const EscSnapshot &snapshot, const std::function<bool()> &runOverlays);

// Ctrl+K or Meta+K (Shift allowed, never with Alt), by the key the layout reports as K.
bool isCmdkToggle(int key, Qt::KeyboardModifiers modifiers);

// What the router needs of the window it serves.
class KeyRouterClient {
public:
    virtual ~KeyRouterClient() = default;
    virtual bool paletteOpen() const = 0;
    virtual void toggleCmdk() = 0;
    // The open palette's own keys (Esc, arrows, Enter); false when it did not use the key or
    // there is no palette to ask.
    virtual bool paletteHandleKey(QKeyEvent *event) = 0;
    virtual EscSnapshot escSnapshot() const = 0;
    virtual void runEscStep(EscStep step) = 0;
};

// The one application-wide key handler of the signed-in window: an application event filter
// (not a QShortcut: a focused line edit claims Ctrl+K through its shortcut override and the
// shortcut would never fire). It sees a key press at the window, before any widget, and acts
// only for the window it serves while that window is shown.
class KeyRouter : public QObject, public EscOverlayRegistry {
    Q_OBJECT
public:
    // window: the widget whose top-level window the router serves; client: the shell.
    KeyRouter(QWidget *window, KeyRouterClient *client, QObject *parent = nullptr);
    ~KeyRouter() override;

    EscOverlayHandle registerEscOverlay(EscHandler handler) override;
    void unregisterEscOverlay(EscOverlayHandle handle) override;
    int escOverlayCount() const { return int(overlays_.size()); }

    // Calls the registered handlers newest first, each once, until one returns true. A handler
    // unregistered by an earlier one in the same pass is skipped.
    bool runEscOverlays();

    // The decision for one key press; true when the router used it.
    bool handleKeyPress(QKeyEvent *event);

    // Keys typed anywhere in the window while no dialog or palette is above it, offered before
    // the focused widget sees them (the composer takes printable ones). One handler at a time,
    // dropped with its owner; true when the handler used the key.
    using TextKeyHandler = std::function<bool(QKeyEvent *)>;
    void setTextKeyHandler(QObject *owner, TextKeyHandler handler);
    void clearTextKeyHandler(QObject *owner);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool servesWindow(QObject *receiver) const;
    bool routeToLayer(QWidget *layer, QKeyEvent *event);

    QPointer<QWidget> window_;
    KeyRouterClient *client_;
    struct Entry {
        quint64 id;
        EscHandler handler;
    };
    std::vector<Entry> overlays_;
    quint64 nextId_ = 1;
    QPointer<QObject> textKeyOwner_;
    TextKeyHandler textKeyHandler_;
    int popupKey_ = 0;
    quint64 popupKeyTime_ = 0;
};

} // namespace morvex

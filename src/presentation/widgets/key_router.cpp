#include "presentation/widgets/key_router.h"

#include "presentation/widgets/window_layer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace morvex {

EscOverlayRegistration::EscOverlayRegistration(EscOverlayRegistry *registry, EscHandler handler)
{
    reset(registry, std::move(handler));
}

EscOverlayRegistration::~EscOverlayRegistration()
{
    close();
}

void EscOverlayRegistration::reset(EscOverlayRegistry *registry, EscHandler handler)
{
    close();
    registry_ = registry;
    registryObject_ = dynamic_cast<QObject *>(registry);
    registryIsObject_ = registryObject_ != nullptr;
    handler_ = std::move(handler);
}

void EscOverlayRegistration::open()
{
    if (handle_.isValid() || !registry_ || !handler_)
        return;
    if (registryIsObject_ && !registryObject_)
        return;
    handle_ = registry_->registerEscOverlay(handler_);
}

void EscOverlayRegistration::close()
{
    if (!handle_.isValid())
        return;
    const EscOverlayHandle handle = handle_;
    handle_ = {};
    // A registry that is a QObject may have gone first (the window closes before its panes).
    if (registryObject_ || !registryIsObject_)
        registry_->unregisterEscOverlay(handle);
}

EscStep decideEsc(const EscSnapshot &s, const std::function<bool()> &runOverlays)
{
    if (s.modalOpen)
        return EscStep::PassToModal;
    if (s.settingsView)
        return s.phone && s.settingsPageOpen ? EscStep::LeaveSettingsPage : EscStep::CancelSettings;
    if (s.railDrawerOpen)
        return EscStep::CloseRailDrawer;
    if (runOverlays && runOverlays())
        return EscStep::Overlay;
    return s.detailOpen ? EscStep::CloseDetail : EscStep::Nothing;
}

bool isCmdkToggle(int key, Qt::KeyboardModifiers modifiers)
{
    if (key != Qt::Key_K)
        return false;
    if (modifiers & Qt::AltModifier)
        return false;
    return (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
}

KeyRouter::KeyRouter(QWidget *window, KeyRouterClient *client, QObject *parent)
    : QObject(parent), window_(window), client_(client)
{
    qApp->installEventFilter(this);
}

KeyRouter::~KeyRouter()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

EscOverlayHandle KeyRouter::registerEscOverlay(EscHandler handler)
{
    const quint64 id = nextId_++;
    overlays_.push_back({id, std::move(handler)});
    return EscOverlayHandle(id);
}

void KeyRouter::unregisterEscOverlay(EscOverlayHandle handle)
{
    const auto it = std::find_if(overlays_.begin(), overlays_.end(),
                                 [&](const Entry &e) { return e.id == handle.id_; });
    if (it != overlays_.end())
        overlays_.erase(it);
}

bool KeyRouter::runEscOverlays()
{
    std::vector<quint64> order;
    order.reserve(overlays_.size());
    for (auto it = overlays_.rbegin(); it != overlays_.rend(); ++it)
        order.push_back(it->id);
    QPointer<KeyRouter> self(this);
    for (const quint64 id : order) {
        const auto it = std::find_if(overlays_.begin(), overlays_.end(),
                                     [&](const Entry &e) { return e.id == id; });
        if (it == overlays_.end())
            continue;
        // The handler may unregister itself or others: call a copy.
        const EscHandler handler = it->handler;
        const bool used = handler && handler();
        if (!self)
            return true;
        if (used)
            return true;
    }
    return false;
}

bool KeyRouter::servesWindow(QObject *receiver) const
{
    if (!window_ || !receiver || !receiver->isWindowType())
        return false;
    const QWidget *top = window_->window();
    if (!top->isVisible() || !window_->isVisible())
        return false;
    return static_cast<QWindow *>(receiver) == top->windowHandle();
}

bool KeyRouter::handleKeyPress(QKeyEvent *event)
{
    if (!client_)
        return false;
    // Menus, combo box lists and completers own every key while they are open.
    if (QApplication::activePopupWidget())
        return false;
    // So does a layer inside the window (a dialog, the viewer, a sheet): it is the top of the Esc
    // chain, and nothing behind it (the palette, the composer) sees a key meanwhile.
    if (QWidget *layer = WindowLayer::topIn(window_ ? window_->window() : nullptr))
        return routeToLayer(layer, event);
    const bool modal = QApplication::activeModalWidget() != nullptr;

    if (isCmdkToggle(event->key(), event->modifiers())) {
        if (modal)
            return false;
        // A held chord toggles once; its repeats are swallowed so that a focused text field
        // does not take them as its own Ctrl+K.
        if (!event->isAutoRepeat())
            client_->toggleCmdk();
        return true;
    }
    if (event->key() != Qt::Key_Escape && !modal && !client_->paletteOpen() && textKeyOwner_ &&
        textKeyHandler_ && textKeyHandler_(event))
        return true;
    if (event->isAutoRepeat())
        return false;
    if (client_->paletteOpen() && client_->paletteHandleKey(event))
        return true;
    if (event->key() != Qt::Key_Escape)
        return false;

    EscSnapshot snapshot = client_->escSnapshot();
    snapshot.modalOpen = snapshot.modalOpen || modal;
    QPointer<KeyRouter> self(this);
    const EscStep step = decideEsc(snapshot, [this] { return runEscOverlays(); });
    if (step == EscStep::PassToModal)
        return false;
    if (self && step != EscStep::Overlay && step != EscStep::Nothing)
        client_->runEscStep(step);
    return true;
}

bool KeyRouter::routeToLayer(QWidget *layer, QKeyEvent *event)
{
    // Keys go to what has the focus inside the layer, or to the layer itself.
    const QWidget *focus = QApplication::focusWidget();
    if (!focus || (focus != layer && !layer->isAncestorOf(focus)))
        layer->setFocus(Qt::OtherFocusReason);
    if (event->key() != Qt::Key_Escape)
        return false;
    // A held Esc closes one layer, not every layer under it.
    if (!event->isAutoRepeat())
        WindowLayer::of(layer)->escapeLayer();
    return true;
}

void KeyRouter::setTextKeyHandler(QObject *owner, TextKeyHandler handler)
{
    textKeyOwner_ = owner;
    textKeyHandler_ = owner ? std::move(handler) : TextKeyHandler();
}

void KeyRouter::clearTextKeyHandler(QObject *owner)
{
    if (textKeyOwner_ == owner) {
        textKeyOwner_ = nullptr;
        textKeyHandler_ = {};
    }
}

bool KeyRouter::eventFilter(QObject *watched, QEvent *event)
{
    // An open combo box list closes on the shortcut override of Esc, before the key press
    // itself arrives: remember that the press belongs to the popup that was open.
    if (event->type() == QEvent::ShortcutOverride && QApplication::activePopupWidget()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        popupKey_ = key->key();
        popupKeyTime_ = key->timestamp();
        return false;
    }
    // A key press reaches the window first and then each widget up the parent chain; acting at
    // the window sees it exactly once and before the focused widget.
    if (event->type() == QEvent::KeyPress && servesWindow(watched)) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool forPopup = popupKey_ == key->key() && popupKeyTime_ == key->timestamp();
        popupKey_ = 0;
        if (forPopup)
            return false;
        return handleKeyPress(key);
    }
    return false;
}

} // namespace morvex

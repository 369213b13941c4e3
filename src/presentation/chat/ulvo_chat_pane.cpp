/*
 * Hosts one open chat: it stacks header, message viewport and composer, keeps them in step with a
 * MessageListBackend, and opens and closes the search and verification panels. build creates the
 * parts once; after that onState compares each new ChatState with the cached headerModel_ and
 * viewportModel_ and passes on what changed. The views answer through callbacks, which dispatch
 * events to the backend or switch panels. No QLayout is involved: relayout sets each geometry by
 * hand, and insetPanels_ decides whether the composer sits in the pane or in the viewport.
 */
#include "presentation/chat/ulvo_chat_pane.h"

#include "domain/jid_helpers.h"
#include "presentation/chat/list/message_list_backend.h"
#include "presentation/chat/list/ulvo_chat_message_list.h"
#include "presentation/chat/list/ulvo_msg_viewport.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/window_layer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>

namespace morvex {

namespace {
// A widget without a useful size hint reports height -1, which the clamp lifts to its minimum
// height. The inner std::max keeps the upper bound from falling below the lower one, a case in
// which std::clamp is undefined.
int wantedHeight(QWidget *w, int width)
{
    if (!w)
        return 0;
    const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    return std::clamp(h, w->minimumHeight(), std::max(w->minimumHeight(), w->maximumHeight()));
}

QRect inset(const QRect &r, const QMarginsF &m)
{
    return r.adjusted(int(m.left()), int(m.top()), -int(m.right()), -int(m.bottom()));
}
} // namespace

// Wraps the bloc in a backend that the pane owns. Members are initialised in declaration order, so
// ownedBackend_ has to be declared before backend_, which reads it.
UlvoChatPane::UlvoChatPane(ChatBloc *bloc, UlvoChatPaneInputs inputs, ChatPaneSlots paneSlots,
                           ChatPaneServices services, QWidget *parent)
    : QWidget(parent), ownedBackend_(std::make_unique<ChatBlocListBackend>(bloc)),
      backend_(ownedBackend_.get()), inputs_(std::move(inputs)), paneSlots_(std::move(paneSlots)),
      services_(std::move(services)), scroll_(new MessageListScrollController(this))
{
    build();
}

// Here the backend is borrowed: ownedBackend_ stays empty and the pane does not delete what it was
// given. The pane's own uses of backend_ test it for null.
UlvoChatPane::UlvoChatPane(MessageListBackend *backend, UlvoChatPaneInputs inputs,
                           ChatPaneSlots paneSlots, ChatPaneServices services, QWidget *parent)
    : QWidget(parent), backend_(backend), inputs_(std::move(inputs)),
      paneSlots_(std::move(paneSlots)), services_(std::move(services)),
      scroll_(new MessageListScrollController(this))
{
    build();
}

UlvoChatPane::~UlvoChatPane()
{
    // Installed on the application in build, so it is taken off before the parts that the key
    // handling uses are gone.
    qApp->removeEventFilter(this);
    // Both Esc handlers go, whether or not they were registered.
    searchEsc_.close();
    verifyEsc_.close();
    // The list goes before the controller and the hand-off it uses.
    delete viewport_.data();
    // Left to itself, QWidget would delete its children only after this class's members are
    // destroyed. Rows reach handoff_ and rowContext_ through plain pointers, so the viewport is
    // deleted while both still exist.
    viewport_ = nullptr;
    list_ = nullptr;
    scroll_->dispose();
}

void UlvoChatPane::build()
{
    // Promises Qt that paintEvent covers every pixel, which its fillRect over the whole rect does.
    // Without that fill, old content would show through.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The fallback to the system scheduler serves the hand-off only. rowContext_ and the list
    // below receive services_.scheduler as it is, null included.
    Scheduler &scheduler = services_.scheduler ? *services_.scheduler : Scheduler::system();
    handoff_ = std::make_unique<SendHandoff>(scheduler);
    SendHandoffScope::provide(this, handoff_.get());
    // The handlers are only set here; openSearch and openVerify call open() when there is
    // something to close.
    searchEsc_.reset(inputs_.escOverlays, [this] { return dismissSearchEsc(); });
    verifyEsc_.reset(inputs_.escOverlays, [this] { return dismissVerifyEsc(); });

    // Mixing state() with a temporary makes the whole expression a temporary, which the reference
    // keeps alive until build returns. It is a snapshot, not a live view of the backend's state.
    const ChatState &state = backend_ ? backend_->state() : ChatState {};
    headerModel_ = chatHeaderModel(state);
    viewportModel_ = chatViewportModel(state);
    insetPanels_ = UlvoLayout::phoneChatInsetPanels(ScreenMetrics::of(this));

    rowContext_.handoff = handoff_.get();
    rowContext_.previews = services_.previews;
    rowContext_.linkPreviewsEnabled = services_.linkPreviewsEnabled;
    rowContext_.openAttachmentUrl = services_.openAttachmentUrl;
    rowContext_.mediaCache = services_.mediaCache;
    rowContext_.waveforms = services_.waveforms;
    rowContext_.ownMediaFolders = services_.ownMediaFolders;
    rowContext_.scheduler = services_.scheduler;
    // list_ is not created until further down, hence the null test; until then the answer is "not
    // scrolling".
    rowContext_.listScrolling = [this] { return list_ && list_->isScrolling(); };

    scroll_->bind();

    UlvoMsgViewport::Inputs vin;
    vin.nudgeEpoch = viewportModel_.nudgeEpoch;
    vin.hasChat = !viewportModel_.chatJid.isEmpty();
    vin.insetPanels = insetPanels_;
    vin.phoneFlat = UlvoLayout::msgViewportPhoneFlat(ScreenMetrics::of(this));
    // composer_ is looked up at the time of the drop, because it is created after the viewport. In
    // a pane without a composer the files are ignored.
    vin.onDropFiles = [this](const QList<QUrl> &files) {
        if (composer_)
            composer_->stage(files);
    };
    viewport_ = new UlvoMsgViewport(vin, this);
    // Covers the composer inside the viewport. When the pane places the composer itself, relayout
    // reports the height instead.
    viewport_->setOnComposerHeight([this](int h) {
        if (handoff_)
            handoff_->setComposerHeight(h);
    });
    if (paneSlots_.dropZone)
        viewport_->setDropZone(paneSlots_.dropZone(viewport_));

    // The default factory keeps a pointer to rowContext_, which must therefore outlive the rows. A
    // factory supplied through the services is not given rowContext_ here.
    std::shared_ptr<MessageListRowFactory> factory = services_.rowFactory;
    if (!factory)
        factory = std::make_shared<UlvoMessageRowFactory>(&rowContext_);
    list_ = new UlvoChatMessageList(backend_, scroll_, factory, nullptr, services_.scheduler);
    list_->setOnActiveChatSwitch([] {
        // The pane's enter motion has no duration: switching chats shows the new one at once.
    });
    // What has no view yet is not offered: no dead taps.
    if (paneSlots_.openMediaLightbox) {
        list_->setOnOpenMedia([this](const QStringList &urls, int index) {
            paneSlots_.openMediaLightbox(urls, index, this);
        });
    }
    list_->setForwardAvailable(bool(paneSlots_.openForwardDialog));
    connect(list_, &UlvoChatMessageList::forwardRequested, this, [this](const MessagePtr &m) {
        if (paneSlots_.openForwardDialog)
            paneSlots_.openForwardDialog(m, this);
    });
    viewport_->setList(list_);

    if (paneSlots_.header) {
        header_ = paneSlots_.header(this);
        applyHeader(headerModel_);
    }
    if (paneSlots_.composer) {
        // The composer's parent also records where it sits: resizeEvent and relayout test
        // parentWidget() against the pane to tell the two arrangements apart.
        composer_ = paneSlots_.composer(insetPanels_ ? static_cast<QWidget *>(this) : viewport_);
        if (!insetPanels_)
            viewport_->setComposerStrip(composer_);
        applyComposer(state);
    }

    // Connected after the parts are built, because onState uses viewport_ without testing it.
    if (backend_)
        connect(backend_, &MessageListBackend::stateChanged, this, &UlvoChatPane::onState);
    qApp->installEventFilter(this);
    // A report waiting when the pane opens is taken after its first frame.
    takeFeedbackLogLater();
    relayout();
}

// Only keeps the books: it notes whether the enter motion is skipped and counts the entries where
// it is not. Any one of the three reasons is enough to skip it.
void UlvoChatPane::enterChat()
{
    enterSkipped_ = inputs_.skipEnterMotion || Motion::reduced() ||
        UlvoLayout::isPhoneWidth(ScreenMetrics::of(this).width);
    if (!enterSkipped_)
        ++enterRuns_;
}

UlvoChatMessageList *UlvoChatPane::list() const
{
    return list_;
}

UlvoMsgViewport *UlvoChatPane::viewport() const
{
    return viewport_;
}

bool UlvoChatPane::insetPanels() const
{
    return insetPanels_;
}

// The text for the own chat is translated at call time and is not part of the model, so a language
// change leaves the model equal. That is why event() reapplies the header itself.
QString UlvoChatPane::titleFor(const ChatHeaderModel &model) const
{
    return model.isSelf ? AppLocalizations::of(this).chatPane_savedMessages() : model.title;
}

void UlvoChatPane::onState(const ChatState &state, const ChatState &previous)
{
    // Runs before the cached models are replaced. closeSearch redraws the header from the old
    // headerModel_; the comparison further down then brings in the new chat's header.
    if (state.activeChatJid != previous.activeChatJid) {
        // Another chat: verification closes first, then search.
        if (verifyOpen_)
            closeVerify();
        if (searchOpen_)
            closeSearch();
    }
    // Comparing with the previous path keeps unrelated state changes from queuing the same report
    // again while it waits.
    if (state.feedbackLogPath && !state.feedbackLogPath->isEmpty() &&
        state.feedbackLogPath != previous.feedbackLogPath)
        takeFeedbackLogLater();
    const ChatHeaderModel header = chatHeaderModel(state);
    if (header != headerModel_) {
        headerModel_ = header;
        applyHeader(header);
    }
    const ChatViewportModel vp = chatViewportModel(state);
    if (vp != viewportModel_) {
        viewportModel_ = vp;
        applyViewport(vp);
    }
    if (composerBuildWhen(previous, state))
        applyComposer(state);
}

void UlvoChatPane::applyHeader(const ChatHeaderModel &model)
{
    if (!header_)
        return;
    // isGroup is false for an empty address and for the own chat, so isGroupChatJid is asked only
    // about another, existing chat.
    const bool isGroup = !model.chatJid.isEmpty() && !model.isSelf && isGroupChatJid(model.chatJid);
    ChatHeaderInputs in;
    in.title = titleFor(model);
    in.chatJid = model.chatJid;
    in.isSelf = model.isSelf;
    in.isGroup = isGroup;
    in.onClose = inputs_.onClose;
    // The callbacks are handed to another object, so each holds a QPointer and does nothing once
    // the pane is gone.
    QPointer<UlvoChatPane> self(this);
    if (!model.isSelf) {
        in.onNudge = [self] {
            if (self && self->backend_)
                self->backend_->dispatch(SendMessage {QStringLiteral("*nudge*"), std::nullopt});
        };
    }
    // Until a fingerprint panel is plugged in there is nothing to verify with: no button.
    if (!model.isSelf && !isGroup && paneSlots_.verifyPanel) {
        in.onVerify = [self] {
            if (self)
                self->openVerify();
        };
    }
    in.onSearch = [self] {
        if (self)
            self->toggleSearch();
    };
    // The header learns of an open search only through this field, so openSearch and closeSearch
    // both end by applying the header again.
    in.searchOpen = searchOpen_;
    header_->setInputs(in);
}

void UlvoChatPane::applyViewport(const ChatViewportModel &model)
{
    // Starts from the current inputs so that the drop callback and the layout flags survive;
    // resizeEvent does the same the other way round and keeps the chat's fields.
    UlvoMsgViewport::Inputs vin = viewport_->inputs();
    vin.nudgeEpoch = model.nudgeEpoch;
    vin.hasChat = !model.chatJid.isEmpty();
    viewport_->setInputs(vin);
    // Panels that belong to a chat that is no longer open, or to the own chat, go.
    if (verifyOpen_ && (model.chatJid.isEmpty() || model.isSelf))
        viewport_->setVerifyPanel(nullptr);
    if (searchOpen_ && model.chatJid.isEmpty())
        viewport_->setSearchPanel(nullptr);
}

void UlvoChatPane::applyComposer(const ChatState &state)
{
    if (!composer_)
        return;
    ComposerStripInputs in;
    in.chatJid = state.activeChatJid.value_or(QString());
    in.replyingTo = state.replyingTo;
    in.editingMessage = state.editingMessage;
    in.peerName = displayNameFor(state, state.activeChatJid);
    // Both addresses must be known. Without the test for presence, two missing ones could not be
    // told from a match.
    in.isSelfChat = state.activeChatJid && state.ownJid && *state.activeChatJid == *state.ownJid;
    in.escOverlays = inputs_.escOverlays;
    in.typingText = composerTypingText(state, in.peerName);
    in.showSecureAndMention = inputs_.showDemoChrome;
    in.composerSeed = state.composerSeed;
    QPointer<UlvoChatPane> self(this);
    in.onSeedConsumed = [self] {
        if (self && self->backend_)
            self->backend_->dispatch(ClearComposerSeed {});
    };
    composer_->setInputs(in);
}

// Applies the composer directly, because composerBuildWhen compares chat states only and would not
// notice a change in inputs_.
void UlvoChatPane::setShowDemoChrome(bool show)
{
    if (inputs_.showDemoChrome == show)
        return;
    inputs_.showDemoChrome = show;
    if (backend_)
        applyComposer(backend_->state());
}

// Acts on a rise of the counter, not on its value: 3 to 4 opens the search, 4 to 4 does nothing,
// and 4 to 0 only stores the new base, from which 1 opens it again.
void UlvoChatPane::setFindRequests(qint64 requests)
{
    const bool raised = requests > findRequests_;
    findRequests_ = requests;
    if (raised)
        openSearch();
}

void UlvoChatPane::takeFeedbackLogLater()
{
    // The queued call runs from the event loop, not inside the state notification that asked for
    // it, so the dispatch in takeFeedbackLog does not re-enter onState halfway through.
    QPointer<UlvoChatPane> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->takeFeedbackLog();
        },
        Qt::QueuedConnection);
}

void UlvoChatPane::takeFeedbackLog()
{
    if (!backend_)
        return;
    // Read again and copied: the path may have changed or gone while the call was queued, and the
    // dispatch below may alter the state. Without a composer the report is left in the state and
    // not cleared.
    const std::optional<QString> path = backend_->state().feedbackLogPath;
    if (!path || path->isEmpty() || !composer_)
        return;
    composer_->replaceNamed(*path, QStringLiteral("text/plain"));
    backend_->dispatch(ClearFeedbackLog {});
}

// ---- Search and verification -------------------------------------------------------------------

void UlvoChatPane::openSearch()
{
    // A repeated request does not build a second panel; it returns the focus to the field of the
    // one already there.
    if (searchOpen_) {
        if (searchPanel_)
            searchPanel_->focusField();
        return;
    }
    searchOpen_ = true;
    searchEsc_.open();
    if (paneSlots_.searchPanel && !viewportModel_.chatJid.isEmpty()) {
        // Address and name are fixed when the panel is made. They stay right because onState
        // closes the search when another chat becomes active.
        ChatSearchPanelInputs in;
        in.chatJid = viewportModel_.chatJid;
        in.peerName = viewportModel_.isSelf ? AppLocalizations::of(this).chatPane_savedMessages()
                                            : viewportModel_.title;
        in.isGroup = !viewportModel_.isSelf && isGroupChatJid(viewportModel_.chatJid);
        QPointer<UlvoChatPane> self(this);
        in.onClose = [self] {
            if (self)
                self->closeSearch();
        };
        in.onPick = [self](const QString &localId) {
            if (self && self->backend_)
                self->backend_->revealSearchHit(localId);
        };
        searchPanel_ = paneSlots_.searchPanel(in, viewport_);
        viewport_->setSearchPanel(searchPanel_);
        if (searchPanel_)
            searchPanel_->focusField();
    }
    applyHeader(headerModel_);
}

void UlvoChatPane::closeSearch()
{
    if (!searchOpen_)
        return;
    searchEsc_.close();
    // Cleared before applyHeader, which passes searchOpen_ on; the other way round the header
    // would still show the search as open.
    searchOpen_ = false;
    viewport_->setSearchPanel(nullptr);
    searchPanel_ = nullptr;
    applyHeader(headerModel_);
}

void UlvoChatPane::toggleSearch()
{
    if (searchOpen_)
        closeSearch();
    else
        openSearch();
}

// Reports whether there was something to close, so with the search closed this handler does not
// claim the key.
bool UlvoChatPane::dismissSearchEsc()
{
    if (!searchOpen_)
        return false;
    closeSearch();
    return true;
}

void UlvoChatPane::openVerify()
{
    // An Esc handler only for a panel the user sees: without one Esc would be swallowed.
    if (verifyOpen_ || !paneSlots_.verifyPanel || viewportModel_.chatJid.isEmpty() ||
        viewportModel_.isSelf)
        return;
    ChatVerifyPanelInputs in;
    in.peerJid = viewportModel_.chatJid;
    in.peerName = viewportModel_.title;
    QPointer<UlvoChatPane> self(this);
    in.onClose = [self] {
        if (self)
            self->closeVerify();
    };
    // The panel is made before any state changes. If the slot returns null, verifyOpen_ stays
    // false and no Esc handler is opened.
    QWidget *panel = paneSlots_.verifyPanel(in, viewport_);
    if (!panel)
        return;
    verifyOpen_ = true;
    verifyEsc_.open();
    verifyPanel_ = panel;
    viewport_->setVerifyPanel(verifyPanel_);
}

void UlvoChatPane::closeVerify()
{
    if (!verifyOpen_)
        return;
    verifyEsc_.close();
    verifyOpen_ = false;
    viewport_->setVerifyPanel(nullptr);
    verifyPanel_ = nullptr;
}

bool UlvoChatPane::dismissVerifyEsc()
{
    if (!verifyOpen_)
        return false;
    closeVerify();
    return true;
}

// ---- Keys --------------------------------------------------------------------------------------

bool UlvoChatPane::onFindKey(QKeyEvent *event)
{
    // A false result lets the key go on to its normal receiver; only a key that opened or
    // refocused the search is consumed.
    if (!isFindKey(event->key(), event->modifiers(), event->isAutoRepeat()))
        return false;
    // Not while a dialog or menu is above the pane.
    if (!isVisible() || QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
        WindowLayer::topIn(window()))
        return false;
    openSearch();
    return true;
}

bool UlvoChatPane::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application sees one key press several times: at the window, at the focus
    // widget and, if unhandled, at its parents. The focus test leaves out the parents, and the
    // window test leaves out other top-level windows.
    if (event->type() == QEvent::KeyPress) {
        // Keys of the pane's own window only; a key reaches the window first, then its widgets.
        const bool ours = watched == static_cast<QObject *>(window()->windowHandle()) ||
            (watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == window() &&
             QApplication::focusWidget() == watched);
        if (ours && onFindKey(static_cast<QKeyEvent *>(event)))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Layout ------------------------------------------------------------------------------------

bool UlvoChatPane::event(QEvent *e)
{
    // Qt posts this when a child's size hint changes, for instance when the composer grows. With
    // no QLayout to react, the pane has to lay itself out again.
    if (e->type() == QEvent::LayoutRequest)
        relayout();
    if (e->type() == QEvent::LanguageChange)
        applyHeader(headerModel_);
    return QWidget::event(e);
}

void UlvoChatPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const ScreenMetrics m = ScreenMetrics::of(this);
    const bool inset = UlvoLayout::phoneChatInsetPanels(m);
    UlvoMsgViewport::Inputs vin = viewport_->inputs();
    vin.phoneFlat = UlvoLayout::msgViewportPhoneFlat(m);
    // insetPanels_ must be current before the composer is moved below and before relayout, since
    // both choose their branch by it.
    if (inset != insetPanels_) {
        insetPanels_ = inset;
        vin.insetPanels = inset;
    }
    viewport_->setInputs(vin);
    if (composer_) {
        if (insetPanels_ && composer_->parentWidget() != this) {
            // Taken back, not replaced: replacing would delete the composer the pane still holds.
            viewport_->takeComposerStrip();
            composer_->setParent(this);
            // QWidget::setParent hides the widget, so it has to be shown again after the move.
            composer_->show();
        } else if (!insetPanels_ && composer_->parentWidget() == this) {
            viewport_->setComposerStrip(composer_);
        }
    }
    relayout();
}

void UlvoChatPane::relayout()
{
    if (!viewport_)
        return;
    const ScreenMetrics m = ScreenMetrics::of(this);
    const QRect r = rect();
    int top = 0;
    if (header_) {
        const QMarginsF wrap = UlvoLayout::chatHeaderWrap(m);
        // With margins of 8 on the left, right and top and 4 below, a pane 400 wide gives the
        // header 384. If it wants a height of 48, top becomes 8 + 48 + 4 = 60.
        const int w = std::max(0, int(r.width() - wrap.left() - wrap.right()));
        const int h = wantedHeight(header_, w);
        header_->setGeometry(int(wrap.left()), int(wrap.top()), w, h);
        top = int(wrap.top()) + h + int(wrap.bottom());
    }
    QRect area(0, top, r.width(), std::max(0, r.height() - top));
    if (insetPanels_) {
        int c = 0;
        if (composer_ && composer_->parentWidget() == this) {
            // Capped at the space under the header, so a tall composer cannot cover it.
            c = std::min(area.height(), wantedHeight(composer_, area.width()));
            // QRect::bottom() is the last row inside, hence the + 1. An area with top 60 and
            // height 540 ends at row 599; a composer of 50 starts at 550, and the viewport's area
            // then ends at 549.
            composer_->setGeometry(area.left(), area.bottom() + 1 - c, area.width(), c);
            if (handoff_)
                handoff_->setComposerHeight(c);
        }
        area.setBottom(area.bottom() - c);
        viewport_->setGeometry(inset(area, UlvoLayout::chatViewportPanelWrap(m)));
    } else {
        viewport_->setGeometry(inset(area, UlvoLayout::chatViewportWrap(m)));
    }
    viewport_->setOuterColor(UlvoContext::ulvo(this).surfaceAlt);
    // The pane itself paints the shadow around the viewport, so a moved viewport needs the pane
    // repainted too.
    update();
}

void UlvoChatPane::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), UlvoContext::ulvo(this).surfaceAlt);
    // Drawn here because a child widget cannot paint outside its own rectangle, and the shadow
    // falls outside the viewport's.
    if (viewport_) {
        if (const std::optional<UlvoShadow> s = viewport_->frameShadow()) {
            p.setRenderHint(QPainter::Antialiasing);
            UlvoPaint::paintShadow(p, QRectF(viewport_->geometry()), viewport_->cornerRadius(), *s);
        }
    }
}

} // namespace morvex

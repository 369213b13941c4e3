/*
 * Runs a command palette as a dimmed overlay with one card on it. Typed text, caret moves, new
 * inputs, arrow keys and hovering all end in rebuild(), which derives the whole model again from
 * the inputs, the field text and the last body hits, then hands it to the list and the footer and
 * sizes the card. The message-body search runs beside this: it is debounced, tagged with a
 * generation number, and triggers another rebuild when its answer is still current. Choosing an
 * entry or closing goes out through callbacks in the inputs. The card's blurred backdrop is a
 * picture of the window that must be taken while the palette itself draws nothing.
 */
#include "presentation/command/ulvo_command_palette.h"

#include "presentation/command/ulvo_command_palette_widgets.h"

#include "domain/jid_helpers.h"
#include "domain/text_bounds.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace morvex {

// --- Pure parts -------------------------------------------------------------------------------

CmdkCardFrame cmdkCardFrame(const QSizeF &window, const QMarginsF &safe)
{
    // A 1000 x 800 window is wide: width 560, left 220, top 96, and a height limit of 576 cut to
    // 520. A 400 x 700 window without insets is narrow: width 368, left 16, top 24, and both
    // limits come to 652.
    CmdkCardFrame f;
    const qreal w = window.width();
    const qreal h = window.height();
    f.narrow = std::isfinite(w) && w < 768;
    // The 32 is the 16 pixel margin on both sides. Below 32 pixels of window width the card gets
    // width 0 rather than a negative one.
    f.width = std::max<qreal>(0, std::min<qreal>(560, w - 32));
    f.left = std::max<qreal>(16, (w - f.width) / 2);
    qreal bottom;
    qreal limit;
    if (f.narrow) {
        f.top = std::max<qreal>(safe.top(), 24);
        bottom = h - std::max<qreal>(safe.bottom(), 24);
        // The limit subtracts the insets in addition to the 48, while top and bottom take the
        // larger of inset and 24. With a top inset of 40 in a 700 high window the limit is 612
        // although the room is 636, and the smaller one wins.
        limit = h - 48 - safe.top() - safe.bottom();
    } else {
        f.top = h * 0.12;
        bottom = h - 16;
        limit = std::clamp<qreal>(h * 0.72, 0, 520);
    }
    const qreal room = std::max<qreal>(0, bottom - f.top);
    // A very low window can make the limit zero or negative. The room is used then, and it is
    // already held at 0 or more.
    f.maxHeight = limit > 0 ? std::min(limit, room) : room;
    return f;
}

CmdkLabels cmdkLabels(const AppLocalizations &t)
{
    CmdkLabels l;
    l.needsAttention = t.cmdk_needsAttention();
    l.messages = t.cmdk_messages();
    l.rooms = t.cmdk_rooms();
    l.contacts = t.cmdk_contacts();
    l.views = t.cmdk_views();
    l.actions = t.cmdk_actions();
    l.settings = t.cmdk_settings();
    l.sendFeedback = t.cmdk_sendFeedback();
    l.createInvite = t.cmdk_createInvite();
    l.newChat = t.cmdk_newChat();
    l.findInChat = t.cmdk_findInChat();
    l.typing = t.cmdk_typing();
    l.mail = t.cmdk_mail();
    l.notes = t.cmdk_notes();
    l.calendar = t.cmdk_calendar();
    l.reminders = t.cmdk_reminders();
    l.agentMail = t.cmdk_agentMail();
    l.search = t.cmdk_search();
    return l;
}

namespace {

QColor rgba(quint32 argb)
{
    // fromRgba keeps the top byte as alpha. The plain QColor constructor for a QRgb would drop it
    // and make the shadows opaque.
    return QColor::fromRgba(argb);
}

} // namespace

// --- UlvoCommandPalette
// -----------------------------------------------------------------------------

UlvoCommandPalette::UlvoCommandPalette(UlvoCommandPaletteInputs inputs, Scheduler *scheduler,
                                       QWidget *parent)
    : QWidget(parent), inputs_(std::move(inputs)),
      scheduler_(scheduler ? scheduler : &Scheduler::system()), bodyDebounce_(*scheduler_, this)
{
    // scheduler_ must stay declared before bodyDebounce_ in the class, because members are
    // initialised in declaration order and the timer is built from *scheduler_.
    setFocusPolicy(Qt::NoFocus);
    // The card gets a function returning a reference, not an image, so each paint reads the
    // snapshot that is current then.
    card_ = new CmdkCard(this, [this]() -> const QImage & { return blurred_; });
    auto *column = new QVBoxLayout(card_);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto *searchRow = new QWidget(card_);
    auto *searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(8, 8, 8, 8);
    search_ = new UlvoSearchField(searchRow);
    search_->setPlain(true);
    searchLayout->addWidget(search_);
    column->addWidget(searchRow);
    // The close button and the keycap are children of the search field and lie over its right end.
    // placeCard() therefore positions them in the field's coordinates.
    closeButton_ = new CloseButton(
        [this] {
            if (inputs_.onClose)
                inputs_.onClose();
        },
        search_);
    escCap_ = new EscKeycap(search_);

    scroll_ = ulvoClearScrollArea(card_);
    scroll_->setAutoFillBackground(false);
    list_ = new CmdkListView([this](int i) { hoverRow(i); }, [this](int i) { runRow(i); }, nullptr);
    list_->setAutoFillBackground(false);
    scroll_->setWidget(list_);
    column->addWidget(scroll_, 1);
    footer_ = new CmdkFooter(card_);
    column->addWidget(footer_);

    QLineEdit *edit = search_->lineEdit();
    connect(edit, &QLineEdit::textChanged, this, [this] { onQuery(); });
    // A caret move alone also counts as a query event: it puts the selection back on the first row
    // and restarts the debounce.
    connect(edit, &QLineEdit::cursorPositionChanged, this, [this] { onQuery(); });
    connect(&ThemeController::instance(), &ThemeController::colorsChanged, this,
            [this] { update(); });

    applyTexts();
    // This comes last because rebuild() reaches the list, the footer, the field and both overlays
    // through placeCard().
    rebuild();
}

UlvoCommandPalette::~UlvoCommandPalette()
{
    // The timer and the running tasks hold this object and would rebuild into widgets that are
    // deleted below, so they are stopped first.
    bodyDebounce_.cancel();
    tasks_.close();
    // The field reports its last focus and caret changes while it is destroyed: by then the
    // palette's members are gone, so its children go first, unheard.
    disconnect(search_->lineEdit(), nullptr, this, nullptr);
    delete card_;
    card_ = nullptr;
}

QLineEdit *UlvoCommandPalette::field() const
{
    return search_->lineEdit();
}

QWidget *UlvoCommandPalette::card() const
{
    return card_;
}

QScrollArea *UlvoCommandPalette::listScroll() const
{
    return scroll_;
}

void UlvoCommandPalette::setInputs(UlvoCommandPaletteInputs inputs)
{
    // The query, the selection and the body hits survive new inputs, and no new body search is
    // started. The selection is an index, so it may point at another entry if the order changed.
    inputs_ = std::move(inputs);
    rebuild();
}

void UlvoCommandPalette::applyTexts()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    search_->setHint(t.cmdk_placeholder());
    setAccessibleName(t.cmdk_placeholder());
    closeButton_->setToolTip(t.cmdk_close());
    closeButton_->setAccessibleName(t.cmdk_close());
}

CommandPaletteModel UlvoCommandPalette::buildModel() const
{
    // Reads the state without changing it, so runRow() can call it as well as rebuild().
    const AppLocalizations &t = AppLocalizations::of(this);
    const auto preview = [this](const ChatSession &s, bool room) {
        if (inputs_.previewFor)
            return inputs_.previewFor(s, room);
        return s.lastMessage.value_or(QString());
    };
    SessionCmdkRoomSource source;
    source.sessions = inputs_.sessions;
    source.hooks = inputs_.roomHooks;
    source.extraRooms = inputs_.rooms;
    // This lambda and in.previewFor below capture locals by reference, so they may be called only
    // while this function runs. Room previews ask for the room wording and are passed through
    // cmdkPlain; session previews are not.
    source.previewFor = [&](const ChatSession &s) { return cmdkPlain(preview(s, true)); };

    CommandPaletteInputs in;
    in.query = search_->lineEdit()->text();
    in.sessions = inputs_.sessions;
    in.loadedRooms = source.load();
    in.contacts = inputs_.contacts;
    in.ownJid = inputs_.ownJid;
    in.activeJid = inputs_.activeJid;
    in.bodyHits = bodyHits_;
    in.labels = cmdkLabels(t);
    const QString saved = t.cmdk_savedMessages();
    const std::optional<QString> own = inputs_.ownJid;
    // A conversation whose JID equals the own one is titled as saved messages instead of by its
    // name.
    in.titleFor = [own, saved](const ChatSession &s) {
        if (own && s.remoteJid == *own)
            return saved;
        return displayLabel(s.displayName, s.remoteJid);
    };
    in.previewFor = [&](const ChatSession &s) { return preview(s, false); };
    in.inMessagesView = inputs_.inMessagesView;
    in.isAdmin = inputs_.isAdmin;
    in.showDemoChrome = inputs_.showDemoChrome;
    return buildCommandPalette(in);
}

void UlvoCommandPalette::clampSelection()
{
    // With row 7 selected and only 3 rows left the selection becomes 2. An empty list gives 0,
    // which is then no valid row, so users of the index must still check it.
    const int n = int(model_.flat().size());
    const int clamped = n == 0 ? 0 : std::clamp(selected_, 0, n - 1);
    if (clamped != selected_)
        selected_ = clamped;
}

void UlvoCommandPalette::rebuild()
{
    // The order matters: clamping reads the new model, and placeCard() needs the footer's mode and
    // the list's new content height to work out the card's height.
    model_ = buildModel();
    clampSelection();
    footer_->setMode(model_.query.mode);
    list_->setModel(model_, selected_);
    placeCard();
    if (followSelection_ && !model_.flat().isEmpty()) {
        // After the frame, once the list has its size.
        QMetaObject::invokeMethod(
            this,
            [this, guard = QPointer<UlvoCommandPalette>(this)] {
                if (guard)
                    reveal();
            },
            Qt::QueuedConnection);
    }
    update();
}

void UlvoCommandPalette::reveal()
{
    // Checked again here because this call was queued: the pointer may have taken over the
    // selection in between.
    if (!followSelection_)
        return;
    const QRect row = list_->rowRect(selected_);
    if (row.isNull())
        return;
    QScrollBar *bar = scroll_->verticalScrollBar();
    const int top = bar->value();
    const int visible = scroll_->viewport()->height();
    if (visible <= 0)
        return;
    // Scrolls only as far as needed. With 300 visible pixels at scroll value 0, a row whose
    // bottom() is 340 sets the value to 41. The +1 is there because QRect::bottom() is the last
    // pixel inside the rectangle.
    if (selected_ == 0)
        bar->setValue(0); // with its group's head
    else if (row.bottom() + 1 > top + visible)
        bar->setValue(row.bottom() + 1 - visible);
    else if (row.top() < top)
        bar->setValue(row.top()); // moved up past the top: bring it back
}

void UlvoCommandPalette::onQuery()
{
    // A new query starts at its first row. Body hits of the previous text stay in the list until
    // the new answer arrives or the text becomes empty.
    selected_ = 0;
    followSelection_ = true;
    scheduleBody();
    rebuild();
}

void UlvoCommandPalette::scheduleBody()
{
    bodyDebounce_.cancel();
    const QString text = parseCmdkQuery(search_->lineEdit()->text()).text;
    if (!text.isEmpty()) {
        // Each change takes a new number. If "a" is being searched as 1 and the text becomes "ab",
        // number 2 is current and the answer for 1 is ignored when it comes.
        const qint64 generation = ++bodyGeneration_;
        bodyDebounce_.start(kBodyDebounce, [this, text, generation] {
            tasks_.spawn("[Palette] body search", runBody(text, generation));
        });
    } else {
        ++bodyGeneration_; // a search in flight is dropped
        if (!bodyHits_.isEmpty()) {
            bodyHits_.clear();
            rebuild();
        }
    }
}

QCoro::Task<void> UlvoCommandPalette::runBody(QString text, qint64 generation)
{
    // Text and generation are taken by value so that they live in the coroutine frame across the
    // wait.
    if (!inputs_.bodySearch)
        co_return;
    const QSet<QString> hits = co_await guarded(tasks_, inputs_.bodySearch(text));
    // The query may have changed during the wait, so this check has to come after co_await and
    // before bodyHits_ is touched.
    if (bodyGeneration_ != generation)
        co_return;
    bodyHits_ = hits;
    rebuild();
    emit bodyHitsApplied();
}

void UlvoCommandPalette::move(int delta)
{
    followSelection_ = true;
    const int n = int(model_.flat().size());
    // The ends do not wrap: on the last of 5 rows, +1 stays at index 4.
    selected_ = n == 0 ? 0 : std::clamp(selected_ + delta, 0, n - 1);
    rebuild();
}

void UlvoCommandPalette::hoverRow(int index)
{
    // The second condition lets the pointer take over even on the row already selected. With
    // following off, rebuild() queues no reveal(), so the list does not scroll away under the
    // pointer.
    if (index != selected_ || followSelection_) {
        followSelection_ = false;
        selected_ = index;
        rebuild();
    }
}

void UlvoCommandPalette::runRow(int index)
{
    // The entry is looked up in a freshly built model. The local list also keeps the item alive if
    // onActivate causes a rebuild. Enter on an empty list arrives as index 0 and stops at the
    // range check.
    const QList<CmdkItem> flat = buildModel().flat();
    if (index < 0 || index >= flat.size())
        return;
    if (inputs_.onActivate)
        inputs_.onActivate(flat[index]);
}

QRect UlvoCommandPalette::rowRect(int index) const
{
    return list_->rowRect(index);
}

bool UlvoCommandPalette::handleKey(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape counts as used even when no onClose is set.
        if (inputs_.onClose)
            inputs_.onClose();
        return true;
    case Qt::Key_Down:
        move(+1);
        return true;
    case Qt::Key_Up:
        move(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        runRow(selected_);
        return true;
    default:
        return false;
    }
}

void UlvoCommandPalette::placeCard()
{
    frame_ = cmdkCardFrame(size());
    const bool narrow = frame_.narrow;
    search_->setFontSize(narrow ? 16 : 13);
    search_->setBoxHeight(narrow ? 44 : 34);
    search_->setRightPadding(narrow ? 48 : 52);
    closeButton_->setVisible(narrow);
    escCap_->setVisible(!narrow);

    const int fieldH = narrow ? 44 : 34;
    const int searchRowH = fieldH + 16;
    const int cardW = int(std::floor(frame_.width));
    // The footer's height depends on its width, which is the card's less the 1 pixel layout margin
    // on each side.
    const int footerH = footer_->heightForWidth(cardW - 2);
    const int listWanted = std::max(72, list_->contentHeight());
    const int maxH = int(std::floor(frame_.maxHeight));
    // For a wide window with an empty list and a one-line footer this is 2 + 50 + 72 + 41 = 165.
    // When the sum exceeds maxH the list, which has the stretch, gives way and scrolls.
    const int cardH = std::min(maxH, 2 + searchRowH + listWanted + footerH);
    card_->setGeometry(int(std::lround(frame_.left)), int(std::lround(frame_.top)), cardW, cardH);
    // Applies the layout at once, so the field's width read next belongs to the new geometry. The
    // fallback subtracts the 2 pixels of card margin and 16 of row padding.
    card_->layout()->activate();
    const int fieldW = search_->width() > 0 ? search_->width() : cardW - 18;
    closeButton_->move(fieldW - closeButton_->width(), (fieldH - closeButton_->height()) / 2);
    escCap_->move(fieldW - escCap_->width() - 12, (fieldH - escCap_->height()) / 2);
}

void UlvoCommandPalette::refreshSnapshot()
{
    QWidget *window = this->window();
    // A palette that is its own window has nothing behind it to picture.
    if (!window || window == this || size().isEmpty())
        return;
    // The window as it is behind the palette: the palette draws nothing while it is taken.
    QWidget *focus = QApplication::focusWidget();
    // render() also paints this widget as a child of the window. The flag keeps the dimming and
    // shadows out of the picture, and hiding the card keeps its contents out. Hiding can take the
    // focus from the field, so it is given back afterwards.
    snapshotting_ = true;
    card_->hide();
    // Sized in device pixels: 400 x 300 at ratio 2 gives 800 x 600. Only the area under the
    // palette is rendered, so the image's origin is the palette's origin, which the card relies on
    // when it cuts out its part.
    QImage shot(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    shot.setDevicePixelRatio(devicePixelRatioF());
    shot.fill(Qt::transparent);
    {
        QPainter p(&shot);
        window->render(&p, QPoint(), QRegion(QRect(mapTo(window, QPoint(0, 0)), size())),
                       QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    card_->show();
    snapshotting_ = false;
    if (focus)
        focus->setFocus();
    // A cheap wide blur: down to an eighth and back up, smoothly, twice.
    const QSize small(std::max(1, shot.width() / 8), std::max(1, shot.height() / 8));
    // An 800 x 600 picture goes to 100 x 75, then 400 x 300, then back to full size. The lower
    // bound of 1 above keeps a tiny window from giving an empty image.
    QImage b = shot.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                   .scaled(shot.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                   .scaled(shot.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    b.setDevicePixelRatio(shot.devicePixelRatio());
    blurred_ = b;
    card_->update();
}

void UlvoCommandPalette::paintEvent(QPaintEvent *)
{
    if (snapshotting_)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // 0.48 of 255 rounds to an alpha of 122. The shadows are painted here because the card, as a
    // child widget, cannot draw outside its own rectangle.
    p.fillRect(rect(), QColor(0, 30, 20, int(std::round(0.48 * 255))));
    const QRectF box = QRectF(card_->geometry());
    if (UlvoContext::isDark(this)) {
        UlvoPaint::paintShadow(p, box, 14, UlvoShadow {rgba(0x99000000), QPointF(0, 8), 24, 0});
    } else {
        UlvoPaint::paintShadow(p, box, 14, UlvoShadow {rgba(0x24405A46), QPointF(0, 4), 14, 0});
        UlvoPaint::paintShadow(p, box, 14, UlvoShadow {rgba(0xFFA8D4CC), QPointF(0, 0), 0, 1});
    }
}

void UlvoCommandPalette::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    placeCard();
    // Before the first show there is no need for a picture, since showEvent() takes one.
    if (isVisible())
        refreshSnapshot();
}

void UlvoCommandPalette::mousePressEvent(QMouseEvent *e)
{
    // The barrier: a press outside the card closes the palette.
    if (!card_->geometry().contains(e->position().toPoint()) && inputs_.onClose)
        inputs_.onClose();
}

void UlvoCommandPalette::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    placeCard();
    refreshSnapshot();
    if (!focusedOnce_) {
        // Only the first show moves the focus to the field; it is queued so that it happens after
        // the show has been handled.
        focusedOnce_ = true;
        QMetaObject::invokeMethod(
            this,
            [guard = QPointer<UlvoCommandPalette>(this)] {
                if (guard)
                    guard->search_->lineEdit()->setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
    }
}

void UlvoCommandPalette::changeEvent(QEvent *e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) {
        // The group titles and labels are part of the model, so the new language needs a rebuild
        // as well as new field texts.
        applyTexts();
        rebuild();
    }
}

bool UlvoCommandPalette::event(QEvent *e)
{
    return QWidget::event(e);
}

} // namespace morvex

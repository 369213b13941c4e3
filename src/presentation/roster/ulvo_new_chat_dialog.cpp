#include "presentation/roster/ulvo_new_chat_dialog.h"

#include "async/completer.h"
#include "domain/jid_helpers.h"
#include "domain/text_bounds.h"
#include "presentation/chat_bloc/message_predicates.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/widgets/ulvo_alert_dialog.h"
#include "presentation/widgets/ulvo_controls.h"
#include "presentation/widgets/ulvo_modal.h"

#include <QCoroSignal>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace morvex {

namespace {


// The thin running progress bar, with 8 px of room around it.
class ThinProgress : public QWidget {
public:
    explicit ThinProgress(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(4 + 16);
        anim_ = new QVariantAnimation(this);
        anim_->setStartValue(0.0);
        anim_->setEndValue(1.0);
        anim_->setDuration(1400);
        anim_->setLoopCount(-1);
        connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            t_ = v.toReal();
            update();
        });
        followTheme(this);
    }

protected:
    void showEvent(QShowEvent *) override
    {
        if (!Motion::reduced())
            anim_->start();
    }
    void hideEvent(QHideEvent *) override { anim_->stop(); }
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        const QRectF track(8, 8, width() - 16, 4);
        p.fillRect(track, c.surfaceHigh);
        // A segment a third of the track long that runs across it.
        const qreal seg = track.width() / 3;
        const qreal x = track.left() - seg + (track.width() + seg) * t_;
        p.fillRect(QRectF(x, track.top(), seg, track.height()) & track, c.accent);
    }

private:
    QVariantAnimation *anim_;
    qreal t_ = 0.3;
};

// "No matching users", with 8 px of room around it.
class NoteText : public QWidget {
public:
    explicit NoteText(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(int(std::ceil(style(UlvoColors::light()).lineHeightPx())) + 16);
        followTheme(this);
    }
    static TextStyle style(const UlvoColors &c)
    {
        return UlvoType::sansStyle({.color = c.textMuted, .size = 13});
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        UlvoText::paint(p, QRectF(rect()).adjusted(8, 8, -8, -8),
                        AppLocalizations::of(this).rosterNoMatchingUsers(),
                        style(UlvoContext::ulvo(this)), Qt::AlignLeft | Qt::AlignVCenter);
    }
};

// One match: a round letter avatar and the label.
class ResultRow : public QWidget {
public:
    static constexpr int kHeight = 44;

    ResultRow(const SearchResult &result, std::function<void()> onPick, QWidget *parent)
        : QWidget(parent), label_(displayLabel(result.name, result.jid)),
          initial_(label_.trimmed().isEmpty() ? QStringLiteral("?") : initialOf(label_)),
          onPick_(std::move(onPick))
    {
        setFixedHeight(kHeight);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setAccessibleName(label_);
        setToolTip(result.jid);
        followTheme(this);
    }
    QString label() const { return label_; }
    QString initial() const { return initial_; }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
            update();
        return QWidget::event(e);
    }
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onPick_)
            onPick_();
    }
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.rowHover);
            p.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        const QRectF av(8, (height() - 32) / 2.0, 32, 32);
        p.setPen(QPen(c.border, 1));
        p.setBrush(c.surfaceHigh);
        p.drawEllipse(av.adjusted(0.5, 0.5, -0.5, -0.5));
        UlvoText::paint(p, av, initial_,
                        UlvoType::sansStyle(
                            {.color = c.textSecondary, .height = 1.0, .size = 13, .weight = 600}),
                        Qt::AlignCenter);
        const TextStyle st = UlvoType::sansStyle({.color = c.text, .size = 13, .weight = 500});
        const QRectF text(av.right() + 12, 0, width() - av.right() - 20, height());
        const QString shown = QFontMetricsF(st.font()).elidedText(
            inertBidiText(label_), Qt::ElideRight, std::max(0.0, text.width()));
        UlvoText::paint(p, text, shown, st, Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    QString label_;
    QString initial_;
    std::function<void()> onPick_;
};

} // namespace

UlvoNewChatDialog::UlvoNewChatDialog(UlvoUserSearch search, Scheduler &scheduler, QWidget *parent)
    : QWidget(parent), search_(std::move(search)), debounce_(scheduler, this)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    field_ = new UlvoLoginTextInput(this);
    field_->setHint(t.rosterNewChatHint());
    field_->setAutofocus(true);
    col->addWidget(field_);
    col->addSpacing(12);
    progress_ = new ThinProgress(this);
    col->addWidget(progress_);
    auto *area = ulvoClearScrollArea(this, {.clearSheet = true, .bars = UlvoScrollBehavior {}});
    list_ = area;
    listBody_ = new QWidget;
    listBody_->setAttribute(Qt::WA_TranslucentBackground);
    auto *rows = new QVBoxLayout(listBody_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    area->setWidget(listBody_);
    listBody_->setAutoFillBackground(false);
    col->addWidget(list_);
    note_ = new NoteText(this);
    col->addWidget(note_);
    col->addStretch(1);

    connect(field_->lineEdit(), &QLineEdit::textChanged, this,
            [this](const QString &text) { onChanged(text); });
    connect(field_->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { emit answered(answerText()); });
    redraw();
}

UlvoNewChatDialog::~UlvoNewChatDialog()
{
    debounce_.cancel();
}

QLineEdit *UlvoNewChatDialog::field() const
{
    return field_->lineEdit();
}

QString UlvoNewChatDialog::answerText() const
{
    return field_->lineEdit()->text().trimmed();
}

QList<QWidget *> UlvoNewChatDialog::resultRows() const
{
    return rows_;
}

bool UlvoNewChatDialog::showsNoMatches() const
{
    return note_->isVisibleTo(this);
}

bool UlvoNewChatDialog::showsProgress() const
{
    return progress_->isVisibleTo(this);
}

QSize UlvoNewChatDialog::sizeHint() const
{
    return QSize(kContentWidth, layout()->sizeHint().height());
}

void UlvoNewChatDialog::onChanged(const QString &text)
{
    // Only the text of the last change within a pause is searched.
    debounce_.start(kDebounce,
                    [this, text] { tasks_.spawn("[roster] user search", search(text)); });
}

QCoro::Task<void> UlvoNewChatDialog::search(QString text)
{
    const QString q = text.trimmed();
    if (q != lastQuery_) {
        loading_ = q.size() >= 2;
        redraw();
    }
    lastQuery_ = q;
    if (q.size() < 2) {
        results_.clear();
        loading_ = false;
        redraw();
        co_return;
    }
    UlvoUserSearch search = search_;
    QList<SearchResult> answer;
    if (search)
        answer = co_await guarded(tasks_, search(q));
    // An answer to an older query, or after the dialog closed, is dropped.
    if (lastQuery_ != q)
        co_return;
    results_ = answer;
    loading_ = false;
    redraw();
}

void UlvoNewChatDialog::redraw()
{
    progress_->setVisible(loading_);
    qDeleteAll(rows_);
    rows_.clear();
    auto *rowsLayout = static_cast<QVBoxLayout *>(listBody_->layout());
    if (!loading_) {
        for (const SearchResult &r : std::as_const(results_)) {
            const QString jid = r.jid;
            auto *row = new ResultRow(
                r, [this, jid] { emit answered(jid); }, listBody_);
            rowsLayout->addWidget(row);
            rows_.append(row);
        }
    }
    const bool listShown = !loading_ && !results_.isEmpty();
    list_->setVisible(listShown);
    // At most 240 high, shorter when the results need less; beyond that the list scrolls.
    list_->setFixedHeight(std::min(240, int(results_.size()) * ResultRow::kHeight));
    note_->setVisible(!loading_ && results_.isEmpty() && lastQuery_.size() >= 2);
    updateGeometry();
}

UlvoModalOverlay *
openUlvoNewChatDialog(QWidget *context, UlvoUserSearch search, Scheduler &scheduler,
                      std::function<void(const std::optional<QString> &answer)> done)
{
    if (!context)
        return nullptr;
    const AppLocalizations &t = AppLocalizations::of(context);
    const UlvoColors &c = UlvoContext::ulvo(context);
    auto *content = new UlvoNewChatDialog(std::move(search), scheduler);
    QPointer<UlvoNewChatDialog> ref(content);
    const TextStyle title = UlvoType::sansStyle(
        {.color = c.textSecondary, .letterSpacing = 0.325, .size = 13, .weight = 600});
    auto *dialog = new UlvoAlertDialog(t.rosterNewChatTitle(), title, content,
                                       {{t.rosterCancel(), false, QVariant()},
                                        {t.rosterStart(), true, QVariant(), [ref]() -> QVariant {
                                             return ref ? QVariant(ref->answerText()) : QVariant();
                                         }}});
    QObject::connect(content, &UlvoNewChatDialog::answered, dialog,
                     [dialog](const QString &text) { dialog->finish(text); });
    UlvoModalOverlay *overlay = showUlvoAlertDialog(context, dialog, 360 + 48);
    if (!overlay) {
        delete dialog;
        return nullptr;
    }
    if (done) {
        QPointer<UlvoAlertDialog> d(dialog);
        QObject::connect(overlay, &UlvoModalOverlay::finished, overlay, [d, done] {
            const QVariant v = d ? d->result() : QVariant();
            done(v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt);
        });
    }
    return overlay;
}

QCoro::Task<std::optional<QString>> showUlvoNewChatDialog(QWidget *context, UlvoUserSearch search,
                                                          Scheduler &scheduler)
{
    struct Outcome {
        Completer done;
        std::optional<QString> answer;
    };
    auto outcome = std::make_shared<Outcome>();
    UlvoModalOverlay *overlay = openUlvoNewChatDialog(
        context, std::move(search), scheduler, [outcome](const std::optional<QString> &answer) {
            outcome->answer = answer;
            // The waiter resumes in a later turn, not inside the click.
            QMetaObject::invokeMethod(&outcome->done, &Completer::complete, Qt::QueuedConnection);
        });
    if (!overlay)
        co_return std::nullopt;
    QObject::connect(overlay, &QObject::destroyed, &outcome->done, [outcome] {
        QMetaObject::invokeMethod(&outcome->done, &Completer::complete, Qt::QueuedConnection);
    });
    if (!outcome->done.isCompleted())
        co_await qCoro(&outcome->done, &Completer::completed);
    co_return outcome->answer;
}

namespace {

QCoro::Task<QList<SearchResult>> searchWith(QPointer<XmppService> service, QString query)
{
    if (!service)
        co_return QList<SearchResult> {};
    co_return co_await service->searchUsers(query);
}

} // namespace

QCoro::Task<std::optional<QString>> showUlvoNewChatDialog(QWidget *context, XmppService *service)
{
    QPointer<XmppService> svc(service);
    co_return co_await showUlvoNewChatDialog(context,
                                             [svc](QString q) { return searchWith(svc, q); });
}

} // namespace morvex

// Renders every shared control in light and dark at phone, tablet and desktop widths into PNG
// files, so that the look can be judged by eye. Not part of the product.
//
//   morvex_ui_gallery [--out DIR]            (default: <build>/gallery)
//   morvex_ui_gallery --render-svg IN OUT N  (renders an SVG to an N x N PNG)
//   morvex_ui_gallery --crop IN OUT X Y W H  (cuts a region out of a PNG, to look closer)

#include "build_paths.h"
#include "presentation/i18n/app_localizations.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_icons.h"
#include "presentation/theme/ulvo_inputs.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_paint.h"
#include "presentation/theme/ulvo_theme.h"
#include "presentation/theme/ulvo_type.h"
#include "presentation/widgets/ulvo_controls.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QTextStream>
#include <QVBoxLayout>

#include <cstdio>

using namespace morvex;

namespace {

// Lays children out left to right, wrapping at the width.
class FlowLayout : public QLayout {
public:
    // Passing the parent to QLayout installs this layout on the widget. One spacing value serves
    // both as the gap between neighbours and as the gap between rows.
    explicit FlowLayout(QWidget *parent, int spacing = 12) : QLayout(parent), spacing_(spacing)
    {
        // run() works on the plain rectangle and does not subtract margins, so a margin set here
        // would not move the children.
        setContentsMargins(0, 0, 0, 0);
    }
    // QLayout leaves the items of a subclass to that subclass, so they are freed here. The loop
    // ends when takeAt(0) returns null for an empty list. Deleting an item does not delete the
    // widget it wraps, which belongs to its parent widget.
    ~FlowLayout() override
    {
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }
    // addWidget() of the base class wraps the widget in an item and ends up here. From then on the
    // layout owns the item.
    void addItem(QLayoutItem *item) override { items_.append(item); }
    int count() const override { return items_.size(); }
    // value() gives null for an index out of range, and Qt relies on that null to stop when it
    // walks through a layout.
    QLayoutItem *itemAt(int i) const override { return items_.value(i); }
    QLayoutItem *takeAt(int i) override
    {
        // The range check is needed because QList::takeAt() must not be called with a bad index,
        // while Qt expects null from a layout in that case.
        return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    // The number of rows depends on the width, so the enclosing box layout has to ask for the
    // height at a given width instead of trusting sizeHint().
    bool hasHeightForWidth() const override { return true; }
    // A dry run at the top left corner: it measures the rows and moves nothing.
    int heightForWidth(int w) const override { return run(QRect(0, 0, w, 0), false); }
    // The base class records the rectangle, then the second kind of run places the items inside
    // it.
    void setGeometry(const QRect &r) override
    {
        QLayout::setGeometry(r);
        run(r, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    // The smallest usable size is that of the widest and the tallest item, not of a whole row,
    // because everything else can wrap. Swatches of 112 x 34 therefore give 112 x 34 however many
    // there are.
    QSize minimumSize() const override
    {
        QSize s;
        for (auto *i : items_)
            s = s.expandedTo(i->minimumSize());
        return s;
    }

private:
    // Measures and places with the same walk, so the height promised by heightForWidth() matches
    // what setGeometry() does. Example: three 112 x 34 tiles, spacing 6, width 240. The first two
    // start at 0 and 118, the third would start at 236 and end at 348, so it wraps to y = 40 and
    // the result is 74.
    int run(const QRect &r, bool apply) const
    {
        int x = r.x(), y = r.y(), line = 0;
        for (auto *item : items_) {
            QSize hint = item->sizeHint();
            // The height is asked for at the width the item will really get, so wrapped text in a
            // narrowed item still has room.
            if (item->hasHeightForWidth())
                hint.setHeight(item->heightForWidth(std::min(hint.width(), r.width())));
            hint.setWidth(std::min(hint.width(), r.width()));
            // QRect::right() is x + width - 1, hence the + 1 to get the true edge. While line is 0
            // nothing stands on the row yet, and wrapping would only leave an empty one.
            if (x + hint.width() > r.right() + 1 && line > 0) {
                x = r.x();
                y += line + spacing_;
                line = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            // The gap is added after each item, even the last on a row, but it does not count in
            // the wrap test for that item.
            x += hint.width() + spacing_;
            line = std::max(line, hint.height());
        }
        // The last row has not been added to y yet, so its height is added here. With no items the
        // result is 0.
        return y + line - r.y();
    }
    // Owned by the layout and freed in the destructor, in the order in which they are placed.
    QList<QLayoutItem *> items_;
    int spacing_;
};

// A caption over one control.
QWidget *labelled(const QString &caption, QWidget *control)
{
    auto *box = new QWidget;
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto *l = new QLabel(caption);
    QFont f = UlvoType::sansStyle({.size = 11}).font();
    l->setFont(f);
    QPalette pal = l->palette();
    // The colour is copied into the palette now and does not follow a later theme change, so the
    // theme must be set before the control is built.
    pal.setColor(QPalette::WindowText, UlvoContext::ulvo().textMuted);
    l->setPalette(pal);
    v->addWidget(l);
    // Left alignment keeps the control at its own width; without it the box layout would stretch
    // it across the whole column.
    v->addWidget(control, 0, Qt::AlignLeft);
    return box;
}

// Like labelled(), it fixes the theme colour at creation, so headings have to be rebuilt for each
// theme.
QLabel *heading(const QString &text)
{
    auto *l = new QLabel(text);
    l->setFont(UlvoType::sansStyle({.size = 15, .weight = 700}).font());
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, UlvoContext::ulvo().heading);
    l->setPalette(pal);
    return l;
}

// Paints a callback into a fixed-size tile.
class Tile : public QWidget {
public:
    // The callback is kept and run at each repaint, long after the function that built the tile
    // has returned. It must therefore capture by value or look things up again, not refer to
    // locals.
    Tile(QSize size, std::function<void(QPainter &, const QRectF &)> paint)
        : paint_(std::move(paint))
    {
        setFixedSize(size);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The callback gets the tile's own coordinates, starting at 0, 0, so its numbers do not
        // depend on where the layout put the tile.
        paint_(p, QRectF(rect()));
    }

private:
    std::function<void(QPainter &, const QRectF &)> paint_;
};

// Walks the palette by index, so a field added to UlvoColors shows up here by itself. colorField()
// and colorFieldNames() must keep the same order, or the captions would name the wrong colours.
QWidget *swatches()
{
    auto *w = new QWidget;
    auto *flow = new FlowLayout(w, 6);
    const UlvoColors &c = UlvoContext::ulvo();
    for (int i = 0; i < UlvoColors::colorFieldCount(); ++i) {
        const QColor col = c.colorField(i);
        const QString name = QString::fromLatin1(UlvoColors::colorFieldNames().at(i));
        flow->addWidget(new Tile(QSize(112, 34), [col, name](QPainter &p, const QRectF &r) {
            const UlvoColors &cc = UlvoContext::ulvo();
            // White with two grey quarters makes a small chequerboard under the swatch, which lets
            // a translucent colour be told from an opaque one.
            p.fillRect(QRectF(0, 0, 34, 34), Qt::white);
            p.fillRect(QRectF(0, 0, 17, 17), QColor(200, 200, 200));
            p.fillRect(QRectF(17, 17, 17, 17), QColor(200, 200, 200));
            UlvoPaint::paintBox(p, QRectF(0, 0, 34, 34), {col, cc.border, 1, 6, {}});
            // The text starts 6 px right of the 34 px swatch and has 112 - 40 = 72 px of width.
            UlvoText::paint(p, QRectF(40, 0, r.width() - 40, 34), name,
                            UlvoType::sansStyle({.color = cc.text, .height = 1.0, .size = 10}),
                            Qt::AlignLeft | Qt::AlignVCenter);
        }));
    }
    return w;
}

QWidget *gradients()
{
    auto *w = new QWidget;
    auto *flow = new FlowLayout(w);
    using G = QLinearGradient (UlvoColors::*)(const QRectF &) const;
    // Member function pointers let one tile callback draw all four gradients; each must have the
    // signature named by G.
    const QList<QPair<QString, G>> list = {{"gradient", &UlvoColors::gradient},
                                           {"gradTitle", &UlvoColors::gradTitle},
                                           {"gradSidebar", &UlvoColors::gradSidebar},
                                           {"desktopBg", &UlvoColors::desktopBg}};
    for (const auto &entry : list) {
        // Copied out because entry refers to an element of the local list, which is gone by the
        // time the tile paints.
        const G fn = entry.second;
        flow->addWidget(
            labelled(entry.first, new Tile(QSize(110, 60), [fn](QPainter &p, const QRectF &r) {
                         const UlvoColors &c = UlvoContext::ulvo();
                         UlvoPaint::paintBox(p, r, {(c.*fn)(r), c.border, 1, 8, {}});
                     })));
    }
    flow->addWidget(
        labelled("window shadow", new Tile(QSize(130, 80), [](QPainter &p, const QRectF &r) {
                     const UlvoColors &c = UlvoContext::ulvo();
                     // The 130 x 80 tile leaves a 90 x 40 box at 20, 10. The free space, 30 px of
                     // it below, is where the shadow falls, since painting is clipped at the
                     // tile's edge.
                     UlvoPaint::paintBox(p, r.adjusted(20, 10, -20, -30),
                                         {c.surface, c.backdrop, 1, 8, {c.windowShadow()}});
                 })));
    flow->addWidget(
        labelled("nudge", new Tile(QSize(110, 60), [](QPainter &p, const QRectF &r) {
                     const UlvoColors &c = UlvoContext::ulvo();
                     const bool dark = UlvoContext::isDark();
                     UlvoPaint::paintBox(p, r, {c.nudgeBg(dark), c.nudgeBorder(dark), 1, 10, {}});
                 })));
    return w;
}

QWidget *typography()
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    const UlvoColors &c = UlvoContext::ulvo();
    const UlvoTextTheme t = ulvoTextTheme(c);
    const QList<QPair<QString, TextStyle>> roles = {
        {"headlineMedium 24/600", t.headlineMedium},
        {"titleLarge 18/500", t.titleLarge},
        {"titleMedium 15/700", t.titleMedium},
        {"bodyMedium 13", t.bodyMedium},
        {"bodySmall 12", t.bodySmall},
        {"labelSmall 11", t.labelSmall},
        {"mono 11: 0123 4567 89AB CDEF", UlvoType::monoStyle(c.text, 11)},
    };
    for (const auto &[name, style] : roles) {
        // A copy for the callback to keep, since style refers into the local list of roles.
        const TextStyle st = style;
        const QString text = name + QStringLiteral(" — Привіт, світ! The quick brown fox.");
        // The tile's height is measured with the same text, style and 340 px width that are later
        // painted; change one and the others must follow. Rounding up keeps a fraction of a pixel
        // from cutting the last line.
        v->addWidget(new Tile(
            QSize(340, static_cast<int>(std::ceil(UlvoText::paragraphHeight(text, st, 340)))),
            [st, text](QPainter &p, const QRectF &r) { UlvoText::paint(p, r, text, st); }));
    }
    return w;
}

// Builds the input fields and hands one search field back through focusTarget. The focus can't be
// given here because the page is not yet shown, so renderPage() does it later.
QWidget *inputs(UlvoSearchField **focusTarget)
{
    auto *w = new QWidget;
    auto *flow = new FlowLayout(w, 14);
    auto addLogin = [&](const QString &caption, const QString &text, const QString &hint,
                        bool obscure) {
        auto *in = new UlvoLoginTextInput;
        in->setHint(hint);
        in->setText(text);
        in->setObscure(obscure);
        in->setFixedWidth(240);
        flow->addWidget(labelled(caption, in));
    };
    addLogin("login field, empty", {}, "name@example.org", false);
    addLogin("login field, filled", "alice@example.org", {}, false);
    addLogin("login field, password", "secret", {}, true);
    // The decoration is passed as a function of palette and hint, so the field can ask for it
    // again instead of holding a finished one.
    auto *status = new UlvoDecoratedField([](const UlvoColors &c, const QString &h) {
        return UlvoInputDecorations::statusDescription(c, h);
    });
    status->setHint("What's up?");
    status->setTextStyle(UlvoType::sansStyle({.size = 12}));
    status->setFixedSize(240, 34);
    flow->addWidget(labelled("status description", status));

    auto addSearch = [&](const QString &caption, qreal fontSize, qreal height) {
        auto *holder = new QWidget;
        // The holder leaves 6 px on each side of the field: 244 + 12 = 256 wide and, for a height
        // of 34, 46 high. It has no layout, so the field is placed by hand below.
        holder->setFixedSize(256, static_cast<int>(height) + 12);
        auto *s = new UlvoSearchField(holder);
        s->setFontSize(fontSize);
        s->setBoxHeight(height);
        s->setHint("Search contacts");
        s->setGeometry(6, 6, 244, static_cast<int>(height));
        flow->addWidget(labelled(caption, holder));
        return s;
    };
    addSearch("search 34 / 13", 13, 34);
    addSearch("search 44 / 16", 16, 44);
    *focusTarget = addSearch("search, focused", 13, 34);
    auto *filled = addSearch("search, with text", 13, 34);
    filled->lineEdit()->setText("alice");

    flow->addWidget(labelled(
        "inset shadow", new Tile(QSize(44, 44), [](QPainter &p, const QRectF &r) {
            const UlvoColors &c = UlvoContext::ulvo();
            UlvoPaint::paintBox(p, r, {c.panel, c.sectionBorder, 1, 6, {}});
            // Drawn 1 px inside the box so that the shadow starts under the border and does not
            // darken it.
            UlvoPaint::paintInsetTopShadow(p, r.adjusted(1, 1, -1, -1), 5,
                                           UlvoPaint::insetShadowColor(UlvoContext::isDark()));
            // 13 centres the icon: (44 - 18) / 2.
            UlvoIcons::paint(p, QRectF(13, 13, 18, 18), "scan-search", c.textMuted, 2);
        })));
    return w;
}

QWidget *controls()
{
    auto *w = new QWidget;
    auto *flow = new FlowLayout(w, 14);
    flow->addWidget(labelled("glossy button", new UlvoGlossyButton("Open chat", [] {})));
    flow->addWidget(labelled("orb 36 play",
                             new UlvoLimeOrb(36, new UlvoOrbGlyph("play", 16, Qt::white), [] {})));
    flow->addWidget(
        labelled("orb 36 pause", new UlvoLimeOrb(36, new UlvoOrbGlyph("pause", 16, Qt::white))));
    flow->addWidget(
        labelled("send", new UlvoLimeOrb(36, new UlvoOrbGlyph("send", 18, Qt::white), [] {})));
    // Same glyph and callback as the orb before it, with only the final argument changed, so the
    // two states can be compared side by side.
    flow->addWidget(labelled("send disabled",
                             new UlvoLimeOrb(
                                 36, new UlvoOrbGlyph("send", 18, Qt::white), [] {}, false)));
    flow->addWidget(
        labelled("video 52", new UlvoLimeOrb(52, new UlvoOrbGlyph("play", 22, Qt::white))));
    flow->addWidget(labelled("logo 34", new MorvexLogo(34, 9)));

    auto *inner = new QWidget;
    auto *iv = new QVBoxLayout(inner);
    iv->setContentsMargins(0, 0, 0, 0);
    auto *t1 = new QLabel("Friends");
    t1->setFont(UlvoType::sansStyle({.size = 13, .weight = 700}).font());
    iv->addWidget(t1);
    iv->addWidget(new QLabel("alice, bob, carol"));
    auto *section = new UlvoSection(inner, QMarginsF(10, 8, 10, 8), QMarginsF(0, 0, 0, 1));
    section->setFixedWidth(220);
    flow->addWidget(labelled("section", section));

    flow->addWidget(
        labelled("floating phone card", new Tile(QSize(230, 84), [](QPainter &p, const QRectF &r) {
                     const UlvoColors &cc = UlvoContext::ulvo();
                     // Leaves a 206 x 56 card in the 230 x 84 tile, with the widest gap, 22 px, at
                     // the bottom.
                     const QRectF box = r.adjusted(12, 6, -12, -22);
                     UlvoPaint::paintBox(
                         p, box, UlvoPhoneFloating::decoration(cc, UlvoContext::isDark(), 22));
                     UlvoText::paint(p, box, "Floating card",
                                     UlvoType::sansStyle({.color = cc.text}), Qt::AlignCenter);
                 })));

    auto *list = new QWidget;
    auto *lv = new QVBoxLayout(list);
    // Thirty rows are far taller than the 120 px area, so there is something to scroll.
    for (int i = 1; i <= 30; ++i)
        lv->addWidget(new QLabel(QStringLiteral("Row %1").arg(i)));
    auto *area = ulvoScrollArea(list);
    area->setFixedSize(160, 120);
    flow->addWidget(labelled("scroll area", area));

    auto *rail = new QWidget;
    auto *rv = new QVBoxLayout(rail);
    for (int i = 1; i <= 30; ++i)
        rv->addWidget(new QLabel(QStringLiteral("Item %1").arg(i)));
    auto *pillArea = new QScrollArea;
    pillArea->setFrameShape(QFrame::NoFrame);
    pillArea->setWidgetResizable(true);
    pillArea->setWidget(rail);
    // Applied to a plain QScrollArea, in contrast to the area above, which comes ready made from
    // ulvoScrollArea().
    UlvoScrollBehavior {true}.apply(pillArea);
    pillArea->setFixedSize(100, 120);
    flow->addWidget(labelled("pill scrollbar", pillArea));

    auto *square = new Tile(QSize(44, 44), [](QPainter &p, const QRectF &r) {
        const UlvoColors &cc = UlvoContext::ulvo();
        UlvoPaint::paintBox(p, r, {cc.panel, cc.sectionBorder, 1, 6, {}});
        UlvoIcons::paint(p, QRectF(13, 13, 18, 18), "scan-search", cc.textMuted, 2);
    });
    // The square is the same tile as in inputs() but without the shadow call; here the shadow
    // comes from a separate object attached to the tile.
    new UlvoInsetShadow(6, square);
    flow->addWidget(labelled("inset shadow widget", square));

    auto *guide = new UlvoFeedbackGuide(
        QString::fromUtf8("Worth trying:\n• Send a message, then a photo\n• Record a voice "
                          "message and play it back\n• Nudge your contact\n• Set a status"),
        "Something odd? Send us the log from the feedback chat.", "Send feedback", [] {});
    // The minimum works out at 340, the same width the height is computed for in the next line. If
    // the two differed, the text would wrap differently and the height would no longer fit.
    guide->setFixedWidth(std::min(360, 340));
    guide->setFixedHeight(guide->heightForWidth(340));
    flow->addWidget(labelled("feedback guide", guide));
    return w;
}

// Draws one tile per name listed in icons.txt, so the section follows that list without changes
// here. If the file can't be opened, the section stays empty and the page is still rendered.
QWidget *icons()
{
    auto *w = new QWidget;
    auto *flow = new FlowLayout(w, 8);
    QFile list(morvex::test::besideProgram(MORVEX_SOURCE_DIR "/assets/icons/icons.txt"));
    QStringList names;
    if (list.open(QIODevice::ReadOnly)) {
        QTextStream in(&list);
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            // Blank lines and lines starting with # are not names. Trimming comes first, so an
            // indented # counts as well.
            if (!line.isEmpty() && !line.startsWith('#'))
                names.append(line);
        }
    }
    for (const QString &name : names) {
        flow->addWidget(new Tile(QSize(30, 30), [name](QPainter &p, const QRectF &r) {
            const UlvoColors &c = UlvoContext::ulvo();
            p.fillRect(r, c.surfaceLow);
            // 5 px off each side of the 30 px tile leaves a 20 px icon.
            UlvoIcons::paint(p, r.adjusted(5, 5, -5, -5), name, c.textSecondary, 2);
        }));
    }
    return w;
}

// Shows the same ten texts in each language: five standard statuses, four extended ones and the
// tooltip. The texts are looked up by code and the current language is not touched, so all three
// can stand on one page.
QWidget *languages()
{
    auto *w = new QWidget;
    auto *flow = new FlowLayout(w, 16);
    for (const char *code : {"en", "ru", "uk"}) {
        const AppLocalizations &t = lookupAppLocalizations(QString::fromLatin1(code));
        QStringList lines;
        for (const char *id : {"online", "away", "dnd", "lunch", "depression"})
            lines << stdStatusLabel(t, QString::fromLatin1(id));
        for (const char *id : {"status_017", "status_044", "status_047", "status_099"})
            lines << xStatusLabel(t, QString::fromLatin1(id));
        lines << t.versionBadgeTooltip();
        // Joined to one string by value, so the tile needs no access to the translations when it
        // paints.
        const QString text = lines.join('\n');
        flow->addWidget(labelled(
            t.localeName(), new Tile(QSize(150, 200), [text](QPainter &p, const QRectF &r) {
                UlvoText::paint(p, r, text,
                                UlvoType::sansStyle({.color = UlvoContext::ulvo().text}));
            })));
    }
    return w;
}

class Page : public QWidget {
public:
    Page() { setAutoFillBackground(true); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Covers the whole widget with the palette's canvas colour, read at paint time, so the
        // page does not depend on the palette's window colour.
        p.fillRect(rect(), UlvoContext::ulvo().canvas);
    }
};

// Builds a whole page for one theme and width, lets it settle, saves it and throws it away. The
// page can't be reused for the other theme, because labels copy their colours when they are made.
// Returns whether the PNG was written.
bool renderPage(bool dark, int width, const QString &outDir)
{
    // Must come before any widget is created, since heading(), labelled() and typography() read
    // the palette at once.
    ThemeController::instance().setDark(dark, false);
    ThemeController::instance().applyToApplication();
    auto *page = new Page;
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(10);
    // The height of 844 only feeds the handset test for the title; the page itself grows as tall
    // as its contents.
    const ScreenMetrics m = ScreenMetrics::ofSize(width, 844);
    auto *title = heading(QStringLiteral("Morvex look — %1, %2 px (%3)")
                              .arg(dark ? "dark" : "light")
                              .arg(width)
                              .arg(isHandsetLayout(m) ? "handset" : "desktop"));
    v->addWidget(title);
    UlvoSearchField *focusTarget = nullptr;
    v->addWidget(heading("Inputs"));
    v->addWidget(inputs(&focusTarget));
    v->addWidget(heading("Controls"));
    v->addWidget(controls());
    v->addWidget(heading("Gradients and shadows"));
    v->addWidget(gradients());
    v->addWidget(heading("Typography"));
    v->addWidget(typography());
    v->addWidget(heading("Line icons"));
    v->addWidget(icons());
    v->addWidget(heading("Languages"));
    v->addWidget(languages());
    v->addWidget(heading("Palette"));
    v->addWidget(swatches());
    v->addStretch(1);

    page->setFixedWidth(width);
    // A first guess at the height, so that the layout has a real size to work with when the page
    // is shown; 2000 stands in when the layout gives no height.
    page->resize(width, v->heightForWidth(width) > 0 ? v->heightForWidth(width) : 2000);
    page->show();
    // Keyboard focus takes effect only in the active window, so the page is shown and activated,
    // and those events handled, before setFocus() below.
    page->activateWindow();
    QApplication::processEvents();
    if (focusTarget)
        focusTarget->lineEdit()->setFocus(Qt::OtherFocusReason);
    // Handling events can post new ones, such as layout requests and repaints, so several rounds
    // are run before the page is measured again.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // The second measurement counts the controls as they are after settling; a page left too short
    // would lose its last sections in the picture.
    page->resize(width,
                 v->totalHeightForWidth(width) > 0 ? v->totalHeightForWidth(width)
                                                   : page->sizeHint().height());
    QApplication::processEvents();
    const QString file =
        QStringLiteral("%1/gallery-%2-%3.png").arg(outDir, dark ? "dark" : "light").arg(width);
    // grab() renders the widget itself, so parts beyond the screen are in the picture too.
    const bool ok = page->grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    // The page has no parent to free it. Its children, the field behind focusTarget included, go
    // with it.
    delete page;
    return ok;
}

// Returns a process exit code, not a bool: 0 when the PNG was saved, 1 when the SVG can't be read
// or the file can't be written.
int renderSvg(const QString &in, const QString &out, int size)
{
    QSvgRenderer r(in);
    if (!r.isValid())
        return 1;
    QImage img(size, size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it has to be cleared before anything translucent is
    // drawn on it.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing is fitted to the full square, so one that is not square itself comes out
    // stretched.
    r.render(&p, QRectF(0, 0, size, size));
    // Painting has to be finished before the image is saved.
    p.end();
    return img.save(out) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The platform is chosen while QApplication is constructed, so this must stay above it. A
    // value already set by the caller wins, which allows a run on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Eight counts the program name, the option and its six values, so at(7) is valid. "--crop
    // a.png b.png 10 20 100 50" cuts 100 x 50 pixels at 10, 20. Both helper modes return before
    // the output folder is created.
    if (args.size() >= 8 && args.at(1) == QLatin1String("--crop"))
        return QImage(args.at(2))
                   .copy(args.at(4).toInt(), args.at(5).toInt(), args.at(6).toInt(),
                         args.at(7).toInt())
                   .save(args.at(3))
            ? 0
            : 1;
    if (args.size() >= 5 && args.at(1) == QLatin1String("--render-svg"))
        return renderSvg(args.at(2), args.at(3), args.at(4).toInt());
    QString out = morvex::test::besideProgram(MORVEX_GALLERY_DEFAULT_DIR);
    const int o = args.indexOf(QStringLiteral("--out"));
    // An --out at the very end, with no value after it, leaves the default folder in place.
    if (o >= 0 && o + 1 < args.size())
        out = args.at(o + 1);
    // Creates missing parent folders too; saving a picture does not create them.
    QDir().mkpath(out);
    // Controls show their settled look, not a frame of their motion.
    Motion::setReducedSetting(true);
    // Six pages are rendered, two themes at three widths. The call stands left of && so that a
    // failed page doesn't keep the rest from being rendered, while ok still remembers the failure.
    bool ok = true;
    for (bool dark : {false, true})
        for (int width : {390, 800, 1280})
            ok = renderPage(dark, width, out) && ok;
    return ok ? 0 : 1;
}

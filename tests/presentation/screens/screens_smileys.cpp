// The smileys: the picker (desktop and compact), a chat with smileys in bodies and in an album
// caption, and sheets of every classic smiley at its first frame and every Zarn picture.

#include "screen_registry.h"

#include "domain/smiley_catalog.h"
#include "presentation/chat/rows/send_handoff.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/smileys/smiley_sheets.h"
#include "presentation/smileys/ulvo_smiley_picker.h"
#include "presentation/theme/ulvo_layout.h"
#include "presentation/theme/ulvo_theme.h"

#include <QDateTime>
#include <QPainter>
#include <QResizeEvent>

namespace morvex::screens {

namespace {

// Polled until it returns true. The loop goes on after a miss instead of returning early, so a
// single call requests the sheets that are still missing. The result is true only on a pass that
// found nothing missing, so the call that makes the last requests still reports false.
bool classicLoaded()
{
    bool all = true;
    for (int i = 0; i < kClassicSmileyCount; ++i) {
        if (!SmileyAtlas::instance().loaded(i)) {
            SmileyAtlas::instance().request(i);
            all = false;
        }
    }
    return all;
}

// The chat's background with the picker where the composer opens it, above the composer box.
class PickerStage : public QWidget {
public:
    // The stage is passed as the picker's parent, so Qt deletes the picker with it and the raw
    // pointer needs no cleanup.
    explicit PickerStage(bool compact) { picker = new UlvoSmileyPicker({}, {}, compact, this); }
    UlvoSmileyPicker *picker;

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // Leaves 12 pixels on either side. On a 390 wide stage the picker gets 366.
        const int w = width() - 24;
        // The width is fixed before the size hint is read, so that the height is asked for with
        // the final width in place. The picker's lower edge then lies at height() - 72, which is
        // 7.5 pixels above the box drawn in paintEvent; change the two offsets together.
        picker->setFixedWidth(w);
        const int h = picker->sizeHint().height();
        picker->setGeometry(12, height() - 72 - h, w, h);
    }
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.fillRect(rect(), c.surface);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.sectionBorder, 1));
        p.setBrush(c.surfaceLowest);
        // The half-pixel offsets put the one pixel border on pixel centres, so antialiasing does
        // not smear it over two rows. The box runs from height() - 64.5 to height() - 12.5.
        p.drawRoundedRect(QRectF(12.5, height() - 64.5, width() - 25, 52), 12, 12);
    }
};

Screen pickerScreen(bool compact)
{
    auto *stage = new PickerStage(compact);
    Screen s;
    s.widget = stage;
    // The picture waits for the classic sheets, and the first poll is also what requests any that
    // are missing.
    s.ready = [] { return classicLoaded(); };
    s.afterShow = [](QWidget *w) { w->update(); };
    return s;
}

// A sheet of pictures with their names under them.
class SmileySheetView : public QWidget {
public:
    explicit SmileySheetView(bool zarn) : zarn_(zarn) { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const UlvoColors &c = UlvoContext::ulvo(this);
        QPainter p(this);
        p.fillRect(rect(), c.surface);
        p.setRenderHint(QPainter::Antialiasing);
        // The count, grid and sizes below hang on the one flag; the cell height has to hold the
        // picture, its 6 pixel top margin and the 20 pixel name line.
        const int count = zarn_ ? int(zarnSmileyNames().size()) : kClassicSmileyCount;
        const int cols = zarn_ ? 20 : 10;
        // On the 1280 wide screens registered below, classic cells are 128 wide and Zarn cells 64.
        // Their heights give 5 classic rows in 750 (room for 50) and 10 Zarn rows in 780 (room for
        // 200). More entries than that need a taller screen size.
        const qreal cw = qreal(width()) / cols, ch = zarn_ ? 78 : 150;
        const qreal pic = zarn_ ? 48 : 96;
        QFont f = font();
        f.setPixelSize(zarn_ ? 8 : 12);
        p.setFont(f);
        for (int i = 0; i < count; ++i) {
            // Fills row by row, using integer division for the row. Classic index 23 lands in
            // column 3 of row 2, at x 384 and y 300.
            const QRectF cell((i % cols) * cw, (i / cols) * ch, cw, ch);
            const QRectF square(cell.center().x() - pic / 2, cell.top() + 6, pic, pic);
            QString name;
            if (zarn_) {
                // Drops the first five characters, the length of "zarn-", to leave a caption that
                // fits the narrow cell. The picture itself is still looked up by the full name.
                name = zarnSmileyNames()[i].mid(5);
                paintZarnSmiley(p, square, zarnSmileyNames()[i]);
            } else {
                name = QStringLiteral("%1 %2").arg(i).arg(classicSmileys()[i].name);
                // A sheet that is not loaded leaves its square empty, while its number and name
                // are still drawn. The last argument picks the first frame, which keeps the
                // picture the same from run to run.
                if (const SmileySheet *sheet = SmileyAtlas::instance().loaded(i))
                    paintSmileySheet(p, square, *sheet, 0);
            }
            p.setPen(c.textSecondary);
            // For a classic cell the name takes 104 to 124 of its 150 pixels, for a Zarn cell 56
            // to 76 of 78.
            p.drawText(QRectF(cell.left(), square.bottom() + 2, cell.width(), 20),
                       Qt::AlignHCenter | Qt::AlignTop, name);
        }
    }

private:
    bool zarn_;
};

// The rows stacked from the bottom, newest last.
class RowColumn : public QWidget {
public:
    // Only records the order, oldest first. Positions are set in resizeEvent, so rows have to be
    // added before the column gets its size.
    void addRow(UlvoMessageRow *row) { rows_.append(row); }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const QMarginsF pad = UlvoLayout::msgListPadding(ScreenMetrics::of(this));
        const int w = static_cast<int>(width() - pad.left() - pad.right());
        int bottom = static_cast<int>(height() - pad.bottom());
        // Walks from the newest row upwards, with bottom as the lower edge of the next row. When
        // the rows are taller than the column, the oldest ones run off the top and the newest stay
        // in view.
        for (qsizetype i = rows_.size() - 1; i >= 0; --i) {
            const int h = rows_[i]->heightForWidth(w);
            rows_[i]->setGeometry(static_cast<int>(pad.left()), bottom - h, w, h);
            bottom -= h;
        }
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), UlvoContext::ulvo(this).surface);
    }

private:
    QList<UlvoMessageRow *> rows_;
};

// What the rows need for as long as they live. The context holds a pointer to the handoff beside
// it, so the struct is shared by pointer; a copy would still point at the handoff of the original.
struct ChatKeep {
    UlvoMessageRowContext context;
    SendHandoff handoff;
};

Screen smileyChat(const ScreenEnv &)
{
    auto keep = std::make_shared<ChatKeep>();
    keep->context.handoff = &keep->handoff;
    auto *column = new RowColumn;
    // Starts a day before now, so the messages lie in the past whenever the screen is made.
    const qint64 base = QDateTime::currentDateTime().addDays(-1).toMSecsSinceEpoch();
    // The bool marks an outgoing message. The body "photo" is only a marker, which the loop swaps
    // for an attachment with a caption.
    const QList<QPair<bool, QString>> lines = {
        {false, QStringLiteral("Morning! :smile: Are we still on for the lake?")},
        {true, QStringLiteral("Of course :good: I'll bring the boat :wink:")},
        {false, QStringLiteral(":give-rose:")},
        {true, QStringLiteral("Weather says rain though :cray: :zarn-sun: fingers crossed")},
        {false, QStringLiteral("Then we bring :drinks: and :zarn-coffee: :laugh: :Smile: :nope:")},
        {true, QStringLiteral("photo")},
    };
    for (int i = 0; i < lines.size(); ++i) {
        ChatMessage m;
        m.localId = QStringLiteral("m%1").arg(i);
        m.stanzaId = QStringLiteral("s%1").arg(i);
        m.chatJid = QStringLiteral("bob@example.org");
        m.isOutgoing = lines[i].first;
        m.fromJid = m.isOutgoing ? QStringLiteral("alice@example.org") : m.chatJid;
        m.toJid = m.isOutgoing ? m.chatJid : QStringLiteral("alice@example.org");
        m.body = lines[i].second;
        m.deliveryStatus = m.isOutgoing ? 2 : 1;
        // Messages are one minute apart, the sixth five minutes after the first. The LL suffix
        // makes the product 64 bits wide like the timestamp.
        m.timestamp = base + i * 60'000LL;
        if (m.body == u"photo") {
            m.attachmentUrl = QStringLiteral("https://media.example.org/photos/pier.jpg");
            m.attachmentMime = QStringLiteral("image/jpeg");
            m.body = QStringLiteral("The pier at dawn :heart: :zarn-camera:");
        }
        auto *row = new UlvoMessageRow(&keep->context, column);
        UlvoMessageRowInputs in;
        // The row gets its own immutable copy, since m ends with this pass of the loop.
        in.message = std::make_shared<const ChatMessage>(m);
        in.chatTitle = QStringLiteral("Bob");
        in.ownInitial = QStringLiteral("A");
        in.groupStart = true;
        in.showDayDivider = i == 0;
        in.isNewest = i == lines.size() - 1;
        row->setInputs(in);
        column->addRow(row);
    }
    Screen s;
    s.widget = column;
    // Ties the context and handoff to the screen, because the rows were given a bare pointer to
    // the context.
    s.keep = keep;
    s.ready = [] { return classicLoaded(); };
    return s;
}

} // namespace

// The parentheses around the size list are needed: the preprocessor does not treat braces as
// grouping, so the comma inside them would split the macro's arguments.
MORVEX_SCREEN("smiley-picker", (QList<QSize> {{1280, 420}}),
              [](const ScreenEnv &) { return pickerScreen(false); });
MORVEX_SCREEN("smiley-picker-compact", (QList<QSize> {{390, 460}}),
              [](const ScreenEnv &) { return pickerScreen(true); });
MORVEX_SCREEN("smiley-chat", (QList<QSize> {{390, 900}, {1280, 900}}), smileyChat);
// One language is enough, as the view draws catalog names and no translated text.
MORVEX_SCREEN_LANGS("smiley-sheet-classic", (QList<QSize> {{1280, 750}}), QStringList {"en"},
                    [](const ScreenEnv &) {
                        Screen s;
                        s.widget = new SmileySheetView(false);
                        s.ready = [] { return classicLoaded(); };
                        return s;
                    });
// No ready condition here, since painting the Zarn pictures does not consult the atlas that the
// classic sheet waits for.
MORVEX_SCREEN_LANGS("smiley-sheet-zarn", (QList<QSize> {{1280, 780}}), QStringList {"en"},
                    [](const ScreenEnv &) {
                        Screen s;
                        s.widget = new SmileySheetView(true);
                        return s;
                    });

} // namespace morvex::screens

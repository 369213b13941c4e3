// Message rows one by one, offscreen at a desktop width: for each kind of row the time to build
// it (the widget, its inputs and its layout at the width) and the time to paint it, as median and
// 95th percentile over many rows. Picture rows find their pictures decoded already, as rows of
// pictures seen before do.
//
//   message_row_bench [--rows N] [--width W] [--json FILE]

#include "data/local/chat_database.h"
#include "data/local/secret_store.h"
#include "data/services/image_cache.h"
#include "data/services/link_preview_service.h"
#include "presentation/chat/media/ulvo_cached_image.h"
#include "presentation/chat/rows/message_id_index.h"
#include "presentation/chat/rows/ulvo_message_row.h"
#include "presentation/theme/motion.h"
#include "presentation/widgets/image_memory_cache.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

using namespace morvex;

namespace {

const QString kPeer = QStringLiteral("bob@morvex.test");
const QString kOwn = QStringLiteral("me@morvex.test");
const QString kLink = QStringLiteral("https://example.org/lake-trip");

// Runs a coroutine to its end from plain code and hands back its result, spinning a local event
// loop while the task is suspended, so timers and replies the task waits for still arrive.
template<typename T> T await(QCoro::Task<T> &&task)
{
    QEventLoop loop;
    std::optional<T> out;
    // The coroutine reaches its captures through this closure object, so the closure needs a name
    // and must live until the coroutine has ended; calling a temporary lambda here would leave it
    // reading freed memory.
    auto run = [&]() -> QCoro::Task<void> {
        out = co_await std::move(task);
        loop.quit();
    };
    auto running = run();
    // A task that finishes without suspending has filled out already, and its quit() came before
    // the loop ran and so had no effect. Entering exec() then would wait forever.
    if (!out)
        loop.exec();
    // Moved out, so that results that cannot be copied work as well, such as the unique_ptr of the
    // opened database.
    return std::move(*out);
}

// The same as await() for tasks without a result: a flag takes the place of the optional in
// telling whether the loop has to run at all.
void awaitVoid(QCoro::Task<void> &&task)
{
    QEventLoop loop;
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto running = run();
    if (!done)
        loop.exec();
}

// The common ground of all rows: a one-to-one message whose ids and time follow from i, so equal i
// gives equal ids. The rows are made with i from 1 up; 0 is left to the quoted message in main().
ChatMessage base(int i, bool outgoing, const QString &body)
{
    ChatMessage m;
    m.chatJid = kPeer;
    m.localId = QStringLiteral("m%1").arg(i);
    m.stanzaId = QStringLiteral("s%1").arg(i);
    m.fromJid = outgoing ? kOwn : kPeer;
    m.toJid = outgoing ? kPeer : kOwn;
    m.isOutgoing = outgoing;
    m.body = body;
    m.deliveryStatus = 2;
    // One minute between neighbours: i = 1 gives 1,772,706,060,000 ms. The widening to qint64
    // comes before the multiplication, because i = 40,000 already gives 2,400,000,000, more than a
    // 32-bit int holds.
    m.timestamp = 1'772'706'000'000 + qint64(i) * 60'000;
    return m;
}

// The single source of picture addresses. The cache entries and the messages must both take theirs
// from here, or a row would look for a picture under a key that was never filled.
QString pictureUrl(int k)
{
    return QStringLiteral("https://media.example.org/p/%1.jpg").arg(k);
}

// A photo as the rows show it: 1600 × 1200 decoded at the 400 px of a desktop media bubble
// (pixel ratio 1), kept among the decoded pictures under each URL the rows use.
void preparePictures(const QString &folder, int count)
{
    QImage photo(1600, 1200, QImage::Format_RGB32);
    QPainter p(&photo);
    QLinearGradient sky(0, 0, 0, 1200);
    sky.setColorAt(0, QColor(120, 180, 240));
    sky.setColorAt(1, QColor(240, 220, 180));
    p.fillRect(photo.rect(), sky);
    // Ends the painting before the image is read again for saving.
    p.end();
    const QString file = folder + QStringLiteral("/photo.jpg");
    photo.save(file, "JPG", 85);
    // The 400 here and the 400 in the cache key below belong together: a pixmap decoded at another
    // width would be kept under a key that does not describe it.
    const QPixmap decoded = QPixmap::fromImage(decodeImageFile(file, 400));
    for (int k = 0; k < count; ++k) {
        // Every index gets the same pixmap under its own URL, so count must exceed the highest
        // index a row uses. The album of 7 uses 0 to 6.
        UlvoArmedImageCache::add(pictureUrl(k));
        ImageMemoryCache::insert(UlvoImageLoader::keyFor(pictureUrl(k), 400), decoded);
    }
}

// An album is one message whose attachment URL field holds a JSON array of strings. The array is
// put together by hand, which works because the generated URLs contain no quote or backslash to
// escape. The body stays empty, and a caller that wants a caption sets it afterwards.
ChatMessage album(int i, bool outgoing, int count)
{
    ChatMessage m = base(i, outgoing, QString());
    QStringList urls;
    for (int k = 0; k < count; ++k)
        urls << QStringLiteral("\"%1\"").arg(pictureUrl(k));
    m.attachmentUrl = QStringLiteral("[") + urls.join(u',') + QStringLiteral("]");
    m.attachmentMime = QStringLiteral("application/x-morvex-album+json");
    return m;
}

struct Kind {
    QString name;
    // Gets the row number and returns a fresh message. It is called before the timer starts, so
    // its cost is not part of the build time.
    std::function<ChatMessage(int)> make;
};

// The kinds in the order of the printed table. The lambdas capture by value because they are
// called after this function has returned and its local text is gone.
QList<Kind> kinds()
{
    const QString text = QStringLiteral(
        "sure, see you at the station tomorrow around nine; bring the charger and the blue folder");
    return {
        {QStringLiteral("text"), [=](int i) { return base(i, false, text); }},
        {QStringLiteral("own text"), [=](int i) { return base(i, true, text); }},
        {QStringLiteral("edited"),
         [=](int i) {
             ChatMessage m = base(i, true, text);
             m.isEdited = true;
             return m;
         }},
        {QStringLiteral("reply"),
         [=](int i) {
             ChatMessage m = base(i, true, QStringLiteral("yes, nine is fine"));
             // Must equal the stanzaId given to the quoted message in main(), since that is the
             // one message in the index handed to the rows.
             m.replyToStanzaId = QStringLiteral("quoted");
             return m;
         }},
        {QStringLiteral("forward with comment"),
         [=](int i) {
             ChatMessage m = base(i, false, QStringLiteral("look at this"));
             m.forwardFromName = QStringLiteral("Carol");
             m.forwardBody = text;
             return m;
         }},
        {QStringLiteral("nudge"), [=](int i) { return base(i, false, QStringLiteral("*nudge*")); }},
        {QStringLiteral("failed"),
         [=](int i) {
             ChatMessage m = base(i, true, text);
             // The one difference from the "own text" kind, so comparing those two lines of the
             // table shows what this status costs.
             m.deliveryStatus = 3;
             return m;
         }},
        {QStringLiteral("voice"),
         [=](int i) {
             ChatMessage m = base(i, false, QString());
             m.attachmentUrl = QStringLiteral("https://media.example.org/v/%1.ogg").arg(i);
             m.attachmentMime = QStringLiteral("audio/ogg");
             return m;
         }},
        {QStringLiteral("file"),
         [=](int i) {
             ChatMessage m = base(i, true, QString());
             m.attachmentUrl = QStringLiteral("https://media.example.org/f/plan-%1.pdf").arg(i);
             m.attachmentMime = QStringLiteral("application/pdf");
             // The body repeats the attachment URL, unlike the voice and picture kinds, which
             // leave it empty. The optional was filled two lines above, so it may be dereferenced.
             m.body = *m.attachmentUrl;
             return m;
         }},
        {QStringLiteral("link with card"),
         [=](int i) { return base(i, false, QStringLiteral("the page: ") + kLink + u'.'); }},
        {QStringLiteral("picture"),
         [=](int i) {
             ChatMessage m = base(i, false, QString());
             // All rows of this kind share picture 0, and the size given below is that of the
             // photo drawn in preparePictures().
             m.attachmentUrl = pictureUrl(0);
             m.attachmentMime = QStringLiteral("image/jpeg");
             m.attachmentWidth = 1600;
             m.attachmentHeight = 1200;
             return m;
         }},
        {QStringLiteral("album of 4"), [=](int i) { return album(i, true, 4); }},
        {QStringLiteral("album of 7, caption"),
         [=](int i) {
             ChatMessage m = album(i, false, 7);
             m.body = QStringLiteral("the pier at noon");
             return m;
         }},
        {QStringLiteral("smileys"),
         [=](int i) {
             return base(i, false, QStringLiteral("it gets cold :laugh: :cool: really"));
         }},
    };
}

struct Figures {
    double median = 0;
    double p95 = 0;
};

// Takes the list by value because it sorts it. An empty list, as with --rows 0, gives zeros
// instead of an index out of range.
Figures figuresOf(QList<double> ms)
{
    std::sort(ms.begin(), ms.end());
    Figures f;
    if (ms.isEmpty())
        return f;
    // The upper of the two middle values when the count is even: ten samples give ms[5], the sixth
    // smallest.
    f.median = ms[ms.size() / 2];
    // The position is cut down to a whole number: ten samples give 9.5, hence ms[9], the largest;
    // with few rows this figure is therefore simply the slowest row.
    f.p95 = ms[std::min<qsizetype>(ms.size() - 1, qsizetype(ms.size() * 0.95))];
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Set before the first widget exists, so that all rows are built under the same setting.
    Motion::setReducedSetting(true);
    int rows = 300;
    int width = 1280;
    QString jsonPath;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // An option counts only when a value follows it, and ++i steps over that value. An option
        // at the very end falls through to the usage text and exit code 2, as an unknown word
        // does.
        if (args[i] == u"--rows" && i + 1 < args.size())
            rows = args[++i].toInt();
        else if (args[i] == u"--width" && i + 1 < args.size())
            width = args[++i].toInt();
        else if (args[i] == u"--json" && i + 1 < args.size())
            jsonPath = args[++i];
        else {
            std::fprintf(stderr, "usage: message_row_bench [--rows N] [--width W] [--json FILE]\n");
            return 2;
        }
    }

    // The card of the link comes from the store's copy, as on a normal start.
    QTemporaryDir dir;
    // The options keep only a pointer to this object, so it is declared before the database and
    // thereby outlives it. The same holds for the temporary folder.
    InMemorySecretStore secrets;
    ChatDatabaseOptions dbo;
    dbo.secrets = &secrets;
    std::unique_ptr<ChatDatabase> db =
        await(ChatDatabase::open(dir.path(), dbNameForJid(kOwn), dbo));
    // The order matters: the preview is stored first, then the service is attached to the
    // database, then its prewarm is awaited. Link rows built before that could be measured without
    // their card.
    awaitVoid(db->putLinkPreview(
        {kLink, QStringLiteral("example.org"), QStringLiteral("Lake trip on Saturday"),
         QStringLiteral("Boats leave the north pier at 10:00."), std::nullopt}));
    LinkPreviewService previews;
    previews.attachDatabase(db.get());
    awaitVoid(previews.waitForPrewarm());

    preparePictures(dir.path(), 7);

    UlvoMessageRowContext ctx;
    ctx.previews = &previews;
    QList<std::shared_ptr<const ChatMessage>> window;
    ChatMessage quoted = base(0, false, QStringLiteral("shall we meet at nine?"));
    quoted.stanzaId = QStringLiteral("quoted");
    window << std::make_shared<const ChatMessage>(quoted);
    // The index knows the quoted message alone and is shared by all rows; the rows' own messages
    // are not in it.
    const auto index = MessageIdIndex::of(window);

    QWidget host;
    host.resize(width, 800);
    // Lets the host count as shown without a window appearing, so that show() on a row makes it
    // truly visible and its layout and painting are real.
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    // Leaves 16 px on either side, matching the x of 16 given to each row: a width of 1280 makes
    // rows of 1248.
    const int rowWidth = width - 32;

    QTextStream out(stdout);
    out << QStringLiteral("%1  %2  %3  %4  %5\n")
               .arg(QStringLiteral("kind"), -22)
               .arg(QStringLiteral("build med"), 10)
               .arg(QStringLiteral("build p95"), 10)
               .arg(QStringLiteral("paint med"), 10)
               .arg(QStringLiteral("paint p95"), 10);
    QJsonArray results;
    QImage canvas(rowWidth, 600, QImage::Format_ARGB32_Premultiplied);
    for (const Kind &kind : kinds()) {
        QList<double> build;
        QList<double> paint;
        for (int i = 0; i < rows; ++i) {
            UlvoMessageRowInputs in;
            in.message = std::make_shared<const ChatMessage>(kind.make(i + 1));
            in.chatTitle = QStringLiteral("Bob");
            in.ownInitial = QStringLiteral("M");
            in.groupStart = true;
            in.messageIndex = index;
            // Started after the message and the inputs are ready. The build time covers
            // construction, setInputs(), the height calculation, the geometry and show().
            QElapsedTimer t;
            t.start();
            auto *row = new UlvoMessageRow(&ctx, &host);
            row->setInputs(in);
            // The height depends on the width, so it has to be asked for before the geometry can
            // be set.
            const int h = row->heightForWidth(rowWidth);
            row->setGeometry(16, 0, rowWidth, h);
            row->show();
            build << t.nsecsElapsed() / 1e6;
            if (canvas.height() < h)
                canvas = QImage(rowWidth, h, QImage::Format_ARGB32_Premultiplied);
            // Growing and clearing the canvas fall between the two measurements and count in
            // neither. The canvas only ever grows, so tall kinds reallocate it rarely.
            canvas.fill(Qt::transparent);
            t.restart();
            {
                // The inner block destroys the painter before the time is read, so finishing the
                // painting is included.
                QPainter p(&canvas);
                // DrawChildren without DrawWindowBackground: the row and its children are painted
                // over the transparent canvas, with no window background filled in first.
                row->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
            }
            paint << t.nsecsElapsed() / 1e6;
            // Deleted at once, so the host never holds more than one row and later rows are not
            // slowed by earlier ones.
            delete row;
            // Lets queued events run after rows 0, 50, 100 and so on, outside both timed
            // stretches.
            if (i % 50 == 0)
                QCoreApplication::processEvents();
        }
        const Figures b = figuresOf(build);
        const Figures p = figuresOf(paint);
        out << QStringLiteral("%1  %2  %3  %4  %5\n")
                   .arg(kind.name, -22)
                   .arg(b.median, 10, 'f', 3)
                   .arg(b.p95, 10, 'f', 3)
                   .arg(p.median, 10, 'f', 3)
                   .arg(p.p95, 10, 'f', 3);
        out.flush();
        results.append(QJsonObject {{QStringLiteral("kind"), kind.name},
                                    {QStringLiteral("buildMedianMs"), b.median},
                                    {QStringLiteral("buildP95Ms"), b.p95},
                                    {QStringLiteral("paintMedianMs"), p.median},
                                    {QStringLiteral("paintP95Ms"), p.p95}});
    }
    // The service lets go of the database before it is closed, and the close is awaited while the
    // database object still exists.
    previews.attachDatabase(nullptr);
    awaitVoid(db->close());
    if (!jsonPath.isEmpty()) {
        QFile f(jsonPath);
        if (f.open(QIODevice::WriteOnly)) {
            // The width written is that of the host as given on the command line, not the 32 px
            // narrower row width.
            const QJsonObject doc {{QStringLiteral("width"), width},
                                   {QStringLiteral("rows"), rows},
                                   {QStringLiteral("kinds"), results}};
            f.write(QJsonDocument(doc).toJson());
        }
    }
    return 0;
}

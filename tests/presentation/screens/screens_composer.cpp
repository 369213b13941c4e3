// The composer at the foot of a chat: empty, with text, replying, editing, with three staged
// files and a caption, and recording; phone and desktop.

#include "screen_registry.h"

#include "../composer/composer_test_support.h"
#include "data/services/voice_recorder.h"
#include "presentation/chat/attach/ulvo_attach_controller.h"
#include "presentation/composer/ulvo_attach_bar.h"
#include "presentation/composer/ulvo_composer.h"
#include "presentation/theme/motion.h"
#include "presentation/theme/ulvo_theme.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>

namespace morvex::screens {

namespace {

using test::RecordingPort;

// Stages a real composer at the bottom of an empty chat and puts it into one of six states for a
// picture. composerScreen seeds a chat state and one message, hands them to a RecordingPort and to
// the composer's inputs, and returns a Screen with callbacks. afterShow then types, stages files
// or starts recording on the shown widget, and ready reports when the result can be drawn. The
// port lives in Keep, which has to outlast the widget, since the composer gets a raw pointer to
// it. Recording goes through a backend that captures no sound and merely remembers its path.
class SilentRecorder final : public AudioRecorderBackend {
public:
    // No file is created at this path; stop() hands the same string back as the finished
    // recording.
    void start(const QString &path, const VoiceRecordingSettings &) override { path_ = path; }
    QString stop() override { return path_; }
    void cancel() override { }
    bool hasPermission() override { return true; }
    void dispose() override { }

private:
    QString path_;
};

// The chat's background with the composer along its bottom edge.
class ComposerStage : public QWidget {
public:
    // The port is not owned here, so the caller keeps it alive. The attach controller is made in
    // the initialiser list because the composer built in the body needs it.
    ComposerStage(ChatSendPort *port, UlvoComposerInputs inputs, const QString &dataDir)
        : attach(new UlvoAttachController(this))
    {
        UlvoComposer::Options o;
        o.recorder = std::make_unique<VoiceRecorder>(std::make_unique<SilentRecorder>(), dataDir);
        composer = new UlvoComposer(port, attach, std::move(inputs), std::move(o), this);
        // The composer asks for a new height but does not place itself. Without this connection it
        // would keep its old geometry when its height changes after the first layout.
        connect(composer, &UlvoComposer::wantedHeightChanged, this, [this] { relayout(); });
    }
    UlvoAttachController *attach;
    UlvoComposer *composer;

protected:
    void resizeEvent(QResizeEvent *) override { relayout(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), UlvoContext::ulvo(this).surface);
    }

private:
    void relayout()
    {
        // The bottom edge stays fixed and the composer grows upwards: in a stage 844 high, a
        // wanted height of 100 puts its top at 744.
        const int h = composer->wantedHeight();
        composer->setGeometry(0, height() - h, width(), h);
    }
};

struct Keep {
    // Owned here rather than by the stage, so that the port is still there while the stage and its
    // composer are being destroyed.
    std::unique_ptr<RecordingPort> port;
    std::shared_ptr<ChatMessage> replied;
};

enum class Kind { Empty, Text, Replying, Editing, Staged, Recording };

Screen composerScreen(const ScreenEnv &env, Kind kind)
{
    Motion::setReducedSetting(true);
    auto keep = std::make_shared<Keep>();
    ChatState state;
    state.activeChatJid = QStringLiteral("alice@morvex.test");
    state.ownJid = QStringLiteral("me@morvex.test");
    auto replied = std::make_shared<ChatMessage>();
    replied->localId = QStringLiteral("m1");
    replied->stanzaId = QStringLiteral("s1");
    // One message serves two states: as the user's own outgoing text when editing, and as the
    // friend's incoming text when replying. In the other states it is built but put into neither
    // slot.
    replied->body = kind == Kind::Editing
        ? QStringLiteral("See you at the station at seven")
        : QStringLiteral("Are we still on for the trip on Saturday? I found the tickets.");
    replied->isOutgoing = kind == Kind::Editing;
    if (kind == Kind::Replying)
        state.replyingTo = replied;
    if (kind == Kind::Editing)
        state.editingMessage = replied;
    // The reply or edit target is set above this line, so that the port and the inputs below
    // describe the same chat.
    keep->port = std::make_unique<RecordingPort>(state);
    UlvoComposerInputs in;
    // activeChatJid was filled above, so the optional holds a value here.
    in.chatJid = *state.activeChatJid;
    in.peerName = QStringLiteral("Alice");
    in.replyingTo = state.replyingTo;
    in.editing = state.editingMessage;
    auto *stage = new ComposerStage(keep->port.get(), in, env.dataDir);
    Screen s;
    s.widget = stage;
    s.keep = keep;
    const QString dataDir = env.dataDir;
    // The data directory is captured as a copy, so the callback does not depend on the reference
    // to env. The stage is a raw pointer, valid because the runner deletes the widget after the
    // callbacks have run.
    s.afterShow = [stage, kind, dataDir](QWidget *) {
        UlvoComposer *c = stage->composer;
        switch (kind) {
        // Nothing to do after showing: the quoted message already reached the composer through its
        // inputs.
        case Kind::Empty:
        case Kind::Replying:
            break;
        case Kind::Text:
            c->field()->setPlainText(
                QStringLiteral("Sounds good! I'll bring the snacks, you bring the map."));
            c->field()->setFocus();
            break;
        // The text is not typed here; the edited message came in through the inputs, and this step
        // adds just the focus.
        case Kind::Editing:
            c->field()->setFocus();
            break;
        case Kind::Staged: {
            QList<FileHandle> files;
            const QList<QColor> colors {QColor(0x3b, 0x82, 0xf6), QColor(0xf5, 0x9e, 0x0b)};
            // The bound matches the two colours above. The photos go into the list first, as
            // photo_0.png and photo_1.png, and ready relies on that order when it asks for
            // thumbnails 0 and 1.
            for (int i = 0; i < 2; ++i) {
                QImage img(160, 120, QImage::Format_RGB32);
                img.fill(colors[i]);
                QPainter p(&img);
                p.setBrush(Qt::white);
                p.drawEllipse(QRect(50, 30, 60, 60));
                // Painting has to end before the image is saved, and the painter's own destructor
                // would run after the save.
                p.end();
                const QString path = QDir(dataDir).filePath(QStringLiteral("photo_%1.png").arg(i));
                img.save(path);
                files << FileHandle {path, std::nullopt, std::nullopt};
            }
            const QString pdf = QDir(dataDir).filePath(QStringLiteral("Itinerary-Saturday.pdf"));
            QFile f(pdf);
            f.open(QIODevice::WriteOnly);
            // A header is enough for a file that stands in the bar by its name; ready does not
            // wait for a thumbnail of it.
            f.write("%PDF-1.4");
            f.close();
            files << FileHandle {pdf, std::nullopt, std::nullopt};
            c->field()->setPlainText(QStringLiteral("Tickets and the route"));
            stage->attach->stage(files);
            break;
        }
        case Kind::Recording:
            c->startRecording();
            break;
        }
    };
    // Polled by the runner after afterShow. Recording counts as ready once its bar exists, so the
    // picture does not show the plain field instead.
    s.ready = [stage, kind] {
        if (kind == Kind::Recording)
            return stage->composer->recordingBar() != nullptr;
        if (kind == Kind::Staged) {
            // The two photos' thumbnails are decoded on a worker.
            const UlvoAttachBar *bar = stage->composer->attachBar();
            // A missing bar counts as not ready yet. The PDF, staged third, is left out of the
            // test.
            return bar && bar->thumbHasImage(0) && bar->thumbHasImage(1);
        }
        return true;
    };
    return s;
}

const QList<QSize> &composerSizes()
{
    static const QList<QSize> sizes {QSize(390, 844), QSize(1280, 800)};
    return sizes;
}

} // namespace

MORVEX_SCREEN("composer-empty", composerSizes(),
              [](const ScreenEnv &env) { return composerScreen(env, Kind::Empty); });
MORVEX_SCREEN("composer-text", composerSizes(),
              [](const ScreenEnv &env) { return composerScreen(env, Kind::Text); });
MORVEX_SCREEN("composer-replying", composerSizes(),
              [](const ScreenEnv &env) { return composerScreen(env, Kind::Replying); });
MORVEX_SCREEN("composer-editing", composerSizes(),
              [](const ScreenEnv &env) { return composerScreen(env, Kind::Editing); });
MORVEX_SCREEN("composer-staged", composerSizes(),
              [](const ScreenEnv &env) { return composerScreen(env, Kind::Staged); });
MORVEX_SCREEN("composer-recording", composerSizes(),
              [](const ScreenEnv &env) { return composerScreen(env, Kind::Recording); });

} // namespace morvex::screens

#pragma once

// The pictures behind smiley tokens: classic sprite sheets (one decoded image per sheet, kept for
// the life of the program and drawn one cell at a time on the shared clock) and Zarn stills.

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <optional>

namespace morvex {

QString smileyAssetPath(int index);
QString zarnSmileyAsset(const QString &name);
inline constexpr const char *kSmileyMetaPath = ":/assets/smilyes/sheets/meta.json";

struct SmileySheet {
    QImage image;
    int frames = 1;
    double fps = 0;
};

// The frame shown t ms into the animation; 0 for a still sheet, no time yet, or a time or rate
// that is not a finite number.
int smileyFrame(qint64 elapsedMs, int frames, double fps);
// Draws one cell of the sheet into `canvas`, inset by 4 % of its shorter side.
void paintSmileySheet(QPainter &p, const QRectF &canvas, const SmileySheet &sheet, int frame);

class SmileyAtlas : public QObject {
    Q_OBJECT
public:
    using Reader = std::function<std::optional<QByteArray>(const QString &path)>;

    // One for the process: a sheet is decoded once and shared by every view that shows it.
    static SmileyAtlas &instance();

    // The loaded sheet, or none while it loads or when it cannot be had.
    const SmileySheet *loaded(int index) const;
    // Calls `done` from the event loop with the sheet or none; simultaneous calls for one sheet
    // share one read. A failure is not remembered.
    void sheet(int index, QObject *context, std::function<void(const SmileySheet *)> done);
    // Starts a load without a waiter; sheetLoaded tells when it is there.
    void request(int index);

    // Tests read from elsewhere; forgets every sheet and the meta file.
    void setReader(Reader reader);
    int reads() const { return reads_; }
    qint64 decodedBytes() const;

signals:
    void sheetLoaded(int index);

private:
    SmileyAtlas();
    void load(int index);
    std::optional<QJsonObject> metaMap();

    struct Waiter {
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void(const SmileySheet *)> done;
    };
    Reader reader_;
    QHash<int, SmileySheet> sheets_;
    QHash<int, QList<Waiter>> pending_;
    std::optional<QJsonObject> meta_;
    int reads_ = 0;
};

// A classic smiley in a square of `size`; while `animate` it holds the shared clock and repaints
// on its ticks.
class UlvoSmileyWebp : public QWidget {
    Q_OBJECT
public:
    UlvoSmileyWebp(int index, qreal size, bool animate, QWidget *parent = nullptr);
    ~UlvoSmileyWebp() override;
    void setIndex(int index);
    void setAnimate(bool animate);
    bool holding() const { return holding_; }
    bool hasSheet() const { return sheet_ != nullptr; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void startLoad();
    void syncHold();

    int index_;
    qreal size_;
    bool animate_;
    bool holding_ = false;
    const SmileySheet *sheet_ = nullptr;
};

// A Zarn still scaled into `square` without smoothing; false when it has no picture.
bool paintZarnSmiley(QPainter &p, const QRectF &square, const QString &name);

class ZarnSmiley : public QWidget {
    Q_OBJECT
public:
    ZarnSmiley(const QString &name, qreal size, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString name_;
    qreal size_;
};

// Holds the shared clock for a view that draws animated smileys inline, repainting it on every
// tick and when a sheet it waits for arrives. With `moving`, a tick repaints only the region it
// gives (where the smileys are), not the whole text around them.
class SmileyClockHold : public QObject {
    Q_OBJECT
public:
    explicit SmileyClockHold(QWidget *view, std::function<QRegion()> moving = {});
    ~SmileyClockHold() override;
    void setHolding(bool hold);
    bool holding() const { return holding_; }

private:
    QPointer<QWidget> view_;
    std::function<QRegion()> moving_;
    bool holding_ = false;
};

} // namespace morvex

#include "domain/status_catalogue.h"

namespace morvex {

namespace {

QString u(const char *s)
{
    return QString::fromUtf8(s);
}

StandardStatus stdRow(const char *id, const char *caption, const char *show, const char *ru,
                      const char *uk)
{
    const QString i = u(id);
    return StandardStatus {i,
                           u(caption),
                           QStringLiteral("status_") + i + QStringLiteral(".png"),
                           u(show),
                           {u(caption), u(ru), u(uk)}};
}

XStatusAsset xRow(int n, std::initializer_list<const char *> captions)
{
    const QString id = QStringLiteral("status_%1").arg(n, 3, 10, QLatin1Char('0'));
    QStringList list;
    for (const char *c : captions)
        list.append(u(c));
    return XStatusAsset {id, id + QStringLiteral(".png"), list.first(), list};
}

QString folded(const std::optional<QString> &text)
{
    return text ? text->trimmed().toLower() : QString();
}

bool blank(const std::optional<QString> &s)
{
    return !s || s->isEmpty();
}

} // namespace

const QList<StandardStatus> &standardStatuses()
{
    static const QList<StandardStatus> rows {
        stdRow("online", "Online", "online", "В сети", "В мережі"),
        stdRow("free", "Available", "chat", "Свободен", "Вільний"),
        stdRow("away", "Away", "away", "Отошёл", "Відійшов"),
        stdRow("dnd", "Do not disturb", "dnd", "Не беспокоить", "Не турбувати"),
        stdRow("na", "Not available", "xa", "Не в сети", "Не в мережі"),
        stdRow("occupied", "Busy", "dnd", "Занят", "Зайнятий"),
        stdRow("lunch", "Out to lunch", "xa", "Обедаю", "Обід"),
        stdRow("work", "At work", "xa", "На работе", "На роботі"),
        stdRow("home", "At home", "chat", "Дома", "Вдома"),
        stdRow("evil", "Evil", "dnd", "Злой", "Злий"),
        stdRow("depression", "Depressed", "away", "Депрессия", "Депресія"),
    };
    return rows;
}

const QList<XStatusAsset> &xStatusAssets()
{
    static const QList<XStatusAsset> rows {
        xRow(14, {"Sleeping", "Сплю"}),
        xRow(15, {"Business", "Бизнес", "Бізнес"}),
        xRow(16, {"Shopping", "Покупки"}),
        xRow(17, {"Typing", "Печатаю", "Друкую"}),
        xRow(18, {"Question", "Вопрос", "Питання"}),
        xRow(19, {"Angry", "Злой", "Злий"}),
        xRow(20, {"Hot dog", "Хот-дог"}),
        xRow(21, {"Movie", "Кино", "Кіно"}),
        xRow(22, {"Sick", "Болею", "Хворію"}),
        xRow(23, {"Snacks", "Перекус"}),
        xRow(24, {"Ulvo", "Ulvo"}),
        xRow(25, {"Rubber duck", "Уточка", "Качечка"}),
        xRow(26, {"TV", "ТВ", "ТБ"}),
        xRow(27, {"Silly", "Шутник", "Жартівник"}),
        xRow(28, {"Nap time", "Дремлю", "Дрімаю"}),
        xRow(29, {"On mobile", "С телефона", "З телефону"}),
        xRow(30, {"In love", "Любовь", "Кохання"}),
        xRow(31, {"Yawning", "Зеваю", "Позіхаю"}),
        xRow(32, {"With friends", "С друзьями", "З друзями"}),
        xRow(33, {"On the phone", "На телефоне", "На телефоні"}),
        xRow(34, {"Surfing", "Сёрфинг", "Серфінг"}),
        xRow(35, {"Walkie-talkie", "Рация", "Рація"}),
        xRow(36, {"Google", "Google"}),
        xRow(37, {"Party", "Вечеринка", "Вечірка"}),
        xRow(38, {"Coffee", "Кофе", "Кава"}),
        xRow(39, {"Gaming", "Играю", "Граю"}),
        xRow(40, {"Email", "Почта", "Пошта"}),
        xRow(41, {"ZZZ", "ZZZ"}),
        xRow(42, {"Done", "Готово"}),
        xRow(43, {"Beer", "Пиво"}),
        xRow(44, {"Headphones", "В наушниках", "У навушниках"}),
        xRow(45, {"Studying", "Учусь", "Вчуся"}),
        xRow(46, {"Construction", "Стройка", "Будівництво"}),
        xRow(47, {"BRB", "Отошёл", "Зараз повернусь"}),
    };
    return rows;
}

std::optional<StandardStatus> standardStatusById(const std::optional<QString> &value)
{
    if (blank(value))
        return std::nullopt;
    for (const StandardStatus &s : standardStatuses()) {
        if (s.id == *value || s.show == *value)
            return s;
    }
    return std::nullopt;
}

std::optional<QString> stdIdForCaption(const std::optional<QString> &text)
{
    const QString t = folded(text);
    if (t.isEmpty())
        return std::nullopt;
    for (const StandardStatus &s : standardStatuses()) {
        for (const QString &c : s.captions) {
            if (c.toLower() == t)
                return s.id;
        }
    }
    return std::nullopt;
}

StandardStatus resolveStandardStatus(const std::optional<QString> &value,
                                     const std::optional<QString> &caption)
{
    if (const auto id = stdIdForCaption(caption)) {
        if (auto s = standardStatusById(*id))
            return *s;
    }
    if (auto s = standardStatusById(value ? *value : QStringLiteral("online")))
        return *s;
    return standardStatuses().first();
}

QString standardStatusIcon(const std::optional<QString> &value)
{
    static const QStringList own {
        QStringLiteral("away"),     QStringLiteral("dnd"),   QStringLiteral("na"),
        QStringLiteral("occupied"), QStringLiteral("lunch"), QStringLiteral("work"),
        QStringLiteral("home"),     QStringLiteral("evil"),  QStringLiteral("depression")};
    QString name = QStringLiteral("online");
    if (value) {
        if (*value == QLatin1String("offline") || *value == QLatin1String("invisible"))
            name = QStringLiteral("offline");
        else if (own.contains(*value))
            name = *value;
    }
    return QStringLiteral("assets/statuses/standard/status_") + name + QStringLiteral(".png");
}

QString standardIconById(const std::optional<QString> &value)
{
    if (const auto s = standardStatusById(value))
        return s->assetPath();
    return QStringLiteral("assets/statuses/standard/status_online.png");
}

std::optional<XStatusAsset> xStatusAssetById(const std::optional<QString> &id)
{
    if (blank(id))
        return std::nullopt;
    for (const XStatusAsset &x : xStatusAssets()) {
        if (x.id == *id)
            return x;
    }
    return std::nullopt;
}

std::optional<XStatusAsset> xStatusAssetByText(const std::optional<QString> &text)
{
    if (blank(text))
        return std::nullopt;
    const QString t = folded(text);
    if (t.isEmpty() || stdIdForCaption(t))
        return std::nullopt;
    for (const XStatusAsset &x : xStatusAssets()) {
        for (const QString &c : x.captions) {
            if (c.toLower() == t)
                return x;
        }
    }
    return std::nullopt;
}

std::optional<XStatusAsset> resolveXStatusAsset(const std::optional<QString> &text,
                                                const std::optional<QString> &id)
{
    if (auto x = xStatusAssetById(id))
        return x;
    return xStatusAssetByText(text);
}

bool xStatusCaptionIsStock(const std::optional<QString> &caption, const std::optional<QString> &id)
{
    if (!id)
        return false;
    const QString t = folded(caption);
    if (t.isEmpty())
        return false;
    const auto x = xStatusAssetById(id);
    if (!x)
        return false;
    for (const QString &c : x->captions) {
        if (c.toLower() == t)
            return true;
    }
    return false;
}

QString xStatusHoverText(const std::optional<QString> &label, bool birthday,
                         const QString &birthdayWord, const std::optional<QString> &caption,
                         const std::optional<QString> &description, const QString &fallback)
{
    QStringList parts;
    const QString c = caption ? caption->trimmed() : QString();
    const QString d = description ? description->trimmed() : QString();
    if (!c.isEmpty())
        parts.append(c);
    if (!d.isEmpty())
        parts.append(d);
    if (!parts.isEmpty())
        return parts.join(QString::fromUtf8(" — "));
    if (!blank(label))
        return *label;
    return birthday ? birthdayWord : fallback;
}

} // namespace morvex

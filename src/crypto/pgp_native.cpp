/*
 * Turns C++ calls into calls of a native library's C exports and reads the JSON replies back as
 * strings, a key bundle or exceptions. Work that needs the library goes through call, which takes
 * the export table from acquire, passes the arguments as UTF-8 buffers and hands the reply to
 * decodeReply. The library handle and the table are shared between threads under g_mutex, which is
 * released before an export runs. Key texts are also parsed here without the library:
 * readKeyPackets walks the packet framing, and isPublicKey and isPublicKeyOf combine its result
 * with the library's own reading.
 */
#include "crypto/pgp_native.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>

#include <array>
#include <cstring>
#include <utility>

namespace morvex {

// m_what is built from m_error, not from the parameter, which has been moved from by then. This
// relies on the header declaring m_error before m_what, since members are initialized in
// declaration order.
PgpException::PgpException(QString error) : m_error(std::move(error)), m_what(m_error.toUtf8()) { }

PgpReplyError::PgpReplyError(QString message)
    : m_message(std::move(message)), m_what(m_message.toUtf8())
{ }

namespace {

using Fn1 = char *(*)(const char *);
using Fn2 = char *(*)(const char *, const char *);
using Fn3 = char *(*)(const char *, const char *, const char *);
using Fn4 = char *(*)(const char *, const char *, const char *, const char *);
using FreeFn = void (*)(char *);

// Table order: a missing export stops the binding at that entry.
constexpr std::array<const char *, 9> kExportNames = {
    "morvex_pgp_generate_key",
    "morvex_pgp_encrypt_sign",
    "morvex_pgp_decrypt_verify",
    "morvex_pgp_fingerprint",
    "morvex_pgp_escrow_secret",
    "morvex_pgp_unlock_escrowed_with_password",
    "morvex_pgp_unlock_escrowed",
    "morvex_pgp_derive_escrow_passphrase",
    "morvex_pgp_free",
};

// Each value is an index into kExportNames and g_exports, from GenerateKey at 0 to Free at 8, so
// both lists must change together and in the same order.
enum Export {
    GenerateKey,
    EncryptSign,
    DecryptVerify,
    Fingerprint,
    EscrowSecret,
    UnlockWithPassword,
    Unlock,
    Derive,
    Free,
};

using Exports = std::array<QFunctionPointer, kExportNames.size()>;

// The library and its exports stay loaded for the life of the process once found.
QMutex g_mutex;
QLibrary *g_library = nullptr;
Exports g_exports {};

// On success g_library takes over the QLibrary, which ends later searches. On failure g_library
// stays null, so the caller can go on to the next candidate. The caller holds g_mutex.
bool tryLoad(const QString &fileName)
{
    auto *lib = new QLibrary(fileName);
    if (!lib->load()) {
        delete lib;
        return false;
    }
    g_library = lib;
    return true;
}

// Only by absolute path, from the program's own folder (or "windows" beside it): never the
// working directory nor the system's search, where anyone who can place a file would win.
bool searchLocked()
{
    if (g_library) {
        return true;
    }
    if (!QCoreApplication::instance()) {
        return false;
    }
    const QFileInfo program(QCoreApplication::applicationFilePath());
    if (!program.isFile() || !program.isAbsolute()) {
        return false;
    }
    const QString name = pgpNativeFileName();
    const QDir folder = program.absoluteDir();
    for (const QString &candidate :
         {folder.absoluteFilePath(name), folder.absoluteFilePath("../windows/" + name)}) {
        // cleanPath resolves the ".." in the second candidate: for a program in /opt/app/bin it
        // becomes /opt/app/windows/ plus the file name.
        const QFileInfo file(QDir::cleanPath(candidate));
        if (file.isAbsolute() && file.isFile() && tryLoad(file.absoluteFilePath())) {
            return true;
        }
    }
    return false;
}

// Resolves only the entries that are still null, so after the first full pass this is just a
// search check and a copy. If an export is missing, the ones before it stay resolved and the next
// call tries again from the gap. The table is returned by value so that callers can use it after
// the lock is gone, which lets exports run in parallel.
Exports acquire()
{
    QMutexLocker lock(&g_mutex);
    if (!searchLocked()) {
        throw PgpException(QStringLiteral("PGP native library not available"));
    }
    for (size_t i = 0; i < kExportNames.size(); ++i) {
        if (!g_exports[i]) {
            g_exports[i] = g_library->resolve(kExportNames[i]);
            if (!g_exports[i]) {
                throw PgpReplyError(QStringLiteral("OpenPGP: the library has no export %1")
                                        .arg(QLatin1String(kExportNames[i])));
            }
        }
    }
    return g_exports;
}

// An argument as NUL-terminated UTF-8, zeroed again once the call is over: arguments often hold
// passphrases and private keys.
class ArgBuffer {
public:
    explicit ArgBuffer(const QString &text) : m_bytes(text.toUtf8()) { }
    ~ArgBuffer()
    {
        if (!m_bytes.isEmpty()) {
            // Writing through volatile keeps the compiler from dropping these stores as dead,
            // since the buffer is freed right after them.
            volatile char *p = m_bytes.data();
            for (qsizetype i = 0; i < m_bytes.size(); ++i) {
                p[i] = 0;
            }
        }
    }
    ArgBuffer(const ArgBuffer &) = delete;
    ArgBuffer &operator=(const ArgBuffer &) = delete;
    const char *get() const { return m_bytes.constData(); }

private:
    QByteArray m_bytes;
};

// Takes ownership of reply and gives it back through release, the library's own free function,
// because the memory was not allocated on this side.
QString decodeReply(char *reply, FreeFn release)
{
    if (!reply) {
        throw PgpException(QStringLiteral("OpenPGP: null reply"));
    }
    const QString text = QString::fromUtf8(reply, qsizetype(std::strlen(reply)));
    // The text has been copied, so the reply is freed before any parsing; the throws below then
    // cannot leak it.
    release(reply);

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw PgpReplyError("OpenPGP: malformed reply: " + parseError.errorString());
    }
    if (!doc.isObject()) {
        throw PgpReplyError(QStringLiteral("OpenPGP: reply is not a JSON object"));
    }
    const QJsonObject object = doc.object();
    const QJsonValue ok = object.value(QLatin1String("ok"));
    // Only a JSON true counts as success. A missing "ok", or a value such as 1 or "true", falls
    // through to the error branch.
    if (ok.isBool() && ok.toBool()) {
        const QJsonValue data = object.value(QLatin1String("data"));
        // Success without data gives a null QString rather than an exception, so callers that need
        // content must check for it, as generateKey does by parsing.
        if (data.isUndefined() || data.isNull()) {
            return QString();
        }
        if (!data.isString()) {
            throw PgpReplyError(QStringLiteral("OpenPGP: \"data\" is not a string"));
        }
        return data.toString();
    }
    const QJsonValue error = object.value(QLatin1String("error"));
    if (error.isUndefined() || error.isNull()) {
        throw PgpException(QStringLiteral("OpenPGP: unknown error"));
    }
    if (!error.isString()) {
        throw PgpReplyError(QStringLiteral("OpenPGP: \"error\" is not a string"));
    }
    throw PgpException(error.toString());
}

template<typename Fn, size_t N, size_t... I>
char *invoke(Fn fn, const std::array<ArgBuffer, N> &buffers, std::index_sequence<I...>)
{
    return fn(buffers[I].get()...);
}

// Fn must match the real signature of the export named by which: the reinterpret_cast checks
// nothing, and only the number of arguments is tested, when invoke expands them. The table is
// acquired first, so a missing library throws before any argument is copied to UTF-8. The buffers
// outlive the native call and are wiped on return as well as when decodeReply throws.
template<typename Fn, typename... Args> QString call(Export which, const Args &...args)
{
    const Exports exports = acquire();
    const auto fn = reinterpret_cast<Fn>(exports[which]);
    const auto release = reinterpret_cast<FreeFn>(exports[Free]);
    const std::array<ArgBuffer, sizeof...(Args)> buffers {ArgBuffer(args)...};
    return decodeReply(invoke(fn, buffers, std::index_sequence_for<Args...> {}), release);
}

// The framing of a key text: packet tags in order (runs folded) and User IDs.
struct KeyPackets {
    bool complete = false;
    QList<int> tags;
    QStringList userIds;
};

// Returns either the whole reading or an empty KeyPackets with complete false, never a partial
// list. Empty text has no packet to fail on, so it comes back complete but without tags; callers
// must look at the tags too.
KeyPackets readKeyPackets(const QString &keyText)
{
    // Armor off: the base64 between the header block's blank line and the checksum or end line.
    QByteArray base64;
    const QString text = keyText.trimmed();
    if (text.startsWith(QLatin1String("-----BEGIN"))) {
        const QStringList lines = text.split(QLatin1Char('\n'));
        bool inBody = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QString line = lines[i].trimmed();
            if (line.startsWith(QLatin1String("-----END")))
                break;
            // Armor headers are skipped up to the first blank line; without that line no base64 is
            // collected at all.
            if (!inBody) {
                inBody = line.isEmpty();
                continue;
            }
            if (line.startsWith(QLatin1Char('=')))
                break; // the checksum
            base64 += line.toLatin1();
        }
    } else {
        base64 = text.toLatin1();
    }
    // Decoding is strict, so a single foreign character rejects the text. Text without armor must
    // therefore be one unbroken base64 run, as only its outer whitespace was trimmed.
    const auto decoded =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return KeyPackets {};
    const QByteArray &bytes = *decoded;

    KeyPackets read;
    qsizetype at = 0;
    const qsizetype end = bytes.size();
    auto octet = [&](qsizetype i) { return quint8(bytes.at(i)); };
    while (at < end) {
        const quint8 head = octet(at++);
        if (!(head & 0x80))
            return KeyPackets {};
        int tag = 0;
        qint64 length = 0;
        if (head & 0x40) { // new format
            tag = head & 0x3f;
            if (at >= end)
                return KeyPackets {};
            const quint8 first = octet(at++);
            if (first < 192) {
                length = first;
            } else if (first < 224) {
                if (at >= end)
                    return KeyPackets {};
                // Two-octet lengths start where one-octet lengths end: 192 then 0 gives 192, and
                // 193 then 5 gives 256 + 5 + 192 = 453.
                length = ((qint64(first) - 192) << 8) + octet(at++) + 192;
            } else if (first == 255) {
                if (end - at < 4)
                    return KeyPackets {};
                length = (qint64(octet(at)) << 24) | (qint64(octet(at + 1)) << 16) |
                    (qint64(octet(at + 2)) << 8) | qint64(octet(at + 3));
                at += 4;
            } else {
                return KeyPackets {}; // partial lengths belong to data packets, not to keys
            }
        } else { // old format
            // The old format packs tag and length kind into one octet. For 0x99 the tag is 6 and
            // the kind is 1, so two length octets follow. Kind 3 carries no length and is refused
            // through size 0.
            tag = (head >> 2) & 0x0f;
            const int kind = head & 0x03;
            const int size = kind == 0 ? 1 : kind == 1 ? 2 : kind == 2 ? 4 : 0;
            if (size == 0 || end - at < size)
                return KeyPackets {};
            for (int i = 0; i < size; ++i)
                length = (length << 8) | octet(at++);
        }
        // Comparing with the bytes left keeps the User ID read and the advance below inside the
        // buffer, whatever length the packet claims.
        if (length < 0 || length > end - at)
            return KeyPackets {};
        // Only neighbours are folded: tags 6, 13, 2, 2, 14, 2 are kept as 6, 13, 2, 14, 2.
        if (read.tags.isEmpty() || read.tags.last() != tag)
            read.tags.append(tag);
        if (tag == 13)
            read.userIds.append(QString::fromUtf8(bytes.constData() + at, qsizetype(length)));
        at += qsizetype(length);
    }
    read.complete = true;
    return read;
}

} // namespace

QString pgpNativeFileName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("morvex_pgp.dll");
#elif defined(Q_OS_DARWIN)
    return QStringLiteral("libmorvex_pgp.dylib");
#else
    return QStringLiteral("libmorvex_pgp.so");
#endif
}

// Tells only that the library loads. Exports are resolved later in acquire, so a call can still
// throw PgpReplyError after this returned true.
bool isPgpNativeAvailable()
{
    QMutexLocker lock(&g_mutex);
    return searchLocked();
}

namespace pgp {

// The reply's data is itself JSON text and is parsed a second time here. All three fields must be
// strings before a bundle is built; empty data fails the parse and throws PgpReplyError.
PgpKeyBundle generateKey(const QString &userId, const QString &passphrase)
{
    const QString data = call<Fn2>(GenerateKey, userId, passphrase);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        throw PgpReplyError(QStringLiteral("OpenPGP: key bundle is not a JSON object"));
    }
    const QJsonObject o = doc.object();
    for (const char *key : {"public_key", "private_key", "fingerprint"}) {
        if (!o.value(QLatin1String(key)).isString()) {
            throw PgpReplyError(QStringLiteral("OpenPGP: key bundle field \"%1\" is not a string")
                                    .arg(QLatin1String(key)));
        }
    }
    return {o.value(QLatin1String("public_key")).toString(),
            o.value(QLatin1String("private_key")).toString(),
            o.value(QLatin1String("fingerprint")).toString()};
}

QString encryptSign(const QString &recipientPublicKey, const QString &privateKey,
                    const QString &passphrase, const QString &plaintext)
{
    return call<Fn4>(EncryptSign, recipientPublicKey, privateKey, passphrase, plaintext);
}

QString decryptVerify(const QString &privateKey, const QString &passphrase,
                      const QString &ciphertext, const QString &senderPublicKey)
{
    return call<Fn4>(DecryptVerify, privateKey, passphrase, ciphertext, senderPublicKey);
}

QString fingerprint(const QString &publicKey)
{
    return call<Fn1>(Fingerprint, publicKey);
}

QString escrowSecret(const QString &privateKey, const QString &recoveryCode,
                     const QString &password)
{
    return call<Fn3>(EscrowSecret, privateKey, recoveryCode, password);
}

QString unlockEscrowedWithPassword(const QString &blob, const QString &password)
{
    return call<Fn2>(UnlockWithPassword, blob, password);
}

QString unlockEscrowed(const QString &blob, const QString &recoveryCode)
{
    return call<Fn2>(Unlock, blob, recoveryCode);
}

QStringList userIds(const QString &keyText)
{
    return readKeyPackets(keyText).userIds;
}

bool isPublicKey(const QString &text)
{
    // A public key block starts with its public key packet (6); a secret one (5) is no key to
    // encrypt to, whatever the library makes of it.
    const KeyPackets packets = readKeyPackets(text);
    // value(0) yields 0 for an empty list, so text without packets is refused here without a
    // special case.
    if (!packets.complete || packets.tags.value(0) != 6)
        return false;
    try {
        // Called only for its exceptions; the result is dropped. A missing library also throws a
        // QException and so gives false, just like a key the library rejects.
        fingerprint(text);
    } catch (const QException &) {
        return false;
    }
    return true;
}

// The whole User ID must match, apart from case and outer whitespace. For bob@x, "XMPP:Bob@x"
// passes while "Bob <xmpp:bob@x>" does not. One matching ID among several is enough.
bool isPublicKeyOf(const QString &text, const QString &bareJid)
{
    if (!isPublicKey(text))
        return false;
    const KeyPackets packets = readKeyPackets(text);
    const QString expected = QStringLiteral("xmpp:") + bareJid.trimmed();
    for (const QString &id : packets.userIds)
        if (id.trimmed().compare(expected, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace pgp
} // namespace morvex

#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

namespace morvex::test {

// A small file system of its own (tmpfs) at a folder, that a test fills to the last byte and
// empties again: a disk that runs full. Only where this process may mount (root in a container);
// mounted() tells. Unmounted when it goes: whatever uses it must be closed first.
class SmallFileSystem {
public:
    SmallFileSystem(const QString &dir, int megabytes) : m_dir(dir)
    {
        QDir().mkpath(dir);
        QProcess mount;
        mount.setProcessChannelMode(QProcess::MergedChannels);
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QStringLiteral("size=%1m,mode=0700").arg(megabytes), QStringLiteral("tmpfs"),
                     dir});
        m_mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit &&
            mount.exitCode() == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir});
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return m_mounted; }
    QString path() const { return m_dir; }

    // Writes a filler file until not one more block fits; true when the disk is then full.
    bool fill()
    {
        QFile f(filler());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        for (const qint64 chunk :
             {qint64(1) << 20, qint64(64) << 10, qint64(4) << 10, qint64(512)}) {
            const QByteArray bytes(int(chunk), '\0');
            while (f.write(bytes) == chunk) { }
        }
        f.close();
        QFile probe(m_dir + QStringLiteral("/.probe"));
        const bool full = !probe.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
            probe.write(QByteArray(4096, '\0')) != 4096;
        probe.close();
        probe.remove();
        return full;
    }
    void empty() { QFile::remove(filler()); }

private:
    QString filler() const { return m_dir + QStringLiteral("/.filler"); }

    QString m_dir;
    bool m_mounted = false;
};

} // namespace morvex::test

#include "domain/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace morvex {

namespace {
constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
} // namespace

bool makePrivateDirectory(const QString &dir)
{
    if (!QDir().mkpath(dir))
        return false;
    return QFile::setPermissions(dir, kOwnerDir);
}

bool makePrivateFile(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        QFile f(path);
        // Created with the owner's rights only, before anything is written into it.
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerFile) &&
            !QFileInfo::exists(path))
            return false;
    }
    return QFile::setPermissions(path, kOwnerFile);
}

void restrictToOwner(const QString &path)
{
    if (QFileInfo::exists(path))
        QFile::setPermissions(path, kOwnerFile);
}

} // namespace morvex

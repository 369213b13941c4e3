#pragma once

// Paths the build hands to tests and benchmarks are relative to the program's own folder (see
// morvex_path_definitions): the compiled program is then the same in every checkout.

#include <QCoreApplication>
#include <QDir>
#include <QString>

namespace morvex::test {

inline QString besideProgram(const char *relative)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QString::fromUtf8(relative));
}

} // namespace morvex::test

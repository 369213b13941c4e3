#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace morvex::test {

// A temporary folder removed at the end of the test (kept when MORVEX_KEEP_TEMP is set).
class TempDir {
public:
    TempDir() : m_dir(QDir::tempPath() + QStringLiteral("/morvex-test-XXXXXX"))
    {
        m_dir.setAutoRemove(qEnvironmentVariableIsEmpty("MORVEX_KEEP_TEMP"));
    }
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

} // namespace morvex::test

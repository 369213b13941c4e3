#pragma once

// The machine description that heads a feedback report, the first message of a feedback chat and
// the feedback inbox of an account.

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>

namespace morvex {

// The description of this machine: maker and model, processor, cores, memory and operating
// system, read from the platform. Never fails: anything missing or slower than 5 s gives
// fallbackSpecs().
QCoro::Task<QString> machineSpecs();
// The same with another query (tests): its output is a "key=value" dump, empty on failure.
QCoro::Task<QString> machineSpecs(std::function<QString()> query,
                                  std::chrono::milliseconds limit = std::chrono::seconds(5));
// The description without the query: the operating system, the logical processors, the build's
// processor label.
QString fallbackSpecs();

// The "key=value" dump of this machine (model, cpu, cores, ram, os), from /proc, /sys and
// /etc/os-release; empty when nothing could be read.
QString readMachineDump(const QString &root = QStringLiteral("/"));
QMap<QString, QString> parseSpecDump(const QString &output);
QString formatSpecLines(const QMap<QString, QString> &specs);
QString formatBytes(qint64 n);

// The processor label of the build ("x64" on x86-64).
QString feedbackArchLabel();
// The operating system's name in the first line of a feedback chat.
QString feedbackOsName();
// The first message of a feedback chat.
QString feedbackDraft(const QString &version, const QString &build, const QString &specs,
                      const QString &arch);
// The account's feedback inbox: "feedback" at the JID's own domain, or at the default domain
// when the JID names none.
QString feedbackTargetJid(const QString &ownJid, const QString &defaultDomain);

} // namespace morvex

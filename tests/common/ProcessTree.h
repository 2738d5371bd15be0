// What /proc tells of other processes: a process's parent, and its command line.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// The fields of /proc/pid/stat after the name, from the state on; none once pid has gone.
inline QList<QByteArray> statOf(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = stat.readAll();
    // pid (name) state ppid ...: the name may hold blanks and brackets, so read after its last ')'.
    return text.mid(text.lastIndexOf(')') + 2).split(' ');
}

// The parent of pid, or 0 once it has gone.
inline pid_t parentOf(pid_t pid) {
    const QList<QByteArray> fields = statOf(pid);
    return fields.size() > 1 ? pid_t(fields[1].toLongLong()) : 0;
}

// Every process there is.
inline std::vector<pid_t> allProcesses() {
    std::vector<pid_t> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (number) found.push_back(pid);
    }
    return found;
}

// pid is a child of ancestor, or of a child of it, ... (up to eight generations: the engine's
// processes are at most a few below whoever started it).
inline bool descendsFrom(pid_t pid, pid_t ancestor) {
    pid_t up = pid;
    for (int depth = 0; depth < 8 && up > 1 && up != ancestor; ++depth)
        up = parentOf(up);
    return up == ancestor && pid != ancestor;
}

// pid has ended and its parent has not waited for it yet (a zombie).
inline bool endedUnwaited(pid_t pid) {
    const QList<QByteArray> fields = statOf(pid);
    return !fields.isEmpty() && fields[0] == "Z";
}

// The arguments pid was started with, or none once it has gone.
inline QList<QByteArray> commandLineOf(pid_t pid) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) return {};
    return cmdline.readAll().split('\0');
}

} // namespace testing_support

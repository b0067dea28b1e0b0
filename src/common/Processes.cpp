#include "common/TavFunction.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

bool KillProcessByPath(const QString &exePath, bool sameFolder) {
    const QFileInfo given(exePath);
    const QString canonical = given.canonicalFilePath();
    const QFileInfo wanted(canonical.isEmpty() ? given.absoluteFilePath() : canonical);
    const QString wantedName = wanted.fileName();
    const QString wantedFolder = wanted.absolutePath();
    if (wantedName.isEmpty())
        return false;

    const pid_t self = getpid();
    bool attempted = false;
    bool lastStopped = false;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric || pid <= 0 || pid == self)
            continue;
        // Other users' processes, kernel threads and zombies have no readable link.
        const QByteArray link = QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit();
        char buffer[4096];
        const ssize_t length = readlink(link.constData(), buffer, sizeof buffer - 1);
        if (length <= 0)
            continue;
        QString running = QString::fromLocal8Bit(buffer, length);
        // The executable was replaced or removed while the process ran.
        const QString deleted = QStringLiteral(" (deleted)");
        if (running.endsWith(deleted))
            running.chop(deleted.size());
        const QFileInfo runningInfo(running);
        if (runningInfo.fileName() != wantedName)
            continue;
        if (sameFolder && runningInfo.absolutePath() != wantedFolder)
            continue;
        attempted = true;
        lastStopped = kill(pid, SIGKILL) == 0;
    }
    return attempted && lastStopped;
}

void LowerThreadPriority() {
    const pid_t tid = gettid();
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, id_t(tid));
    if (errno == 0)
        setpriority(PRIO_PROCESS, id_t(tid), current + 2);
}

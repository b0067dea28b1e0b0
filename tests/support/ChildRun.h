#pragma once

// Runs a piece of code that may hang or grow without end (a read of a FIFO or of /dev/zero)
// in a child process the test can give up on, so that such a fault fails the test instead
// of stopping or exhausting it.

#include <QByteArray>
#include <QFile>

#include <chrono>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

enum class TChildEnd { Passed, Failed, Hung, Grew };

inline const char *ToString(TChildEnd end) {
    switch (end) {
    case TChildEnd::Passed:
        return "passed";
    case TChildEnd::Failed:
        return "failed";
    case TChildEnd::Hung:
        return "still running at the deadline";
    case TChildEnd::Grew:
        return "grew past its memory limit";
    }
    return "?";
}

// The resident size of a process in bytes, 0 once it is gone.
inline qint64 ResidentBytes(pid_t pid) {
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Passed when work returned true in the child. The child is killed when it is still running
// at the deadline or holds more than maxGrowth bytes beyond what it started with. It leaves
// by _exit, so the parent's objects (temporary folders) are not cleaned up twice.
inline TChildEnd RunInChild(const std::function<bool()> &work,
                            std::chrono::milliseconds deadline = std::chrono::seconds(10),
                            qint64 maxGrowth = 256 << 20) {
    const qint64 before = ResidentBytes(getpid());
    const pid_t pid = fork();
    if (pid < 0)
        return TChildEnd::Failed;
    if (pid == 0)
        _exit(work() ? 0 : 1);
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? TChildEnd::Passed
                                                                 : TChildEnd::Failed;
        const bool grew = ResidentBytes(pid) - before > maxGrowth;
        if (grew || std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return grew ? TChildEnd::Grew : TChildEnd::Hung;
        }
        // The child's memory can only be watched, not waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

#include "device/AdbServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace Adb {

bool IsServerOnPort(const QStringList &argv, const QString &port) {
    if (port.isEmpty() || !argv.contains(QStringLiteral("server")))
        return false;
    QString named;
    for (qsizetype i = 1; i + 1 < argv.size(); ++i) {
        const QString &word = argv.at(i);
        const QString &value = argv.at(i + 1);
        // -L takes a socket address: tcp:PORT or tcp:HOST:PORT.
        if (word == QLatin1String("-L") && value.startsWith(QLatin1String("tcp:")))
            named = value.section(QLatin1Char(':'), -1);
        else if (word == QLatin1String("-P"))
            named = value;
    }
    return named == port;
}

namespace {

QString RunningExecutable(const QString &pid) {
    QString running = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // The executable was replaced or removed while the process ran.
    const QString deleted = QStringLiteral(" (deleted)");
    if (running.endsWith(deleted))
        running.chop(deleted.size());
    return running;
}

QStringList CommandLine(const QString &pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.read(1 << 16);
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    QStringList words;
    for (const QByteArray &word : bytes.split('\0'))
        words.append(QString::fromLocal8Bit(word));
    return words;
}

} // namespace

bool StopServerOnPort(const QString &exePath, const QString &port) {
    const QString wanted = QFileInfo(exePath).canonicalFilePath();
    if (wanted.isEmpty())
        return false;
    const uid_t self = geteuid();
    bool stopped = false;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric || pid <= 0 || pid == getpid())
            continue;
        // Root reads every process's links: the owner is what keeps another account's
        // server out.
        struct stat info {};
        const QByteArray procPath = QByteArrayLiteral("/proc/") + entry.toLatin1();
        if (stat(procPath.constData(), &info) != 0 || info.st_uid != self)
            continue;
        if (RunningExecutable(entry) != wanted || !IsServerOnPort(CommandLine(entry), port))
            continue;
        stopped = kill(pid, SIGKILL) == 0 || stopped;
    }
    return stopped;
}

} // namespace Adb

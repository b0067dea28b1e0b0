#include "TestSupport.h"

#include "common/Global.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

QString SourceDir() {
    return QStringLiteral(SLATEHUB_SOURCE_DIR) + QLatin1Char('/');
}
QString BinDir() {
    return QStringLiteral(SLATEHUB_BIN_DIR) + QLatin1Char('/');
}

TTempProgramDir::TTempProgramDir() : formerProgramDir(ProgramDir) {
    QFile::link(BinDir() + QStringLiteral("tools"), dir.filePath(QStringLiteral("tools")));
    ProgramDir = path();
}

TTempProgramDir::~TTempProgramDir() {
    ProgramDir = formerProgramDir;
}

QString TTempProgramDir::path() const {
    return dir.path() + QLatin1Char('/');
}

const QString NoPermissionHint =
    QStringLiteral("(user in plugdev group; are your udev rules wrong?); "
                   "see [http://developer.android.com/tools/device.html]");

bool UseListingAdb(const QString &programDir, const QStringList &usbPaths, const QString &serial,
                   const QList<int> &unpermitted) {
    const QString tools = QDir(programDir).filePath(QStringLiteral("tools"));
    QFile::remove(tools);
    if (!QDir().mkpath(tools))
        return false;
    for (const char *tool : {"aapt", "7z"})
        QFile::link(BinDir() + QStringLiteral("tools/") + QLatin1String(tool),
                    tools + u'/' + QLatin1String(tool));
    const QByteArray real = (BinDir() + QStringLiteral("tools/adb")).toUtf8();
    // Paths and serial hold no blank or quote: they go into the script as they are.
    const QByteArray rename =
        serial.isEmpty() ? QByteArray() : "$1 = \"" + serial.toUtf8() + "\"; ";
    QStringList places;
    for (int n : unpermitted)
        places.append(QString::number(n));
    // adb can tell such a tablet's serial and USB path, nothing else.
    const QByteArray noPermission =
        "if (index(\" \" forbidden \" \", \" \" n \" \")) { line = $1 \" no permissions " +
        NoPermissionHint.toUtf8() +
        " usb:\" usb[n]; for (i = 3; i <= NF; i++) if ($i ~ /^transport_id:/) line = line "
        "\" \" $i; print line; next } ";
    QFile script(tools + QStringLiteral("/adb"));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write("#!/bin/sh\n"
                 "case \" $* \" in\n"
                 "*' devices -l '*)\n"
                 "    '" +
                 real + "' \"$@\" | awk -v paths='" + usbPaths.join(u' ').toUtf8() +
                 "' -v forbidden='" + places.join(u' ').toUtf8() +
                 "' 'BEGIN { split(paths, usb, \" \") } $1 ~ /^emulator-/ { n++; " + rename +
                 noPermission +
                 "$2 = $2 \" usb:\" usb[n] } { print }' ;;\n"
                 "*) exec '" +
                 real +
                 "' \"$@\" ;;\n"
                 "esac\n");
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool UseSharedSerialAdb(const QString &programDir) {
    QStringList paths;
    for (int i = 1; i <= 16; ++i)
        paths.append(QStringLiteral("1-1.%1.%2").arg((i - 1) / 4 + 1).arg((i - 1) % 4 + 1));
    return UseListingAdb(programDir, paths, QStringLiteral("0123456789ABCDEF"));
}

QMap<int, QStringList> ChildProcesses(qint64 parent) {
    QMap<int, QStringList> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "PID (name) STATE PPID ...": the name may hold blanks, so read after its ')'.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[1].toLongLong() != parent)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        QStringList words;
        for (const QByteArray &word : cmdline.readAll().split('\0'))
            if (!word.isEmpty())
                words.append(QString::fromUtf8(word));
        found.insert(pid, words);
    }
    return found;
}

bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds deadline) {
    QDeadlineTimer timer(deadline);
    while (!condition()) {
        if (timer.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

QByteArray TestBytes(qsizetype size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u ^ quint32(seed);
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

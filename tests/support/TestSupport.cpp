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

bool UseSharedSerialAdb(const QString &programDir) {
    const QString tools = QDir(programDir).filePath(QStringLiteral("tools"));
    QFile::remove(tools);
    if (!QDir().mkpath(tools))
        return false;
    for (const char *tool : {"aapt", "7z"})
        QFile::link(BinDir() + QStringLiteral("tools/") + QLatin1String(tool),
                    tools + u'/' + QLatin1String(tool));
    const QString real = BinDir() + QStringLiteral("tools/adb");
    QFile script(tools + QStringLiteral("/adb"));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write("#!/bin/sh\n"
                 "case \" $* \" in\n"
                 "*' devices -l '*)\n"
                 "    '" +
                 real.toUtf8() +
                 "' \"$@\" | awk '$1 ~ /^emulator-/ { n++; $1 = "
                 "\"0123456789ABCDEF\"; $2 = $2 \" usb:1-1.1.\" n } { print }' ;;\n"
                 "*) exec '" +
                 real.toUtf8() +
                 "' \"$@\" ;;\n"
                 "esac\n");
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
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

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

#include "TestSupport.h"

#include "common/Global.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

QString SourceDir() { return QStringLiteral(SLATEHUB_SOURCE_DIR) + QLatin1Char('/'); }
QString BinDir() { return QStringLiteral(SLATEHUB_BIN_DIR) + QLatin1Char('/'); }

TTempProgramDir::TTempProgramDir() : formerProgramDir(ProgramDir) {
    QFile::link(BinDir() + QStringLiteral("tools"), dir.filePath(QStringLiteral("tools")));
    ProgramDir = path();
}

TTempProgramDir::~TTempProgramDir() { ProgramDir = formerProgramDir; }

QString TTempProgramDir::path() const { return dir.path() + QLatin1Char('/'); }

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

#include "common/Global.h"

#include "common/TavFunction.h"

#include <QDir>

void SetProcessFolders(const QString &programDir) {
    ProgramDir = QDir(programDir).absolutePath() + QLatin1Char('/');
    UserDataDir = GetLocalAppDataDir() + QStringLiteral("Slatehub/");
    InstalledCopy = false;
    DeliveredDir.clear();
}

namespace {
QString AsFolder(const QString &path) {
    return QDir(path).absolutePath() + QLatin1Char('/');
}
} // namespace

void SetInstalledFolders(const QString &userDir, const QString &deliveredDir) {
    ProgramDir = AsFolder(userDir);
    UserDataDir = ProgramDir;
    InstalledCopy = true;
    DeliveredDir = AsFolder(deliveredDir);
}

QString LanguageDir() {
    return InstalledCopy ? DeliveredDir : ProgramDir;
}

void SetSyncName(const QString &pathName) {
    const QString trimmed = pathName.trimmed();
    SyncName = trimmed.isEmpty() ? QStringLiteral("syncfile") : trimmed;
    SyncDir = SyncName + QLatin1Char('/');
    SyncAppDir = SyncDir + QStringLiteral("app/");
    SyncFileDir = SyncDir + QStringLiteral("file/");
}

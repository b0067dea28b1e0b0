#include "common/Global.h"

#include "common/TavFunction.h"

#include <QDir>

void SetProcessFolders(const QString &programDir) {
    ProgramDir = QDir(programDir).absolutePath() + QLatin1Char('/');
    UserDataDir = GetLocalAppDataDir() + QStringLiteral("Padrack/");
    TempDir = GetTempDir();
    AppClosing = false;
}

void SetSyncName(const QString &pathName) {
    const QString trimmed = pathName.trimmed();
    SyncName = trimmed.isEmpty() ? QStringLiteral("syncfile") : trimmed;
    SyncDir = SyncName + QLatin1Char('/');
    SyncAppDir = SyncDir + QStringLiteral("app/");
    SyncFileDir = SyncDir + QStringLiteral("file/");
}

#include "common/Global.h"

Q_LOGGING_CATEGORY(lcSlatehub, "slatehub", QtWarningMsg)

void SetSyncName(const QString &pathName) {
    const QString trimmed = pathName.trimmed();
    SyncName = trimmed.isEmpty() ? QStringLiteral("syncfile") : trimmed;
    SyncDir = SyncName + QLatin1Char('/');
    SyncAppDir = SyncDir + QStringLiteral("app/");
    SyncFileDir = SyncDir + QStringLiteral("file/");
}

void OutputDebugString(const QString &text) {
    qCWarning(lcSlatehub).noquote() << text;
}

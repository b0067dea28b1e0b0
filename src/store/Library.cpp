#include "store/Library.h"
#include "common/Log.h"

#include "common/Config.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Library {

// ---- Where the library keeps its copies --------------------------------------------------

QString AppFolder() {
    return ProgramDir + SyncAppDir;
}

QString FileFolder() {
    return ProgramDir + SyncFileDir;
}

QString IconFolder() {
    return UserDataDir + QStringLiteral("app_icon/");
}

QString StoredApkName(const QString &apkName) {
    return BracketFileName(apkName);
}

QString LibraryApkPath(const QString &baseFolder, const QString &apkName) {
    return baseFolder + SyncAppDir + StoredApkName(apkName);
}

QString LibraryFilePath(const QString &baseFolder, const QString &fileName) {
    return baseFolder + SyncFileDir + fileName;
}

bool InFileFolder(const QString &hostPath) {
    const QString library = QDir::cleanPath(FileFolder()) + u'/';
    const QString cleaned = QDir::cleanPath(hostPath);
    return cleaned.startsWith(library) && cleaned.size() != library.size();
}

bool IsPlainEntryName(const QString &name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String("..") &&
           name != QLatin1String(".");
}

// ---- Import ------------------------------------------------------------------------------

namespace {

enum class TEntryKind { ApkFile, File, Folder };

// Empty when the path is of the kind asked for, else why not.
QString CheckFailure(const QFileInfo &info, TEntryKind kind) {
    if (kind == TEntryKind::Folder)
        return info.isDir() ? QString() : QStringLiteral("not a folder");
    if (info.isFile())
        return QString();
    if (kind == TEntryKind::File && info.isDir())
        return QStringLiteral("a folder: use import-folder");
    return QStringLiteral("not a file");
}

QString CopyFailure(TEntryKind kind) {
    const auto lang = TTavLanguage::Current();
    switch (kind) {
    case TEntryKind::ApkFile:
        return lang->SYS_SETTING_PROMPT_IMPORT_APP_FAILED();
    case TEntryKind::File:
        return lang->SYS_SETTING_PROMPT_IMPORT_FILE_FAILED();
    case TEntryKind::Folder:
        return lang->SYS_SETTING_PROMPT_IMPORT_PATH_FAILED();
    }
    return QString();
}

// Checks every path and copies them together into target. False (with every result's
// reason set) when nothing was copied.
bool CheckAndCopy(const QStringList &paths, TEntryKind kind, const QString &target,
                  QList<TImportResult> *results) {
    QStringList sources;
    bool checked = true;
    for (const QString &path : paths) {
        TImportResult result;
        result.Path = path;
        const QFileInfo info(path);
        result.Reason = CheckFailure(info, kind);
        checked = checked && result.Reason.isEmpty();
        sources.append(info.absoluteFilePath());
        results->append(result);
    }
    if (checked && CopyToFolder(sources, target)) {
        for (TImportResult &result : *results)
            result.Copied = true;
        return true;
    }
    for (TImportResult &result : *results) {
        if (result.Reason.isEmpty())
            result.Reason = CopyFailure(kind);
    }
    return false;
}

} // namespace

QList<TImportResult> ImportApks(const QStringList &paths, const QString &iconDir) {
    QList<TImportResult> results;
    if (!CheckAndCopy(paths, TEntryKind::ApkFile, AppFolder(), &results))
        return results;
    for (TImportResult &result : results) {
        const QString name = QFileInfo(result.Path).fileName();
        result.StoredName = StoredApkName(name);
        switch (StoreImportedApk(name, iconDir)) {
        case TApkImport::NotAdded:
            OutputDebugString(lcStore(), QStringLiteral("Insert app: %1 failed!").arg(name));
            result.Reason = QStringLiteral("the library could not add it");
            break;
        case TApkImport::NotStored:
            OutputDebugString(lcStore(), QStringLiteral("Rename app: %1 failed!").arg(name));
            result.Reason = QStringLiteral("could not store it as %1").arg(result.StoredName);
            break;
        case TApkImport::Stored:
            result.Succeeded = true;
            break;
        }
    }
    return results;
}

QList<TImportResult> ImportFiles(const QStringList &paths) {
    QList<TImportResult> results;
    if (!CheckAndCopy(paths, TEntryKind::File, FileFolder(), &results))
        return results;
    for (TImportResult &result : results) {
        const QFileInfo info(result.Path);
        const QString name = info.fileName();
        if (!AddFile(name, FormatFileSize(FileSizeOf(info.absoluteFilePath())))) {
            OutputDebugString(lcStore(), QStringLiteral("Insert file: %1 failed!").arg(name));
            result.Reason = QStringLiteral("the library could not add it");
            continue;
        }
        result.StoredName = name;
        result.Succeeded = true;
    }
    return results;
}

TImportResult ImportFolder(const QString &path) {
    QList<TImportResult> results;
    if (!CheckAndCopy({path}, TEntryKind::Folder, FileFolder(), &results))
        return results.first();
    TImportResult &result = results.first();
    const QString name = GetLastPathPart(QFileInfo(path).absoluteFilePath());
    if (!AddFile(name, QStringLiteral("0"))) {
        OutputDebugString(lcStore(), QStringLiteral("Insert path: %1 failed!").arg(path));
        result.Reason = QStringLiteral("the library could not add it");
        return result;
    }
    result.StoredName = name;
    result.Succeeded = true;
    return result;
}

// ---- Deletion ----------------------------------------------------------------------------

bool RemoveApp(const QString &appId, const QString &apkName) {
    if (!DeleteApp(appId))
        return false;
    QFile::remove(AppFolder() + StoredApkName(apkName));
    return true;
}

bool RemoveGroupApps(const QString &groupId) {
    const QList<TApkInfo> apps = GetApps(groupId);
    if (!DeleteGroupApps(groupId))
        return false;
    for (const TApkInfo &app : apps)
        QFile::remove(AppFolder() + StoredApkName(app.ApkName));
    return true;
}

bool RemoveFile(const QString &fileId, const QString &fileName) {
    if (!DeleteLibraryFile(fileId))
        return false;
    if (IsPlainEntryName(fileName)) {
        const QString path = FileFolder() + fileName;
        if (QFileInfo(path).isDir())
            DeletePath(path);
        else
            QFile::remove(path);
    }
    return true;
}

// ---- Thread count ------------------------------------------------------------------------

int JobThreadCount() {
    return GetThreadCount().value_or(0);
}

bool StoreThreadCount(int count) {
    return SetConfigValue(ConfigTypeThreadCount, QString::number(count));
}

// ---- Start-up ----------------------------------------------------------------------------

TStart SetUpProgramFolder(const QString &folder, const TStartOptions &options) {
    TStart start;
    const QFileInfo info(folder);
    if (!info.isDir()) {
        start.Error = QStringLiteral("The program folder %1 does not exist.").arg(folder);
        return start;
    }
    SetProcessFolders(options.ResolveLinks ? info.canonicalFilePath() : folder);

    const TConfig config(ProgramDir);
    SetSyncName(config.ReadPathName());
    if (options.MakeFolders)
        MakeLibraryFolders();
    start.LanguageCode = config.ReadLanguage();
    if (options.InstallLanguage) {
        start.Language = std::make_shared<TTavLanguage>(ProgramDir);
        start.Language->SetLanguage(start.LanguageCode);
        TTavLanguage::SetCurrent(start.Language);
    }
    return start;
}

bool MakeLibraryFolders() {
    bool made = true;
    for (const QString &folder : {AppFolder(), FileFolder(), IconFolder()})
        made = QDir().mkpath(folder) && made;
    return made;
}

QString DatabasePath() {
    return ProgramDir + QStringLiteral("data/data.db");
}

bool OpenDatabase() {
    return Db.Open(DatabasePath());
}

} // namespace Library

#include "store/AppBusiness.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "store/DbMain.h"
#include "store/Library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <mutex>
#include <optional>

namespace {

// Blanks, control characters and other white space count as blank.
bool IsTrimmed(QChar c) {
    return c.unicode() <= 0x20 || c.category() == QChar::Other_Control || c.isSpace();
}

QString TrimBlanks(const QString &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsTrimmed(text.at(begin)))
        ++begin;
    while (end > begin && IsTrimmed(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool IsBlank(const QString &text) {
    return TrimBlanks(text).isEmpty();
}

// Each reading operation gives its table back on every path.
struct TQueryResult {
    TDbTablePtr table;
    ~TQueryResult() { Db.ReleaseQuery(table); }
};

TApkInfo ReadApp(const TDbTable &row) {
    TApkInfo app;
    app.Id = row.FieldAsString(QStringLiteral("id"));
    app.GroupId = row.FieldAsString(QStringLiteral("group_id"));
    app.GroupName = row.FieldAsString(QStringLiteral("group_name"));
    app.ApkName = row.FieldAsString(QStringLiteral("apk_name"));
    app.App.AppName = row.FieldAsString(QStringLiteral("app_name"));
    app.App.PackageName = row.FieldAsString(QStringLiteral("package"));
    app.App.Version = row.FieldAsString(QStringLiteral("version"));
    return app;
}

// The extension from the last dot, dot included; empty without a dot.
QString ExtensionOf(const QString &fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot);
}

} // namespace

// ---- Configuration and password ----------------------------------------------------------

QString GetConfigValue(int cfgType) {
    TQueryResult result{
        Db.Query(QStringLiteral("SELECT cfg_value FROM tav_config WHERE cfg_type = ?"),
                 {QString::number(cfgType)})};
    if (!result.table || result.table->Eof())
        return QString();
    return result.table->FieldAsString(QStringLiteral("cfg_value"));
}

std::optional<int> GetThreadCount() {
    bool ok = false;
    const int count = GetConfigValue(ConfigTypeThreadCount).trimmed().toInt(&ok);
    return ok ? std::optional<int>(count) : std::nullopt;
}

bool SetConfigValue(int cfgType, const QString &value) {
    return Db.ExecSQL(QStringLiteral("UPDATE tav_config SET cfg_value = ? WHERE cfg_type = ?"),
                      {value, QString::number(cfgType)});
}

bool CheckPassword(const QString &password) {
    return GetConfigValue(ConfigTypePassword) == StrToMD5(password);
}

bool ChangePassword(const QString &oldPassword, const QString &newPassword) {
    if (!CheckPassword(oldPassword))
        return false;
    return SetConfigValue(ConfigTypePassword, StrToMD5(newPassword));
}

// ---- Groups ------------------------------------------------------------------------------

bool AddGroup(const QString &groupName) {
    if (IsBlank(groupName))
        return false;
    return Db.ExecSQL(QStringLiteral("INSERT INTO tav_app_group (group_name) VALUES (?)"),
                      {groupName});
}

QList<TGroupInfo> GetGroups() {
    QList<TGroupInfo> groups;
    TQueryResult result{
        Db.Query(QStringLiteral("SELECT * FROM tav_app_group ORDER BY group_name"))};
    if (!result.table)
        return groups;
    for (TDbTable &row = *result.table; !row.Eof(); row.Next())
        groups.append({row.FieldAsString(QStringLiteral("id")),
                       row.FieldAsString(QStringLiteral("group_name"))});
    return groups;
}

bool RenameGroup(const QString &groupId, const QString &groupName) {
    if (IsBlank(groupId) || IsBlank(groupName))
        return false;
    return Db.ExecSQL(QStringLiteral("UPDATE tav_app_group SET group_name = ? WHERE id = ?"),
                      {groupName, groupId});
}

bool DeleteGroup(const QString &groupId) {
    if (IsBlank(groupId))
        return false;
    return Db.ExecSQL(QStringLiteral("DELETE FROM tav_app_group WHERE id = ?"), {groupId});
}

// ---- Apps --------------------------------------------------------------------------------

bool AddApp(const QString &groupId, const QString &apkName, const QString &iconDir) {
    if (IsBlank(apkName))
        return false;
    bool iconFailed = false;
    const TAppInfo info = InspectApk(ProgramDir + SyncAppDir + apkName, iconDir, &iconFailed);
    if (iconFailed)
        return false;
    return InsertApp(groupId, apkName, info);
}

bool InsertApp(const QString &groupId, const QString &apkName, const TAppInfo &info) {
    const QString group = IsBlank(groupId) ? QStringLiteral("0") : groupId;
    if (IsBlank(apkName))
        return false;
    return Db.ExecSQL(QStringLiteral("INSERT INTO tav_app (group_id, apk_name, app_name, version, "
                                     "package) VALUES (?, ?, ?, ?, ?)"),
                      {group, apkName, info.AppName, info.Version, info.PackageName});
}

bool UpdateAppFacts(const QString &appId, const TAppInfo &info) {
    if (IsBlank(appId))
        return false;
    return Db.ExecSQL(
        QStringLiteral("UPDATE tav_app SET app_name = ?, version = ?, package = ? WHERE id = ?"),
        {info.AppName, info.Version, info.PackageName, appId});
}

QList<TApkInfo> GetApps(const QString &groupId, bool *ok) {
    QString statement = QStringLiteral("SELECT a.*, g.group_name FROM tav_app a "
                                       "LEFT OUTER JOIN tav_app_group g ON g.id = a.group_id");
    QStringList values;
    const QString trimmed = TrimBlanks(groupId);
    if (!trimmed.isEmpty() && trimmed != QLatin1String("0")) {
        statement += QStringLiteral(" WHERE a.group_id = ?");
        values.append(groupId);
    }
    statement += QStringLiteral(" ORDER BY a.group_id, a.app_name");

    QList<TApkInfo> apps;
    TQueryResult result{Db.Query(statement, values)};
    if (ok)
        *ok = result.table != nullptr;
    if (!result.table)
        return apps;
    for (TDbTable &row = *result.table; !row.Eof(); row.Next())
        apps.append(ReadApp(row));
    return apps;
}

bool SetAppGroup(const QString &appId, const QString &groupId) {
    if (IsBlank(appId) || IsBlank(groupId))
        return false;
    return Db.ExecSQL(QStringLiteral("UPDATE tav_app SET group_id = ? WHERE id = ?"),
                      {groupId, appId});
}

bool DeleteApp(const QString &appId) {
    if (IsBlank(appId))
        return false;
    return Db.ExecSQL(QStringLiteral("DELETE FROM tav_app WHERE id = ?"), {appId});
}

bool DeleteGroupApps(const QString &groupId) {
    if (IsBlank(groupId))
        return false;
    return Db.ExecSQL(QStringLiteral("DELETE FROM tav_app WHERE group_id = ?"), {groupId});
}

// ---- Files -------------------------------------------------------------------------------

bool AddFile(const QString &fileName, const QString &fileSize) {
    if (IsBlank(fileName) || IsBlank(fileSize))
        return false;
    return Db.ExecSQL(QStringLiteral("INSERT INTO tav_file (filename, filesize) VALUES (?, ?)"),
                      {fileName, fileSize});
}

QList<TFileInfo> GetFiles(bool *ok) {
    QList<TFileInfo> files;
    TQueryResult result{Db.Query(QStringLiteral("SELECT * FROM tav_file ORDER BY filename"))};
    if (ok)
        *ok = result.table != nullptr;
    if (!result.table)
        return files;
    for (TDbTable &row = *result.table; !row.Eof(); row.Next()) {
        TFileInfo file;
        file.Id = row.FieldAsString(QStringLiteral("id"));
        file.FileName = row.FieldAsString(QStringLiteral("filename"));
        file.FileSize = row.FieldAsString(QStringLiteral("filesize"));
        file.FileKind = GetFileKind(ExtensionOf(file.FileName));
        files.append(file);
    }
    return files;
}

bool SetFileSize(const QString &fileId, const QString &fileSize) {
    if (IsBlank(fileId) || IsBlank(fileSize))
        return false;
    return Db.ExecSQL(QStringLiteral("UPDATE tav_file SET filesize = ? WHERE id = ?"),
                      {fileSize, fileId});
}

bool DeleteLibraryFile(const QString &fileId) {
    if (IsBlank(fileId))
        return false;
    return Db.ExecSQL(QStringLiteral("DELETE FROM tav_file WHERE id = ?"), {fileId});
}

// ---- APK inspection ----------------------------------------------------------------------

namespace {

const QString PackageKey = QStringLiteral("package:");
const QString LabelKey = QStringLiteral("application-label:");
const QString IconKey = QStringLiteral("application-icon");
const QString NameKey = QStringLiteral("name=");
const QString VersionKey = QStringLiteral("versionName=");

// The value of versionName, ending where aapt's next field begins. Newer aapt prints more
// fields after it (package: name='x' versionCode='1' versionName='1.0'
// platformBuildVersionName='10.0.0' compileSdkVersion='29' ...), which are no part of the
// version; a version with blanks inside ("1.0 beta") stays whole.
QString VersionValue(const QString &rest) {
    static const QRegularExpression nextField(QStringLiteral("\\s+[A-Za-z][A-Za-z0-9_-]*="));
    const QRegularExpressionMatch match = nextField.match(rest);
    return match.hasMatch() ? rest.left(match.capturedStart()) : rest;
}

TBadgingLine ParseLine(const QString &line) {
    TBadgingLine parsed;
    if (line.startsWith(PackageKey)) {
        parsed.Kind = TBadgingKind::Package;
        const qsizetype name = line.indexOf(NameKey);
        if (name < 0)
            return parsed;
        const QString rest = line.mid(name + NameKey.size());
        const qsizetype blank = rest.indexOf(QLatin1Char(' '));
        if (blank < 0)
            return parsed;
        parsed.Complete = true;
        parsed.PackageName = rest.left(blank);
        const QString afterName = rest.mid(blank);
        const qsizetype version = afterName.indexOf(VersionKey);
        if (version >= 0)
            parsed.Version = VersionValue(afterName.mid(version + VersionKey.size()));
    } else if (line.startsWith(LabelKey)) {
        parsed.Kind = TBadgingKind::Label;
        parsed.Complete = true;
        parsed.Label = line.mid(LabelKey.size());
    } else if (line.startsWith(IconKey)) {
        // application-icon-160:res/drawable-mdpi-v4/icon.png
        parsed.Kind = TBadgingKind::Icon;
        const QString rest = line.mid(IconKey.size());
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return parsed;
        parsed.Complete = true;
        parsed.IconPath = rest.mid(colon + 1);
    }
    return parsed;
}

QString IconFileName(const QString &iconPath) {
    return iconPath.mid(iconPath.lastIndexOf(QLatin1Char('/')) + 1);
}

// An absolute path cannot be taken for a tool's option.
QString ToolArgumentPath(const QString &path) {
    return QFileInfo(path).absoluteFilePath();
}

constexpr int ToolTimeLimitMs = 120 * 1000;

} // namespace

QList<TBadgingLine> ParseBadging(const QString &report) {
    QList<TBadgingLine> lines;
    // aapt on Linux ends its lines with LF; CR LF and CR end a line as well.
    for (const QString &raw : SplitLines(report, QStringLiteral("\n"))) {
        QString line = TrimBlanks(raw);
        if (line.isEmpty())
            continue;
        // aapt prints values in single quotes and does not escape quotes inside them
        // (application-label:'Tom's Game'); every quote goes.
        line.remove(QLatin1Char('\''));
        lines.append(ParseLine(line));
    }
    return lines;
}

TAppInfo ReadBadging(const QString &report, const TIconConverter &convertIcon, bool *iconFailed) {
    TAppInfo info;
    if (iconFailed)
        *iconFailed = false;
    int matches = 0;
    for (const TBadgingLine &line : ParseBadging(report)) {
        switch (line.Kind) {
        case TBadgingKind::Package:
            ++matches;
            if (line.Complete) {
                info.PackageName = line.PackageName;
                info.Version = line.Version;
            }
            continue;
        case TBadgingKind::Label:
            ++matches;
            info.AppName = line.Label;
            continue;
        case TBadgingKind::Icon: {
            ++matches;
            if (!line.Complete)
                continue;
            const TIconOutcome outcome = convertIcon(line.IconPath, info.PackageName);
            if (outcome == TIconOutcome::NotExtracted || outcome == TIconOutcome::TooLarge)
                continue;
            if (outcome == TIconOutcome::Unreadable || outcome == TIconOutcome::NotWritten) {
                if (iconFailed)
                    *iconFailed = true;
                return info;
            }
            break;
        }
        case TBadgingKind::Other:
            break;
        }
        // Package, label and one converted icon: nothing more to learn.
        if (matches == 3)
            break;
    }
    return info;
}

namespace {

// The size 7z lists for the entry, or -1 when it lists none.
qint64 ListedSize(const QString &apkPath, const QString &iconPath, std::stop_token stop) {
    const QString listing =
        RunTool({ToolPath(QStringLiteral("7z")), QStringLiteral("l"), QStringLiteral("-slt"),
                 QStringLiteral("-spd"), QStringLiteral("--"), ToolArgumentPath(apkPath), iconPath},
                {ToolTimeLimitMs, QString(), std::move(stop)})
            .Output;
    bool inEntry = false;
    for (const QString &raw : SplitLines(listing, QStringLiteral("\n"))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("Path = ")))
            inEntry = line.mid(7) == iconPath;
        else if (inEntry && line.startsWith(QLatin1String("Size = "))) {
            bool ok = false;
            const qint64 size = line.mid(7).toLongLong(&ok);
            return ok ? size : -1;
        }
    }
    return -1;
}

} // namespace

TIconOutcome ExtractAppIcon(const QString &apkPath, const QString &iconPath, const QString &iconDir,
                            const QString &packageName, std::stop_token stop,
                            const QString &scratchDir) {
    const QString fileName = IconFileName(iconPath);
    if (iconPath.contains(QLatin1Char('"')) || iconDir.isEmpty() ||
        iconDir.contains(QLatin1Char('"')) || fileName.isEmpty() ||
        fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return TIconOutcome::NotExtracted;
    std::optional<QTemporaryDir> own;
    QString scratch = scratchDir;
    if (scratch.isEmpty()) {
        own.emplace(iconDir + QStringLiteral(".icon-XXXXXX"));
        if (!own->isValid())
            return TIconOutcome::NotExtracted;
        scratch = own->path();
    }
    if (!scratch.endsWith(u'/'))
        scratch += u'/';
    const QString iconFile = scratch + fileName;
    // An icon of the same file name left by an earlier line would otherwise be taken for this
    // one when this extraction fails.
    QFile::remove(iconFile);
    if (ListedSize(apkPath, iconPath, stop) > MaxIconBytes)
        return TIconOutcome::TooLarge;
    // "--" ends the switches and -spd turns off wildcards, so a name from inside the APK is
    // only ever an entry name.
    RunTool({ToolPath(QStringLiteral("7z")), QStringLiteral("e"), QStringLiteral("-y"),
             QStringLiteral("-spd"), QStringLiteral("-o") + scratch, QStringLiteral("--"),
             ToolArgumentPath(apkPath), iconPath},
            {ToolTimeLimitMs, QString(), std::move(stop)});
    const QFileInfo extracted(iconFile);
    if (!extracted.isFile())
        return TIconOutcome::NotExtracted;
    // The listing may not tell the truth about what the entry inflates to.
    if (extracted.size() > MaxIconBytes) {
        QFile::remove(iconFile);
        return TIconOutcome::TooLarge;
    }
    TIconOutcome outcome = TIconOutcome::Converted;
    if (MakeThumbnail(iconFile, AppIconPath(iconDir, packageName), 32).isNull())
        outcome =
            QImageReader(iconFile).canRead() ? TIconOutcome::NotWritten : TIconOutcome::Unreadable;
    QFile::remove(iconFile);
    return outcome;
}

TApkInspection InspectApkForImport(const QString &apkPath, const QString &iconDir,
                                   const QString &scratchDir, std::stop_token stop) {
    TApkInspection inspection;
    if (apkPath.isEmpty() || apkPath.contains(QLatin1Char('"')))
        return inspection;
    const QFileInfo aapt(ToolPath(QStringLiteral("aapt")));
    if (!aapt.isFile() || !aapt.isExecutable()) {
        inspection.ToolMissing = true;
        return inspection;
    }
    const QString report = RunTool({aapt.filePath(), QStringLiteral("dump"),
                                    QStringLiteral("badging"), ToolArgumentPath(apkPath)},
                                   {ToolTimeLimitMs, QString(), stop})
                               .Output;
    inspection.Info = ReadBadging(
        report,
        [&](const QString &iconPath, const QString &packageName) {
            const TIconOutcome outcome =
                ExtractAppIcon(apkPath, iconPath, iconDir, packageName, stop, scratchDir);
            if (outcome == TIconOutcome::TooLarge)
                inspection.TooLargeIcons.append(iconPath);
            if (outcome == TIconOutcome::Unreadable || outcome == TIconOutcome::NotWritten) {
                inspection.FailedIcon = iconPath;
                inspection.IconNotWritten = outcome == TIconOutcome::NotWritten;
            }
            return outcome;
        },
        &inspection.IconFailed);
    return inspection;
}

TAppInfo InspectApk(const QString &apkPath, const QString &iconDir, bool *iconFailed,
                    std::stop_token stop) {
    if (iconFailed)
        *iconFailed = false;
    if (apkPath.isEmpty() || apkPath.contains(QLatin1Char('"')))
        return TAppInfo();
    const QString report = RunTool({ToolPath(QStringLiteral("aapt")), QStringLiteral("dump"),
                                    QStringLiteral("badging"), ToolArgumentPath(apkPath)},
                                   {ToolTimeLimitMs, QString(), stop})
                               .Output;
    return ReadBadging(
        report,
        [&](const QString &iconPath, const QString &packageName) {
            return ExtractAppIcon(apkPath, iconPath, iconDir, packageName, stop);
        },
        iconFailed);
}

QString AppIconPath(const QString &iconDir, const QString &packageName) {
    return iconDir + StrToMD5(packageName) + QStringLiteral(".bmp");
}

namespace {

// The icon folder is only a cache of what the stored APKs hold: it moves with the per-user
// folder, and the operator may empty it. A missing bitmap is made again from the library's
// copy of the package's APK, once per process and folder, so an APK without a usable icon is
// not inspected at every look.
bool RemakeAppIcon(const QString &iconDir, const QString &packageName) {
    static std::mutex lock;
    static QSet<QString> tried;
    {
        std::lock_guard guard(lock);
        if (tried.contains(iconDir + u'\n' + packageName))
            return false;
        tried.insert(iconDir + u'\n' + packageName);
    }
    for (const TApkInfo &app : GetApps(QStringLiteral("0"))) {
        if (app.App.PackageName != packageName)
            continue;
        const QString apk = Library::LibraryApkPath(ProgramDir, app.ApkName);
        if (!QFileInfo(apk).isFile() || !QDir().mkpath(iconDir))
            continue;
        InspectApk(apk, iconDir);
        if (QFileInfo(AppIconPath(iconDir, packageName)).isFile())
            return true;
    }
    return false;
}

} // namespace

bool LoadAppIcon(const QString &iconDir, const QString &packageName, QImage *bitmap) {
    if (!bitmap)
        return false;
    const QString path = AppIconPath(iconDir, packageName);
    if (!QFileInfo(path).isFile() &&
        (packageName.isEmpty() || iconDir.isEmpty() || !RemakeAppIcon(iconDir, packageName)))
        return false;
    return bitmap->load(path, "BMP");
}

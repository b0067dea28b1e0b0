#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <functional>
#include <stop_token>

// Library records: plain values. Database ids travel as decimal texts.

// Facts read from an APK.
struct TAppInfo {
    QString AppName;
    QString PackageName;
    QString Version;
};

// One app of the library.
struct TApkInfo {
    QString Id;
    QString GroupId;
    QString GroupName;
    QString ApkName;
    TAppInfo App;
};

// One app group.
struct TGroupInfo {
    QString Id;
    QString GroupName;
};

// One file or folder of the library.
struct TFileInfo {
    QString Id;
    QString FileName;
    QString FileSize;
    int FileKind = 0;
};

// ---- Library operations ------------------------------------------------------------------
// All of them go through Db. "Blank" means empty after trimming blanks and control
// characters; the value stored is the one given, not a trimmed copy. Changing operations
// return false when refused or when the statement failed, true when it ran (also when it
// changed no row). Reading operations give an empty list or text on failure.

// Configuration types of tav_config.
inline constexpr int ConfigTypePassword = 1;
inline constexpr int ConfigTypeThreadCount = 2;

QString GetConfigValue(int cfgType);
// The stored thread count; none when the stored text is no whole number.
std::optional<int> GetThreadCount();
bool SetConfigValue(int cfgType, const QString &value);

// True when StrToMD5 of the password as typed equals the stored digest (case-sensitive).
bool CheckPassword(const QString &password);
// Stores the digest of newPassword when oldPassword matches; false otherwise.
bool ChangePassword(const QString &oldPassword, const QString &newPassword);

bool AddGroup(const QString &groupName);
QList<TGroupInfo> GetGroups(); // ordered by name
bool RenameGroup(const QString &groupId, const QString &groupName);
bool DeleteGroup(const QString &groupId); // the group's apps stay

// Inspects ProgramDir + SyncAppDir + apkName (writing the icon bitmap into iconDir) and
// stores the app under groupId ("0" when blank). The row is stored even when the inspection
// found nothing; no row when the icon could not be converted.
bool AddApp(const QString &groupId, const QString &apkName, const QString &iconDir);
// One row of tav_app with the facts given (groupId "0" when blank).
bool InsertApp(const QString &groupId, const QString &apkName, const TAppInfo &info);
// New label, package and version for the app; its name and group stay.
bool UpdateAppFacts(const QString &appId, const TAppInfo &info);
// All apps for a blank id or "0", else the apps of that group; by group id, then label.
// *ok, when given, is false when the statement failed (the list is then empty).
QList<TApkInfo> GetApps(const QString &groupId, bool *ok = nullptr);
bool SetAppGroup(const QString &appId, const QString &groupId);
bool DeleteApp(const QString &appId);
bool DeleteGroupApps(const QString &groupId);

bool AddFile(const QString &fileName, const QString &fileSize);
// Ordered by name, FileKind from the extension; *ok as for GetApps.
QList<TFileInfo> GetFiles(bool *ok = nullptr);
bool SetFileSize(const QString &fileId, const QString &fileSize);
bool DeleteLibraryFile(const QString &fileId);

// ---- APK inspection ----------------------------------------------------------------------

// One meaningful line of an "aapt dump badging" report, after trimming and removing every
// single quote.
enum class TBadgingKind { Package, Label, Icon, Other };
struct TBadgingLine {
    TBadgingKind Kind = TBadgingKind::Other;
    bool Complete = false; // the line held every field its kind needs
    QString PackageName;   // Package
    QString Version;       // Package (empty when the line has no version)
    QString Label;         // Label
    QString IconPath;      // Icon: the entry's path inside the APK
};

// Splits and classifies the report; empty lines are left out. A pure function of the text.
QList<TBadgingLine> ParseBadging(const QString &report);

enum class TIconOutcome {
    Converted,    // the bitmap was written
    NotExtracted, // no icon file came out of the APK; the next icon line is tried
    Unreadable,   // the file is no readable image
    NotWritten,   // the image was read, its bitmap could not be written into the icon folder
    TooLarge,     // the entry is larger than MaxIconBytes: left out, the next line is tried
};
// An icon entry larger than this is never kept: an APK can hold a small entry that
// inflates to gigabytes.
inline constexpr qint64 MaxIconBytes = 4 * 1024 * 1024;
// Turns the icon at iconPath inside the APK into the bitmap of packageName.
using TIconConverter =
    std::function<TIconOutcome(const QString &iconPath, const QString &packageName)>;

// Reads label, package and version from a report, handing each icon line to convertIcon
// until package, label and one converted icon have been seen. An icon line before the
// package line is converted under the package found so far (the empty one). An unreadable or
// unwritten icon ends the reading and sets *iconFailed.
TAppInfo ReadBadging(const QString &report, const TIconConverter &convertIcon,
                     bool *iconFailed = nullptr);

// Extracts iconPath from the APK with tools/7z into scratchDir (a folder of its own below
// iconDir when empty, so that two extractions never share a file) and converts it into
// AppIconPath(iconDir, packageName) at width 32. An entry that 7z lists, or that comes out,
// larger than MaxIconBytes is TooLarge and leaves nothing behind.
TIconOutcome ExtractAppIcon(const QString &apkPath, const QString &iconPath, const QString &iconDir,
                            const QString &packageName, std::stop_token stop = {},
                            const QString &scratchDir = {});

// What an inspection for an import found, with the causes an import reports.
struct TApkInspection {
    TAppInfo Info;
    bool ToolMissing = false;    // tools/aapt is not there: nothing was read
    bool IconFailed = false;     // as InspectApk's *iconFailed
    bool IconNotWritten = false; // with IconFailed: the bitmap could not be written
    QString FailedIcon;          // with IconFailed: the entry inside the APK
    QStringList TooLargeIcons;   // icon entries left out for their size
};
// InspectApk with its scratch files (the extracted icon) in scratchDir.
TApkInspection InspectApkForImport(const QString &apkPath, const QString &iconDir,
                                   const QString &scratchDir, std::stop_token stop = {});

// Runs tools/aapt "dump badging" on the APK and reads label, package and version; extracts
// the icon with tools/7z into a scratch folder of its own below iconDir and writes
// iconDir + StrToMD5(package) + ".bmp" at width 32 (an icon past MaxIconBytes is left out). iconDir
// ends in "/". A path holding a double quote runs nothing (empty result). When an extracted icon
// cannot be converted (not a readable image, or the bitmap cannot be written) the inspection ends
// there and *iconFailed, when given, is set; AddApp then stores nothing. A stop request on stop
// ends aapt or 7z at once (the inspection then finds nothing).
TAppInfo InspectApk(const QString &apkPath, const QString &iconDir, bool *iconFailed = nullptr,
                    std::stop_token stop = {});

// iconDir + StrToMD5(packageName) + ".bmp".
QString AppIconPath(const QString &iconDir, const QString &packageName);
// False without a bitmap object or without the package's bitmap file; else loads it. A
// missing bitmap is first made again from the library's stored APK of the package (once per
// process and folder), so an emptied or moved icon folder loses nothing.
bool LoadAppIcon(const QString &iconDir, const QString &packageName, QImage *bitmap);

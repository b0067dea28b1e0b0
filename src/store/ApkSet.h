#pragma once

// Split APK sets: a zip container (.apks, .xapk, .apkm) of a base APK, its config and feature
// splits and, in an .xapk, OBB expansion files. The library stores the container as it came;
// what is inside is read from it, with tools/7z and tools/aapt, in a scratch folder of the
// caller's, after every entry of its listing has passed the checks below.

#include "store/AppBusiness.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

// .apks, .xapk or .apkm, in any case.
bool IsApkSetName(const QString &name);

// What a container may unpack to, and how many entries it may hold: a small zip can name
// entries that inflate to terabytes. OBB files of large games reach a few GB.
inline constexpr qint64 MaxSetBytes = 8LL * 1024 * 1024 * 1024;
inline constexpr int MaxSetEntries = 1000;

// ---- Pure readers of tool output -----------------------------------------------------------

// One entry of "7z l -slt".
struct TArchiveEntry {
    QString Path;
    qint64 Size = -1; // -1: not listed
    bool Folder = false;
    QString Attributes; // "-rw-r--r--", "D drwxr-xr-x", "lrwxrwxrwx", "V 01800000 0rw-------"
    // The Unix mode letter of Attributes ('-' file, 'd' folder, 'l' link, ...); 0 without one.
    char ModeLetter() const;
};
struct TArchiveListing {
    bool Read = false;    // the listing of an archive 7z could open
    bool Damaged = false; // 7z found errors in its headers ("Headers Error", "Errors: 1")
    QString Type;         // "zip"
    QList<TArchiveEntry> Entries;
};
// The entries after the "----------" line of "7z l -slt"; Read false when there is none.
TArchiveListing ParseArchiveListing(const QString &output);

// What a split is for, from its split name: bundletool's and aapt's "config.arm64_v8a",
// "config.xhdpi", aapt's "config.hdpi_v4", "config.de", "config.b+sr+Latn"; anything not
// after "config." is a feature split ("dynamic_feature"). A feature module's own config
// splits ("feature.config.xhdpi") belong to Module "feature".
enum class TSplitKind { Abi, Density, Language, Feature, Other };
struct TSplitPurpose {
    TSplitKind Kind = TSplitKind::Other;
    QString Value;  // "arm64-v8a", "xhdpi", "de"; the split name for a feature
    int Dpi = 0;    // Density: 320 for xhdpi; 0 for nodpi and anydpi
    QString Module; // "" for the base's config splits
};
TSplitPurpose ClassifySplit(const QString &splitName);

// The lines of "aapt dump badging" a set needs: the package line with split='...' on a split.
struct TSplitBadging {
    bool Read = false; // a package line was there
    QString Package;
    QString VersionCode;
    QString Split;           // "" for a base APK
    QStringList NativeCodes; // native-code: 'arm64-v8a' 'x86'
};
TSplitBadging ParseSplitBadging(const QString &report);

// A package name the tablet's paths and shell may carry as it is (letters, digits, "_", "."),
// as Android requires of one.
bool IsPlainPackageName(const QString &package);

// The name of an .xapk's manifest.json "package_name", or "" (no such field, no JSON).
QString XapkManifestPackage(const QByteArray &json);

// ---- A container's contents ------------------------------------------------------------------

struct TApkSetSplit {
    QString Entry; // path inside the container
    QString Split; // split name
    TSplitPurpose Purpose;
    qint64 Size = 0;
};
struct TObbFile {
    QString Entry;
    QString Name; // main.7.com.example.obb: its name in /sdcard/Android/obb/<package>/
    qint64 Size = 0;
};
struct TApkSetContents {
    QString BaseEntry;
    qint64 BaseSize = 0;
    QList<TApkSetSplit> Splits;
    QList<TObbFile> Obbs;
    qint64 ObbBytes() const;
};

// Refusals of a container, each with its entry where there is one.
enum class TSetRefusal {
    None,
    Unreadable,   // 7z cannot list it as a zip
    UnsafeName,   // "..", an absolute path, a backslash, a control character, a name twice
    Link,         // a link or another special entry
    TooLarge,     // more than MaxSetBytes or MaxSetEntries
    NoBase,       // no APK without a split name
    TwoBases,     // more than one
    OtherPackage, // a split, OBB or manifest of another package or version code
    DuplicateSplit,
    NotAnApk, // an APK entry aapt cannot read
};
struct TSetCheck {
    TSetRefusal Refusal = TSetRefusal::None;
    QString Entry; // what it is about
    explicit operator bool() const { return Refusal == TSetRefusal::None; }
};
// The listing's entries judged before anything is extracted: every path stays inside the
// folder it is extracted to, no link, the size within the caps. apks: the APK entries to read
// ("standalones/" of a bundletool set are whole APKs for old releases and are left out);
// obbs: the OBB files.
TSetCheck CheckSetListing(const TArchiveListing &listing, QStringList *apks, QList<TObbFile> *obbs);
// The catalogue text of a refusal, for the operator.
QString SetRefusalText(const TSetCheck &check);

// What InspectApkSet found.
struct TApkSetInspection {
    TSetCheck Check;
    bool ToolMissing = false; // tools/7z or tools/aapt is not there
    QString Package;
    QString VersionCode;
    TApkSetContents Contents;
    QString Folder; // where the entries lie: Folder + entry path
    QString BasePath() const { return Folder + Contents.BaseEntry; }
};
// Lists the container, checks the listing, extracts the APK entries (and with withObbs the
// OBB files) into scratchDir and reads each with aapt: one base, every split of its package
// and version code. scratchDir must exist and be empty.
TApkSetInspection InspectApkSet(const QString &containerPath, const QString &scratchDir,
                                bool withObbs, std::stop_token stop = {});

// ---- The splits a tablet needs -------------------------------------------------------------

struct TSplitChoice {
    QList<TApkSetSplit> Splits; // to install with the base
    // The set has ABI splits and none for the tablet's ABIs: it cannot run there.
    bool NoAbiSplit = false;
};
// Feature splits always; per module the ABI split of the first of the tablet's ABIs that has
// one; the density split of the smallest density at or above the tablet's, else the largest
// (nodpi and anydpi always); the language splits of the tablet's language ("de" of "de-DE").
TSplitChoice ChooseSplits(const TApkSetContents &contents, const QStringList &abis, int density,
                          const QString &locale);

// ---- The library's rows of sets ------------------------------------------------------------

// What the library keeps of a set beside its tav_app row (table tav_app_set, made when the
// first set is stored; an older program does not know it and leaves it alone).
struct TAppSetInfo {
    int SplitCount = 0;
    qint64 ObbBytes = 0;
    QStringList Splits; // split names
};
// Writes the set's row (inside the caller's transaction when there is one).
bool StoreAppSet(const QString &apkName, const TAppSetInfo &info);
// The rows by APK name; empty without the table.
QHash<QString, TAppSetInfo> GetAppSets();
bool DeleteAppSet(const QString &apkName);

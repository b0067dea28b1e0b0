#include "store/ApkSet.h"

#include "common/Log.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "store/DbMain.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <sys/stat.h>

bool IsApkSetName(const QString &name) {
    for (const char *extension : {".apks", ".xapk", ".apkm"})
        if (name.endsWith(QLatin1String(extension), Qt::CaseInsensitive))
            return true;
    return false;
}

// ---- Pure readers of tool output -----------------------------------------------------------

char TArchiveEntry::ModeLetter() const {
    // 7z prints the Windows attributes first ("D", "V 01800000"), then the Unix mode where
    // the zip holds one; its last word is the mode when it looks like one.
    const QString mode = Attributes.section(u' ', -1, -1, QString::SectionSkipEmpty);
    static const QRegularExpression modeText(QStringLiteral("^[-dlcbps0][-rwxsStT]{9}$"));
    if (!modeText.match(mode).hasMatch())
        return 0;
    return mode.at(0) == u'0' ? '-' : char(mode.at(0).toLatin1());
}

TArchiveListing ParseArchiveListing(const QString &output) {
    TArchiveListing listing;
    TArchiveEntry *entry = nullptr;
    bool inEntries = false;
    for (const QString &raw : SplitLines(output, QStringLiteral("\n"))) {
        QString line = raw;
        if (line.endsWith(u'\r'))
            line.chop(1);
        // A zip whose local headers and central directory disagree lists either's sizes.
        if (line == QLatin1String("Headers Error") || line.startsWith(QLatin1String("Errors: ")) ||
            line.startsWith(QLatin1String("ERROR: ")))
            listing.Damaged = true;
        if (!inEntries) {
            if (line.startsWith(QLatin1String("Type = ")))
                listing.Type = line.mid(7).trimmed();
            if (line.startsWith(QLatin1String("----------"))) {
                inEntries = true;
                listing.Read = true;
            }
            continue;
        }
        if (line.startsWith(QLatin1String("Path = "))) {
            listing.Entries.append(TArchiveEntry{});
            entry = &listing.Entries.last();
            entry->Path = line.mid(7);
        } else if (!entry) {
            continue;
        } else if (line.startsWith(QLatin1String("Size = "))) {
            bool ok = false;
            const qint64 size = line.mid(7).trimmed().toLongLong(&ok);
            entry->Size = ok ? size : -1;
        } else if (line.startsWith(QLatin1String("Folder = "))) {
            entry->Folder = line.mid(9).trimmed() == QLatin1String("+");
        } else if (line.startsWith(QLatin1String("Attributes = "))) {
            entry->Attributes = line.mid(13).trimmed();
        }
    }
    return listing;
}

namespace {

struct TNamedValue {
    const char *Name;
    const char *Value;
};

// bundletool writes ABIs with "_" where Android has "-".
const TNamedValue Abis[] = {
    {"armeabi", "armeabi"}, {"armeabi_v7a", "armeabi-v7a"}, {"arm64_v8a", "arm64-v8a"},
    {"x86", "x86"},         {"x86_64", "x86_64"},           {"mips", "mips"},
    {"mips64", "mips64"},   {"riscv64", "riscv64"},
};

struct TDensity {
    const char *Name;
    int Dpi;
};
const TDensity Densities[] = {
    {"ldpi", 120},   {"mdpi", 160},    {"tvdpi", 213}, {"hdpi", 240}, {"xhdpi", 320},
    {"xxhdpi", 480}, {"xxxhdpi", 640}, {"nodpi", 0},   {"anydpi", 0},
};

} // namespace

TSplitPurpose ClassifySplit(const QString &splitName) {
    TSplitPurpose purpose;
    QString rest;
    if (splitName.startsWith(QLatin1String("config."))) {
        rest = splitName.mid(7);
    } else if (const qsizetype at = splitName.indexOf(QLatin1String(".config.")); at > 0) {
        purpose.Module = splitName.left(at);
        rest = splitName.mid(at + 8);
    } else {
        purpose.Kind = splitName.isEmpty() ? TSplitKind::Other : TSplitKind::Feature;
        purpose.Value = splitName;
        return purpose;
    }
    // aapt's density splits carry the platform version the qualifier implies: "hdpi_v4".
    static const QRegularExpression version(QStringLiteral("_v\\d+$"));
    const QString plain = QString(rest).remove(version);
    for (const TNamedValue &abi : Abis)
        if (rest == QLatin1String(abi.Name)) {
            purpose.Kind = TSplitKind::Abi;
            purpose.Value = QLatin1String(abi.Value);
            return purpose;
        }
    for (const TDensity &density : Densities)
        if (plain == QLatin1String(density.Name)) {
            purpose.Kind = TSplitKind::Density;
            purpose.Value = plain;
            purpose.Dpi = density.Dpi;
            return purpose;
        }
    static const QRegularExpression dpi(QStringLiteral("^(\\d+)dpi$"));
    if (const QRegularExpressionMatch match = dpi.match(plain); match.hasMatch()) {
        purpose.Kind = TSplitKind::Density;
        purpose.Value = plain;
        purpose.Dpi = match.captured(1).toInt();
        return purpose;
    }
    // "de", "fil", "en_rGB" (aapt), "b+sr+Latn" (BCP 47).
    static const QRegularExpression language(
        QStringLiteral("^(?:b\\+)?([a-z]{2,3})(?:_r[A-Z]{2}|(?:\\+[A-Za-z0-9]+)*)$"));
    if (const QRegularExpressionMatch match = language.match(plain); match.hasMatch()) {
        purpose.Kind = TSplitKind::Language;
        purpose.Value = match.captured(1);
        return purpose;
    }
    purpose.Value = rest;
    return purpose;
}

TSplitBadging ParseSplitBadging(const QString &report) {
    TSplitBadging badging;
    static const QRegularExpression field(QStringLiteral("([A-Za-z]+)='([^']*)'"));
    static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
    for (const QString &raw : SplitLines(report, QStringLiteral("\n"))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("package:")) && !badging.Read) {
            badging.Read = true;
            for (auto it = field.globalMatch(line); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                const QString key = match.captured(1);
                if (key == QLatin1String("name"))
                    badging.Package = match.captured(2);
                else if (key == QLatin1String("versionCode"))
                    badging.VersionCode = match.captured(2);
                else if (key == QLatin1String("split"))
                    badging.Split = match.captured(2);
            }
        } else if (line.startsWith(QLatin1String("native-code:"))) {
            for (auto it = quoted.globalMatch(line); it.hasNext();)
                badging.NativeCodes.append(it.next().captured(1));
        }
    }
    return badging;
}

bool IsPlainPackageName(const QString &package) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+(\\.[A-Za-z0-9_]+)*$"));
    return plain.match(package).hasMatch();
}

QString XapkManifestPackage(const QByteArray &json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    return document.isObject() ? document.object().value(QLatin1String("package_name")).toString()
                               : QString();
}

// ---- A container's contents ------------------------------------------------------------------

qint64 TApkSetContents::ObbBytes() const {
    qint64 total = 0;
    for (const TObbFile &obb : Obbs)
        total += obb.Size;
    return total;
}

namespace {

// A path that, appended to a folder, stays inside it and names one thing only.
bool SafeEntryPath(const QString &path) {
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') || path.contains(u'"'))
        return false;
    for (const QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::ReplacementCharacter)
            return false;
    const QStringList parts = path.split(u'/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part == QLatin1String("..") || part == QLatin1String(".") ||
            (part.isEmpty() && i != parts.size() - 1))
            return false;
    }
    return true;
}

QString LastPart(const QString &path) {
    return path.section(u'/', -1, -1, QString::SectionSkipEmpty);
}

} // namespace

TSetCheck CheckSetListing(const TArchiveListing &listing, QStringList *apks,
                          QList<TObbFile> *obbs) {
    apks->clear();
    obbs->clear();
    if (!listing.Read || listing.Damaged ||
        listing.Type.compare(QLatin1String("zip"), Qt::CaseInsensitive) != 0)
        return {TSetRefusal::Unreadable, QString()};
    if (listing.Entries.size() > MaxSetEntries)
        return {TSetRefusal::TooLarge, QString()};
    QSet<QString> seen;
    qint64 total = 0;
    for (const TArchiveEntry &entry : listing.Entries) {
        if (!SafeEntryPath(entry.Path))
            return {TSetRefusal::UnsafeName, entry.Path};
        QString path = entry.Path;
        if (path.endsWith(u'/'))
            path.chop(1);
        if (seen.contains(path))
            return {TSetRefusal::UnsafeName, entry.Path};
        seen.insert(path);
        const char mode = entry.ModeLetter();
        if (mode != 0 && mode != '-' && mode != 'd')
            return {TSetRefusal::Link, entry.Path};
        if (entry.Folder || mode == 'd')
            continue;
        if (entry.Size < 0 || entry.Size > MaxSetBytes - total)
            return {TSetRefusal::TooLarge, entry.Path};
        total += entry.Size;
        const QString lower = path.toLower();
        if (lower.endsWith(QLatin1String(".apk")) &&
            !lower.startsWith(QLatin1String("standalones/")))
            apks->append(path);
        else if (lower.endsWith(QLatin1String(".obb")))
            obbs->append({path, LastPart(path), entry.Size});
    }
    return {};
}

QString SetRefusalText(const TSetCheck &check) {
    const auto lang = TTavLanguage::Current();
    switch (check.Refusal) {
    case TSetRefusal::None:
        return QString();
    case TSetRefusal::Unreadable:
        return lang->SYS_SETTING_REASON_SET_UNREADABLE();
    case TSetRefusal::UnsafeName:
        return TTavLanguage::Format(lang->SYS_SETTING_REASON_SET_UNSAFE_ENTRY(),
                                    {ShownSafely(check.Entry)});
    case TSetRefusal::Link:
        return TTavLanguage::Format(lang->SYS_SETTING_REASON_SET_LINK_ENTRY(), {check.Entry});
    case TSetRefusal::TooLarge:
        return TTavLanguage::Format(lang->SYS_SETTING_REASON_SET_TOO_LARGE(),
                                    {FormatFileSize(MaxSetBytes), QString::number(MaxSetEntries)});
    case TSetRefusal::NoBase:
        return lang->SYS_SETTING_REASON_SET_NO_BASE();
    case TSetRefusal::TwoBases:
        return TTavLanguage::Format(lang->SYS_SETTING_REASON_SET_TWO_BASES(), {check.Entry});
    case TSetRefusal::OtherPackage:
        return TTavLanguage::Format(lang->SYS_SETTING_REASON_SET_OTHER_PACKAGE(), {check.Entry});
    case TSetRefusal::DuplicateSplit:
        return TTavLanguage::Format(lang->SYS_SETTING_REASON_SET_DUPLICATE_SPLIT(), {check.Entry});
    case TSetRefusal::NotAnApk:
        return TTavLanguage::Format(lang->SYS_SETTING_REASON_SET_NOT_AN_APK(), {check.Entry});
    }
    return QString();
}

namespace {

constexpr int ListTimeoutMs = 120 * 1000;
// Unpacking runs at disk speed; a slow disk still writes 10 MB/s.
int ExtractTimeoutMs(qint64 bytes) {
    return int(std::min<qint64>(120 * 1000 + bytes / (10 * 1024), 24LL * 3600 * 1000));
}

bool Runnable(const QString &tool) {
    const QFileInfo info(ToolPath(tool));
    return info.isFile() && info.isExecutable();
}

// The extracted entry is a plain file of the size listed (not a link 7z made, nor more than
// the listing promised).
bool ExtractedWhole(const QString &path, qint64 size) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_size == size;
}

constexpr qint64 MaxManifestBytes = 1024 * 1024;

} // namespace

TApkSetInspection InspectApkSet(const QString &containerPath, const QString &scratchDir,
                                bool withObbs, std::stop_token stop) {
    TApkSetInspection inspection;
    if (!Runnable(QStringLiteral("7z")) || !Runnable(QStringLiteral("aapt"))) {
        inspection.ToolMissing = true;
        return inspection;
    }
    const QString container = QFileInfo(containerPath).absoluteFilePath();
    const TArchiveListing listing =
        ParseArchiveListing(RunTool({ToolPath(QStringLiteral("7z")), QStringLiteral("l"),
                                     QStringLiteral("-slt"), QStringLiteral("--"), container},
                                    {ListTimeoutMs, QString(), stop})
                                .Output);
    QStringList apks;
    QList<TObbFile> obbs;
    inspection.Check = CheckSetListing(listing, &apks, &obbs);
    if (!inspection.Check)
        return inspection;
    if (apks.isEmpty()) {
        inspection.Check = {TSetRefusal::NoBase, QString()};
        return inspection;
    }
    QHash<QString, qint64> sizes;
    for (const TArchiveEntry &entry : listing.Entries)
        sizes.insert(entry.Path, entry.Size);
    QStringList wanted = apks;
    if (withObbs)
        for (const TObbFile &obb : std::as_const(obbs))
            wanted.append(obb.Entry);
    const bool manifest = sizes.value(QStringLiteral("manifest.json"), -1) >= 0 &&
                          sizes.value(QStringLiteral("manifest.json")) <= MaxManifestBytes;
    if (manifest)
        wanted.append(QStringLiteral("manifest.json"));
    qint64 bytes = 0;
    for (const QString &entry : std::as_const(wanted))
        bytes += sizes.value(entry);

    inspection.Folder = scratchDir.endsWith(u'/') ? scratchDir : scratchDir + u'/';
    // "--" ends the switches and -spd turns off wildcards: every name is an entry's name, and
    // every one was checked to stay inside the folder.
    RunTool(QStringList{ToolPath(QStringLiteral("7z")), QStringLiteral("x"), QStringLiteral("-y"),
                        QStringLiteral("-spd"), QStringLiteral("-o") + inspection.Folder,
                        QStringLiteral("--"), container} +
                wanted,
            {ExtractTimeoutMs(bytes), QString(), stop});
    for (const QString &entry : std::as_const(wanted))
        if (!ExtractedWhole(inspection.Folder + entry, sizes.value(entry))) {
            inspection.Check = {TSetRefusal::Unreadable, entry};
            return inspection;
        }

    QList<std::pair<QString, TSplitBadging>> read;
    for (const QString &entry : std::as_const(apks)) {
        const TSplitBadging badging =
            ParseSplitBadging(RunTool({ToolPath(QStringLiteral("aapt")), QStringLiteral("dump"),
                                       QStringLiteral("badging"), inspection.Folder + entry},
                                      {ListTimeoutMs, QString(), stop})
                                  .Output);
        if (!badging.Read || badging.Package.isEmpty()) {
            inspection.Check = {TSetRefusal::NotAnApk, entry};
            return inspection;
        }
        read.append({entry, badging});
    }
    for (const auto &[entry, badging] : std::as_const(read)) {
        if (!badging.Split.isEmpty())
            continue;
        if (!inspection.Contents.BaseEntry.isEmpty()) {
            inspection.Check = {TSetRefusal::TwoBases,
                                inspection.Contents.BaseEntry + u' ' + entry};
            return inspection;
        }
        inspection.Contents.BaseEntry = entry;
        inspection.Contents.BaseSize = sizes.value(entry);
        inspection.Package = badging.Package;
        inspection.VersionCode = badging.VersionCode;
    }
    if (inspection.Contents.BaseEntry.isEmpty()) {
        inspection.Check = {TSetRefusal::NoBase, QString()};
        return inspection;
    }
    if (!IsPlainPackageName(inspection.Package)) {
        inspection.Check = {TSetRefusal::NotAnApk, inspection.Contents.BaseEntry};
        return inspection;
    }
    QSet<QString> splitNames;
    for (const auto &[entry, badging] : std::as_const(read)) {
        if (badging.Split.isEmpty())
            continue;
        if (badging.Package != inspection.Package ||
            badging.VersionCode != inspection.VersionCode) {
            inspection.Check = {
                TSetRefusal::OtherPackage,
                QStringLiteral("%1 (%2 %3)").arg(entry, badging.Package, badging.VersionCode)};
            return inspection;
        }
        if (splitNames.contains(badging.Split)) {
            inspection.Check = {TSetRefusal::DuplicateSplit, badging.Split};
            return inspection;
        }
        splitNames.insert(badging.Split);
        TApkSetSplit split{entry, badging.Split, ClassifySplit(badging.Split), sizes.value(entry)};
        // An ABI split built without bundletool's name still says what it carries.
        if (split.Purpose.Kind == TSplitKind::Other && badging.NativeCodes.size() == 1) {
            split.Purpose.Kind = TSplitKind::Abi;
            split.Purpose.Value = badging.NativeCodes.first();
        }
        inspection.Contents.Splits.append(split);
    }
    if (manifest) {
        QFile file(inspection.Folder + QStringLiteral("manifest.json"));
        const QString package = file.open(QIODevice::ReadOnly)
                                    ? XapkManifestPackage(file.read(MaxManifestBytes))
                                    : QString();
        if (!package.isEmpty() && package != inspection.Package) {
            inspection.Check = {TSetRefusal::OtherPackage,
                                QStringLiteral("manifest.json (%1)").arg(package)};
            return inspection;
        }
    }
    // main.<versionCode>.<package>.obb: an OBB of another app has no place in this one's folder.
    static const QRegularExpression obbName(QStringLiteral("^(?:main|patch)\\.\\d+\\.(.+)\\.obb$"));
    for (const TObbFile &obb : std::as_const(obbs)) {
        const QRegularExpressionMatch match = obbName.match(obb.Name);
        if (match.hasMatch() && match.captured(1) != inspection.Package) {
            inspection.Check = {TSetRefusal::OtherPackage, obb.Entry};
            return inspection;
        }
    }
    inspection.Contents.Obbs = obbs;
    return inspection;
}

// ---- The splits a tablet needs -------------------------------------------------------------

TSplitChoice ChooseSplits(const TApkSetContents &contents, const QStringList &abis, int density,
                          const QString &locale) {
    TSplitChoice choice;
    const QString language =
        locale.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0).toLower();
    QStringList modules;
    for (const TApkSetSplit &split : contents.Splits)
        if (!modules.contains(split.Purpose.Module))
            modules.append(split.Purpose.Module);
    for (const QString &module : std::as_const(modules)) {
        QList<const TApkSetSplit *> abiSplits;
        QList<const TApkSetSplit *> densitySplits;
        for (const TApkSetSplit &split : contents.Splits) {
            if (split.Purpose.Module != module)
                continue;
            switch (split.Purpose.Kind) {
            case TSplitKind::Feature:
                choice.Splits.append(split);
                break;
            case TSplitKind::Abi:
                abiSplits.append(&split);
                break;
            case TSplitKind::Density:
                if (split.Purpose.Dpi == 0)
                    choice.Splits.append(split);
                else
                    densitySplits.append(&split);
                break;
            case TSplitKind::Language:
                if (!language.isEmpty() && split.Purpose.Value == language)
                    choice.Splits.append(split);
                break;
            case TSplitKind::Other:
                break;
            }
        }
        if (!abiSplits.isEmpty()) {
            const TApkSetSplit *best = nullptr;
            for (const QString &abi : abis) {
                for (const TApkSetSplit *split : std::as_const(abiSplits))
                    if (split->Purpose.Value == abi.trimmed())
                        best = split;
                if (best)
                    break;
            }
            if (best)
                choice.Splits.append(*best);
            else
                choice.NoAbiSplit = true;
        }
        if (!densitySplits.isEmpty()) {
            const TApkSetSplit *best = nullptr;
            for (const TApkSetSplit *split : std::as_const(densitySplits)) {
                const int dpi = split->Purpose.Dpi;
                if (!best)
                    best = split;
                else if (dpi >= density && (best->Purpose.Dpi < density || dpi < best->Purpose.Dpi))
                    best = split;
                else if (dpi < density && best->Purpose.Dpi < density && dpi > best->Purpose.Dpi)
                    best = split;
            }
            choice.Splits.append(*best);
        }
    }
    return choice;
}

// ---- The library's rows of sets ------------------------------------------------------------

namespace {

bool HasSetTable() {
    TDbTablePtr table = Db.Query(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'tav_app_set'"));
    const bool there = table && !table->Eof();
    Db.ReleaseQuery(table);
    return there;
}

} // namespace

bool StoreAppSet(const QString &apkName, const TAppSetInfo &info) {
    if (!Db.ExecSQL(QStringLiteral("CREATE TABLE IF NOT EXISTS tav_app_set (apk_name TEXT PRIMARY "
                                   "KEY, split_count INTEGER, obb_size INTEGER, splits TEXT)")))
        return false;
    return Db.ExecSQL(QStringLiteral("INSERT OR REPLACE INTO tav_app_set (apk_name, split_count, "
                                     "obb_size, splits) VALUES (?, ?, ?, ?)"),
                      {apkName, QString::number(info.SplitCount), QString::number(info.ObbBytes),
                       info.Splits.join(u' ')});
}

QHash<QString, TAppSetInfo> GetAppSets() {
    QHash<QString, TAppSetInfo> sets;
    if (!HasSetTable())
        return sets;
    TDbTablePtr table = Db.Query(QStringLiteral("SELECT * FROM tav_app_set"));
    for (TDbTable *row = table.get(); row && !row->Eof(); row->Next()) {
        TAppSetInfo info;
        info.SplitCount = row->FieldAsString(QStringLiteral("split_count")).toInt();
        info.ObbBytes = row->FieldAsString(QStringLiteral("obb_size")).toLongLong();
        info.Splits = row->FieldAsString(QStringLiteral("splits")).split(u' ', Qt::SkipEmptyParts);
        sets.insert(row->FieldAsString(QStringLiteral("apk_name")), info);
    }
    Db.ReleaseQuery(table);
    return sets;
}

bool DeleteAppSet(const QString &apkName) {
    if (!HasSetTable())
        return true;
    return Db.ExecSQL(QStringLiteral("DELETE FROM tav_app_set WHERE apk_name = ?"), {apkName});
}

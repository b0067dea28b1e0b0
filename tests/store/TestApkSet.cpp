#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "StoreTestSupport.h"

#include "common/Global.h"
#include "common/TavLanguage.h"
#include "store/ApkSet.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "store/Library.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

QString S(const char *text) {
    return QString::fromUtf8(text);
}

// ---- 7z listings, split names, badging: real outputs -----------------------------------------

// "7z l -slt" of a zip made with "zip -y" (a file, a link, a folder) and Python's zipfile (a
// name with "..", whose mode 7z prints after the Windows attributes).
const char RealListing[] = R"(
7-Zip [64] 26.02 : Copyright (c) 1999-2026 Igor Pavlov : 2026-06-25
p7zip Version 16.02 (locale=C.UTF-8,Utf16=on,HugeFiles=on,64 bits,15 CPUs AMD EPYC (B00F21)  (LP))

Scanning the drive for archives:
1 file, 806 bytes (1 KiB)

Listing archive: t.zip

--
Path = t.zip
Type = zip
Physical Size = 806

----------
Path = a.txt
Folder = -
Size = 3
Packed Size = 3
Modified = 2026-12-21 10:41:37
Attributes =  -rw-r--r--
CRC = ED6F7A7A
Method = Store

Path = link
Folder = -
Size = 11
Packed Size = 11
Attributes =  lrwxrwxrwx
Method = Store

Path = d
Folder = +
Size = 0
Packed Size = 0
Attributes = D drwxr-xr-x

Path = ../evil.txt
Folder = -
Size = 1
Packed Size = 1
Attributes = V 01800000 0rw-------
)";

TEST(ApkSetParse, ArchiveListingOfReal7z) {
    const TArchiveListing listing = ParseArchiveListing(S(RealListing));
    ASSERT_TRUE(listing.Read);
    EXPECT_EQ(listing.Type, S("zip"));
    ASSERT_EQ(listing.Entries.size(), 4);
    EXPECT_EQ(listing.Entries.at(0).Path, S("a.txt")); // not the archive's own "Path ="
    EXPECT_EQ(listing.Entries.at(0).Size, 3);
    EXPECT_EQ(listing.Entries.at(0).ModeLetter(), '-');
    EXPECT_EQ(listing.Entries.at(1).ModeLetter(), 'l');
    EXPECT_TRUE(listing.Entries.at(2).Folder);
    EXPECT_EQ(listing.Entries.at(3).ModeLetter(), '-');

    // 7z on a file that is no archive prints its header and "Cannot open the file as archive".
    EXPECT_FALSE(ParseArchiveListing(S("\n7-Zip [64] 26.02\n\nListing archive: bad.apks\n\n\n"
                                       "Errors: 1\nERROR: bad.apks : Cannot open the file as "
                                       "archive\n"))
                     .Read);

    // Local headers that disagree with the central directory (sizes patched in one of them).
    const TArchiveListing damaged = ParseArchiveListing(
        S("Listing archive: bomb.apks\n\n--\nPath = bomb.apks\nType = zip\nHeaders Error\n"
          "Physical Size = 1918\n\n----------\nPath = a.obb\nFolder = -\nSize = 1357\n\n"
          "Errors: 1\n"));
    EXPECT_TRUE(damaged.Damaged);

    QStringList apks;
    QList<TObbFile> obbs;
    EXPECT_EQ(CheckSetListing(damaged, &apks, &obbs).Refusal, TSetRefusal::Unreadable);
    const TSetCheck check = CheckSetListing(listing, &apks, &obbs);
    EXPECT_EQ(check.Refusal, TSetRefusal::Link);
    EXPECT_EQ(check.Entry, S("link"));
}

TEST(ApkSetParse, SplitNames) {
    const struct {
        const char *Name;
        TSplitKind Kind;
        const char *Value;
        int Dpi;
        const char *Module;
    } cases[] = {
        // aapt 10's own splits ("aapt package --split hdpi --split de").
        {"config.hdpi_v4", TSplitKind::Density, "hdpi", 240, ""},
        {"config.xxxhdpi_v4", TSplitKind::Density, "xxxhdpi", 640, ""},
        {"config.de", TSplitKind::Language, "de", 0, ""},
        // bundletool's.
        {"config.arm64_v8a", TSplitKind::Abi, "arm64-v8a", 0, ""},
        {"config.armeabi_v7a", TSplitKind::Abi, "armeabi-v7a", 0, ""},
        {"config.x86_64", TSplitKind::Abi, "x86_64", 0, ""},
        {"config.xxhdpi", TSplitKind::Density, "xxhdpi", 480, ""},
        {"config.tvdpi", TSplitKind::Density, "tvdpi", 213, ""},
        {"config.nodpi", TSplitKind::Density, "nodpi", 0, ""},
        {"config.420dpi", TSplitKind::Density, "420dpi", 420, ""},
        {"config.fil", TSplitKind::Language, "fil", 0, ""},
        {"config.en_rGB", TSplitKind::Language, "en", 0, ""},
        {"config.b+sr+Latn", TSplitKind::Language, "sr", 0, ""},
        {"dynamic_feature", TSplitKind::Feature, "dynamic_feature", 0, ""},
        {"maps.config.xhdpi", TSplitKind::Density, "xhdpi", 320, "maps"},
        {"config.astc", TSplitKind::Other, "astc", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const TSplitPurpose purpose = ClassifySplit(S(c.Name));
        EXPECT_EQ(purpose.Kind, c.Kind);
        EXPECT_EQ(purpose.Value, S(c.Value));
        EXPECT_EQ(purpose.Dpi, c.Dpi);
        EXPECT_EQ(purpose.Module, S(c.Module));
    }
}

TEST(ApkSetParse, SplitBadgingOfRealAapt) {
    const struct {
        const char *Report;
        const char *Package;
        const char *VersionCode;
        const char *Split;
        const char *NativeCodes;
    } cases[] = {
        {"package: name='com.example.set' versionCode='7' versionName='2.0' "
         "platformBuildVersionName='10.0.0' compileSdkVersion='29' "
         "compileSdkVersionCodename='10.0.0'\napplication-label:'Set'\n",
         "com.example.set", "7", "", ""},
        {"package: name='com.example.set' versionCode='7' versionName='' split='config.hdpi_v4'\n"
         "application: label='' icon=''\nsupports-any-density: 'false'\nlocales: '--_--'\n"
         "densities: '240'\n",
         "com.example.set", "7", "config.hdpi_v4", ""},
        {"package: name='com.example.set' versionCode='7' versionName='' split='config.arm64_v8a' "
         "platformBuildVersionName='10.0.0' compileSdkVersion='29' "
         "compileSdkVersionCodename='10.0.0'\napplication: label='' icon=''\nlocales:\n"
         "densities:\nnative-code: 'arm64-v8a'\n",
         "com.example.set", "7", "config.arm64_v8a", "arm64-v8a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Report);
        const TSplitBadging badging = ParseSplitBadging(S(c.Report));
        EXPECT_TRUE(badging.Read);
        EXPECT_EQ(badging.Package, S(c.Package));
        EXPECT_EQ(badging.VersionCode, S(c.VersionCode));
        EXPECT_EQ(badging.Split, S(c.Split));
        EXPECT_EQ(badging.NativeCodes.join(u','), S(c.NativeCodes));
    }
    EXPECT_FALSE(
        ParseSplitBadging(S("ERROR: dump failed because no AndroidManifest.xml found\n")).Read);
}

TEST(ApkSetChoice, SplitsForTheTablet) {
    TApkSetContents contents;
    for (const char *name : {"config.arm64_v8a", "config.armeabi_v7a", "config.x86", "config.hdpi",
                             "config.xhdpi", "config.xxhdpi", "config.de", "config.fr", "extras",
                             "extras.config.xhdpi", "extras.config.mdpi"})
        contents.Splits.append({S(name), S(name), ClassifySplit(S(name)), 1});
    const struct {
        const char *Abis;
        int Density;
        const char *Locale;
        const char *Chosen;
        bool NoAbi;
    } cases[] = {
        {"arm64-v8a,armeabi-v7a,armeabi", 320, "de-DE",
         "config.de config.arm64_v8a config.xhdpi extras extras.config.xhdpi", false},
        // The first ABI of the tablet's list that has a split wins, not the set's order.
        {"armeabi-v7a,armeabi", 160, "en-US",
         "config.armeabi_v7a config.hdpi extras extras.config.mdpi", false},
        // Above every density: the largest; between two: the smaller one at or above it.
        {"x86_64,x86", 640, "fr", "config.fr config.x86 config.xxhdpi extras extras.config.xhdpi",
         false},
        {"x86", 260, "", "config.x86 config.xhdpi extras extras.config.xhdpi", false},
        {"mips", 320, "de", "config.de config.xhdpi extras extras.config.xhdpi", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Abis);
        const TSplitChoice choice =
            ChooseSplits(contents, S(c.Abis).split(u','), c.Density, S(c.Locale));
        QStringList chosen;
        for (const TApkSetSplit &split : choice.Splits)
            chosen.append(split.Split);
        chosen.sort();
        QStringList expected = S(c.Chosen).split(u' ');
        expected.sort();
        EXPECT_EQ(chosen, expected);
        EXPECT_EQ(choice.NoAbiSplit, c.NoAbi);
    }
}

// ---- Import of real containers ---------------------------------------------------------------

bool RunIn(const QString &folder, const QString &program, const QStringList &args) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(-1) || !process.waitForFinished(120000))
        return false;
    if (process.exitCode() != 0)
        qWarning().noquote() << program << args << QString::fromUtf8(process.readAll());
    return process.exitCode() == 0;
}

bool CopyInto(const QString &from, const QString &to) {
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to);
}

bool WriteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class ApkSetImportTest : public TLibraryTest {
protected:
    void SetUp() override {
        TLibraryTest::SetUp();
        TTestApkSet set;
        set.Base.Package = S("com.example.set");
        set.Base.Label = S("Set");
        set.Base.VersionName = S("2.0");
        set.Base.VersionCode = S("7");
        set.Densities = {S("hdpi"), S("xhdpi")};
        set.Languages = {S("de")};
        set.Abis = {S("arm64-v8a"), S("x86")};
        built = BuildTestApkSet(sourceDir + S("/built"), set);
        ASSERT_TRUE(built.Ok());
        ASSERT_EQ(built.Splits.size(), 5);
    }

    // A container of the layout (entry path -> file) zipped with the real zip tool.
    QString Container(const QString &name, const QMap<QString, QString> &files,
                      const QMap<QString, QByteArray> &texts = {},
                      const QMap<QString, QString> &links = {}) {
        const QString tree = sourceDir + S("/tree-") + name;
        QDir(tree).removeRecursively();
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            EXPECT_TRUE(CopyInto(it.value(), tree + u'/' + it.key())) << it.key().toStdString();
        for (auto it = texts.cbegin(); it != texts.cend(); ++it)
            EXPECT_TRUE(WriteFile(tree + u'/' + it.key(), it.value()));
        for (auto it = links.cbegin(); it != links.cend(); ++it)
            EXPECT_TRUE(QFile::link(it.value(), tree + u'/' + it.key()));
        const QString out = sourceDir + u'/' + name;
        EXPECT_TRUE(ZipFolder(tree, out));
        return out;
    }

    QMap<QString, QString> ApkmLayout() const {
        QMap<QString, QString> layout{{S("base.apk"), built.Base}};
        for (auto it = built.Splits.cbegin(); it != built.Splits.cend(); ++it)
            layout.insert(S("split_") + it.key() + S(".apk"), it.value());
        return layout;
    }

    void ExpectRefused(const QString &path, const QString &reason) {
        const QList<TImportResult> results = Library::ImportApks({path}, iconDir);
        ASSERT_EQ(results.size(), 1);
        EXPECT_FALSE(results.first().Succeeded);
        EXPECT_TRUE(results.first().Reason.contains(reason))
            << results.first().Reason.toStdString() << " / " << reason.toStdString();
        EXPECT_TRUE(GetApps(S("0")).isEmpty());
        EXPECT_TRUE(GetAppSets().isEmpty());
        // Nothing stored, and nothing left behind by the inspection.
        QDirIterator it(Library::AppFolder(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList left;
        while (it.hasNext())
            left.append(it.next());
        EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
    }

    TBuiltApkSet built;
};

TEST_F(ApkSetImportTest, EachContainerKindComesInAsOneApp) {
    const QByteArray obb(300000, 'o');
    // bundletool's .apks: splits/ and a table of contents; standalones/ are whole APKs for old
    // releases, no second base.
    QMap<QString, QString> apks{{S("splits/base-master.apk"), built.Base},
                                {S("standalones/standalone-hdpi.apk"), built.Base}};
    for (auto it = built.Splits.cbegin(); it != built.Splits.cend(); ++it)
        apks.insert(S("splits/base-") + it.key().mid(7) + S(".apk"), it.value());
    // An .xapk: APKs named after package and split, manifest.json, OBB files under Android/obb.
    QMap<QString, QString> xapk{{S("com.example.set.apk"), built.Base}};
    for (auto it = built.Splits.cbegin(); it != built.Splits.cend(); ++it)
        xapk.insert(it.key() + S(".apk"), it.value());
    const QByteArray manifest =
        R"({"xapk_version": 2, "package_name": "com.example.set", "version_code": "7",
            "split_apks": [{"file": "com.example.set.apk", "id": "base"}],
            "expansions": [{"file": "Android/obb/com.example.set/main.7.com.example.set.obb",
                            "install_location": "EXTERNAL_STORAGE",
                            "install_path": "Android/obb/com.example.set/main.7.com.example.set.obb"}]})";
    const struct {
        const char *Name;
        QString Path;
        qint64 ObbBytes;
    } cases[] = {
        {"set.apks",
         Container(S("set.apks"), apks, {{S("toc.pb"), QByteArray("\x0a\x02\x08\x01")}}), 0},
        {"set.xapk",
         Container(S("set.xapk"), xapk,
                   {{S("manifest.json"), manifest},
                    {S("Android/obb/com.example.set/main.7.com.example.set.obb"), obb},
                    {S("icon.png"), QByteArray("png")}}),
         obb.size()},
        {"set.apkm", Container(S("set.apkm"), ApkmLayout(), {{S("info.json"), "{}"}}), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const QList<TImportResult> results = Library::ImportApks({c.Path}, iconDir);
        ASSERT_EQ(results.size(), 1);
        ASSERT_TRUE(results.first().Succeeded) << results.first().Reason.toStdString();
        const QString stored = Library::LibraryApkPath(ProgramDir, S(c.Name));
        EXPECT_EQ(FileBytes(stored), FileBytes(c.Path)); // the container as it came
        const QList<TApkInfo> apps = GetApps(S("0"));
        ASSERT_EQ(apps.size(), 1);
        const TApkInfo app = apps.first();
        EXPECT_EQ(app.App.PackageName, S("com.example.set"));
        EXPECT_EQ(app.ApkName, S(c.Name));
        EXPECT_EQ(app.App.AppName, S("Set"));
        EXPECT_EQ(app.App.Version, S("2.0"));
        EXPECT_TRUE(QFileInfo(AppIconPath(iconDir, S("com.example.set"))).isFile());
        const TAppSetInfo set = GetAppSets().value(S(c.Name));
        EXPECT_EQ(set.SplitCount, 5);
        EXPECT_EQ(set.ObbBytes, c.ObbBytes);
        QStringList splits = set.Splits;
        splits.sort();
        EXPECT_EQ(splits.join(u' '), S("config.arm64_v8a config.de config.hdpi_v4 "
                                       "config.x86 config.xhdpi_v4"));
        const TLibraryCheck check = Library::CheckLibrary();
        EXPECT_TRUE(check.Read);
        EXPECT_TRUE(check.Mismatches.isEmpty());
        ASSERT_TRUE(Library::RemoveApp(app.Id, app.ApkName));
        EXPECT_FALSE(GetAppSets().contains(S(c.Name)));
    }
}

TEST_F(ApkSetImportTest, HostileContainersAreRefusedAndNothingIsStored) {
    const auto lang = TTavLanguage::Current();
    const auto refusal = [](TSetRefusal kind, const char *entry) {
        return SetRefusalText({kind, S(entry)});
    };
    // A catalogue text up to its first placeholder.
    const auto before = [](const QString &format) { return format.left(format.indexOf(u'%')); };
    // Entries that climb out of their folder: zip keeps "../" as given, 7z -spf an absolute path.
    const QString climbing = QDir::cleanPath(sourceDir + S("/climb/in"));
    QDir().mkpath(climbing);
    CopyInto(built.Base, climbing + S("/base.apk"));
    CopyInto(built.Base, sourceDir + S("/climb/evil.apk"));
    ASSERT_TRUE(
        RunIn(climbing, S("zip"), {S("-q"), S("../up.apks"), S("base.apk"), S("../evil.apk")}));
    ASSERT_TRUE(
        RunIn(climbing, S("7z"),
              {S("a"), S("-tzip"), S("-spf"), S("../abs.apkm"), climbing + S("/base.apk")}));
    // A link that would lead the extraction out.
    QMap<QString, QString> linked = ApkmLayout();
    linked.remove(S("split_config.x86.apk"));
    const QString link =
        Container(S("link.xapk"), linked, {}, {{S("config.x86.apk"), S("/etc/passwd")}});
    // Splits of another package and of another version code.
    TTestApkSet other;
    other.Base.Package = S("com.example.set");
    other.Base.VersionCode = S("7");
    other.Abis = {S("x86")};
    other.AbiPackage = S("com.other.app");
    const TBuiltApkSet otherPackage = BuildTestApkSet(sourceDir + S("/other"), other);
    other.AbiPackage.clear();
    other.AbiVersionCode = S("8");
    const TBuiltApkSet otherVersion = BuildTestApkSet(sourceDir + S("/version"), other);
    ASSERT_TRUE(otherPackage.Ok() && otherVersion.Ok());
    QMap<QString, QString> foreign = ApkmLayout();
    foreign.insert(S("split_config.x86.apk"), otherPackage.Splits.value(S("config.x86")));
    QMap<QString, QString> older = ApkmLayout();
    older.insert(S("split_config.x86.apk"), otherVersion.Splits.value(S("config.x86")));
    QMap<QString, QString> baseless = ApkmLayout();
    baseless.remove(S("base.apk"));
    QMap<QString, QString> twoBases = ApkmLayout();
    twoBases.insert(S("second.apk"), built.Base);
    // A zip bomb: three entries that say they unpack to 3.75 GiB each (the sizes of a real zip
    // patched; nothing is ever unpacked).
    QMap<QString, QString> bombLayout{
        {S("base.apk"), built.Base}, {S("a.obb"), built.Base}, {S("b.obb"), built.Base}};
    const QString bomb = Container(S("bomb.apks"), bombLayout);
    {
        QFile file(bomb);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // The size in the central directory and in the local header: 7z believes the latter.
        const char huge[4] = {0, 0, 0, char(0xF0)};
        for (const auto &[signature, offset] :
             {std::pair{"PK\x01\x02", 24}, std::pair{"PK\x03\x04", 22}})
            for (qsizetype at = bytes.indexOf(signature); at >= 0;
                 at = bytes.indexOf(signature, at + 4))
                bytes.replace(at + offset, 4, huge, 4);
        file.seek(0);
        file.write(bytes);
    }
    const QString notZip = sourceDir + S("/plain.apks");
    WriteFile(notZip, "not a zip");
    const QString obbOfOther =
        Container(S("obb.xapk"), ApkmLayout(),
                  {{S("Android/obb/com.other.app/main.1.com.other.app.obb"), QByteArray("obb")}});

    const struct {
        const char *What;
        QString Path;
        QString Reason;
    } cases[] = {
        {"an entry with ..", sourceDir + S("/climb/up.apks"),
         refusal(TSetRefusal::UnsafeName, "../evil.apk")},
        {"an absolute entry", sourceDir + S("/climb/abs.apkm"),
         before(lang->SYS_SETTING_REASON_SET_UNSAFE_ENTRY())},
        {"a link", link, refusal(TSetRefusal::Link, "config.x86.apk")},
        {"a split of another package", Container(S("foreign.apkm"), foreign),
         refusal(TSetRefusal::OtherPackage, "split_config.x86.apk (com.other.app 7)")},
        {"a split of another version", Container(S("older.apkm"), older),
         refusal(TSetRefusal::OtherPackage, "split_config.x86.apk (com.example.set 8)")},
        {"an OBB of another app", obbOfOther,
         refusal(TSetRefusal::OtherPackage, "Android/obb/com.other.app/main.1.com.other.app.obb")},
        {"no base", Container(S("baseless.apkm"), baseless), refusal(TSetRefusal::NoBase, "")},
        {"two bases", Container(S("two.apkm"), twoBases),
         before(lang->SYS_SETTING_REASON_SET_TWO_BASES())},
        {"a zip bomb", bomb, refusal(TSetRefusal::TooLarge, "")},
        {"no zip at all", notZip, refusal(TSetRefusal::Unreadable, "")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        ExpectRefused(c.Path, c.Reason);
    }
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(Library::AppFolder()).dir().filePath(S("evil.apk"))));
}

} // namespace

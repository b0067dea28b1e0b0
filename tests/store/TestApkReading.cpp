#include "../support/TestSupport.h"
#include "StoreTestSupport.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What aapt 10.0.0 (Debian) prints for an APK built by BuildTestApk, cut after the lines
// that matter.
const char *const Aapt10Report =
    "package: name='com.example.tom' versionCode='12' versionName='1.2.3' "
    "platformBuildVersionName='10.0.0' compileSdkVersion='29' compileSdkVersionCodename='10.0.0'\n"
    "application-label:'Tom's Game'\n"
    "application-label-de:'Spiel: Neu'\n"
    "application-icon-160:'res/drawable-mdpi-v4/icon.png'\n"
    "application-icon-240:'res/drawable-hdpi-v4/icon.png'\n"
    "application: label='Tom's Game' icon='res/drawable-mdpi-v4/icon.png'\n"
    "uses-permission: name='android.permission.WRITE_EXTERNAL_STORAGE'\n"
    "feature-group: label=''\n"
    "  uses-feature: name='android.hardware.faketouch'\n"
    "supports-screens: 'normal'\n"
    "densities: '160' '240'\n";

struct TBadgingCase {
    const char *name;
    QString report;
    QList<TIconOutcome> outcomes; // answers of the converter, in call order (then Converted)
    TAppInfo expected;
    QStringList iconCalls; // "path|package" for every converter call
    bool iconFailed = false;
};

QString S(const char *text) {
    return QString::fromUtf8(text);
}

const QList<TBadgingCase> &BadgingCases() {
    static const QList<TBadgingCase> cases = {
        {"aapt 10 report: fields after the version are no part of it",
         S(Aapt10Report),
         {},
         {S("Toms Game"), S("com.example.tom"), S("1.2.3")},
         {S("res/drawable-mdpi-v4/icon.png|com.example.tom")}},
        {"older aapt: versionName is the last field",
         S("package: name='com.example.app' versionCode='12' versionName='1.2.3'\n"
           "application-label:'App'\n"),
         {},
         {S("App"), S("com.example.app"), S("1.2.3")},
         {}},
        {"version with a blank inside, then another field",
         S("package: name='com.b' versionCode='1' versionName='1.0 beta' "
           "platformBuildVersionName='10.0.0'\n"),
         {},
         {QString(), S("com.b"), S("1.0 beta")},
         {}},
        {"empty versionName followed by fields",
         S("package: name='com.example.tom' versionCode='' versionName='' "
           "platformBuildVersionName='10.0.0' compileSdkVersion='29'\n"),
         {},
         {QString(), S("com.example.tom"), QString()},
         {}},
        {"no versionName at all",
         S("package: name='com.v' versionCode='3'\napplication-label:'V'\n"),
         {},
         {S("V"), S("com.v"), QString()},
         {}},
        {"package name without anything after it is not taken",
         S("package: name='com.alone'\napplication-label:'L'\n"),
         {},
         {S("L"), QString(), QString()},
         {}},
        {"label with a colon is taken whole; localized labels are not labels",
         S("application-label-de:'Karten'\napplication-label:'Maps: Offline'\n"
           "application-label-fr:'Cartes'\n"),
         {},
         {S("Maps: Offline"), QString(), QString()},
         {}},
        {"Chinese label",
         S("package: name='com.cn' versionCode='1' versionName='2.0'\n"
           "application-label:'愤怒的小鸟'\n"),
         {},
         {S("愤怒的小鸟"), S("com.cn"), S("2.0")},
         {}},
        {"a label holding package: stays a label",
         S("package: name='com.p' versionCode='1' versionName='1'\n"
           "application-label:'My package: Pro'\n"),
         {},
         {S("My package: Pro"), S("com.p"), S("1")},
         {}},
        {"CR LF and bare CR end lines, blanks around lines go",
         S("  package: name='com.crlf' versionCode='1' versionName='9'\r\n\r\n"
           "application-label:'Crlf'\r\tapplication-icon-120:'res/i.png'  \r\n"),
         {},
         {S("Crlf"), S("com.crlf"), S("9")},
         {S("res/i.png|com.crlf")}},
        {"several icons: the first converted ends the reading",
         S("package: name='com.i' versionCode='1' versionName='1'\napplication-label:'I'\n"
           "application-icon-160:'res/m/icon.png'\napplication-icon-240:'res/h/icon.png'\n"),
         {},
         {S("I"), S("com.i"), S("1")},
         {S("res/m/icon.png|com.i")}},
        {"an icon that did not come out: every later icon is tried",
         S("package: name='com.i' versionCode='1' versionName='1'\napplication-label:'I'\n"
           "application-icon-120:'res/l/icon.png'\napplication-icon-160:'res/m/icon.png'\n"
           "application-icon-240:'res/h/icon.png'\nlocales: '--_--'\n"),
         {TIconOutcome::NotExtracted},
         {S("I"), S("com.i"), S("1")},
         {S("res/l/icon.png|com.i"), S("res/m/icon.png|com.i"), S("res/h/icon.png|com.i")}},
        {"an icon before the package line goes under the empty package",
         S("application-icon-160:'res/m/icon.png'\n"
           "package: name='com.late' versionCode='1' versionName='1'\n"
           "application-label:'Late'\nlocales: '--_--'\napplication-icon-240:'res/h/icon.png'\n"),
         {},
         {S("Late"), S("com.late"), S("1")},
         {S("res/m/icon.png|")}},
        {"an unreadable icon ends the reading",
         S("package: name='com.u' versionCode='1' versionName='1'\n"
           "application-icon-160:'res/m/icon.png'\napplication-label:'Never read'\n"),
         {TIconOutcome::Unreadable},
         {QString(), S("com.u"), S("1")},
         {S("res/m/icon.png|com.u")},
         true},
        {"icon line without a colon is counted but not extracted",
         S("package: name='com.n' versionCode='1' versionName='1'\napplication-icon\n"
           "application-label:'N'\nlocales: '--_--'\napplication-icon-160:'res/x.png'\n"),
         {},
         {S("N"), S("com.n"), S("1")},
         {}},
        {"aapt failing",
         S("ERROR: dump failed because no AndroidManifest.xml found\n"),
         {},
         {},
         {}},
        {"no output", QString(), {}, {}, {}},
    };
    return cases;
}

} // namespace

TEST(ApkInspection, BadgingReports) {
    for (const TBadgingCase &c : BadgingCases()) {
        SCOPED_TRACE(c.name);
        QStringList calls;
        QList<TIconOutcome> outcomes = c.outcomes;
        bool failed = !c.iconFailed;
        const TAppInfo info = ReadBadging(
            c.report,
            [&](const QString &iconPath, const QString &package) {
                calls.append(iconPath + QLatin1Char('|') + package);
                return outcomes.isEmpty() ? TIconOutcome::Converted : outcomes.takeFirst();
            },
            &failed);
        EXPECT_EQ(info.AppName, c.expected.AppName);
        EXPECT_EQ(info.PackageName, c.expected.PackageName);
        EXPECT_EQ(info.Version, c.expected.Version);
        EXPECT_EQ(calls, c.iconCalls);
        EXPECT_EQ(failed, c.iconFailed);
    }
}

TEST(ApkInspection, ParseBadgingClassifiesLines) {
    const QList<TBadgingLine> lines = ParseBadging(S(Aapt10Report));
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines.at(0).Kind, TBadgingKind::Package);
    EXPECT_EQ(lines.at(1).Kind, TBadgingKind::Label);
    EXPECT_EQ(lines.at(2).Kind, TBadgingKind::Other); // application-label-de
    EXPECT_EQ(lines.at(3).Kind, TBadgingKind::Icon);
    EXPECT_EQ(lines.at(3).IconPath, S("res/drawable-mdpi-v4/icon.png"));
    EXPECT_EQ(lines.at(5).Kind, TBadgingKind::Other); // application: label=... icon=...
    EXPECT_EQ(lines.at(8).Kind, TBadgingKind::Other); // indented uses-feature
}

TEST(ApkInspection, IconBitmapIsNamedByPackageDigest) {
    EXPECT_EQ(AppIconPath(S("/icons/"), S("com.example.app")),
              S("/icons/a163ec9b9996caee009dcdac1b7e0722.bmp"));
    EXPECT_EQ(AppIconPath(S("/icons/"), QString()),
              S("/icons/d41d8cd98f00b204e9800998ecf8427e.bmp"));
}

// ---- With the real tools -------------------------------------------------------------------

namespace {

class ApkInspectionTools : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        apks = new QTemporaryDir;
        const QList<QPair<QString, QSize>> icons = {{S("mdpi"), QSize(48, 24)},
                                                    {S("hdpi"), QSize(72, 72)}};
        tom = BuildTestApk(
            apks->path(), S("tom.apk"),
            {S("com.example.tom"), S("Tom's Game"), S("1.2.3"), S("12"), S("Spiel: Neu"), icons});
        chinese = BuildTestApk(apks->path(), S("cn.apk"),
                               {S("com.example.cn"), S("愤怒的小鸟"), S("2.0"), S("2"), {}, icons});
        colon = BuildTestApk(apks->path(), S("colon.apk"),
                             {S("com.example.maps"), S("Maps: Offline"), S("3.1"), {}, {}, {}});
        noVersion = BuildTestApk(apks->path(), S("nover.apk"),
                                 {S("com.example.nover"), S("No Version"), {}, {}, {}, icons});
    }
    static void TearDownTestSuite() {
        delete apks;
        apks = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(tom.isEmpty());
        iconDir = icons.path() + QLatin1Char('/');
    }

    QStringList IconDirEntries() const { return QDir(iconDir).entryList(QDir::Files, QDir::Name); }

    static inline QTemporaryDir *apks = nullptr;
    static inline QString tom, chinese, colon, noVersion;
    TTempProgramDir program;
    QTemporaryDir icons;
    QString iconDir;
};

} // namespace

TEST_F(ApkInspectionTools, RealApks) {
    struct TCase {
        QString apk;
        TAppInfo expected;
        bool hasIcon;
    };
    const TCase cases[] = {
        {tom, {S("Toms Game"), S("com.example.tom"), S("1.2.3")}, true},
        {chinese, {S("愤怒的小鸟"), S("com.example.cn"), S("2.0")}, true},
        {colon, {S("Maps: Offline"), S("com.example.maps"), S("3.1")}, false},
        {noVersion, {S("No Version"), S("com.example.nover"), QString()}, true},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.apk.toStdString());
        bool failed = true;
        const TAppInfo info = InspectApk(c.apk, iconDir, &failed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(info.AppName, c.expected.AppName);
        EXPECT_EQ(info.PackageName, c.expected.PackageName);
        EXPECT_EQ(info.Version, c.expected.Version);

        QImage bitmap;
        EXPECT_EQ(LoadAppIcon(iconDir, c.expected.PackageName, &bitmap), c.hasIcon);
        if (c.hasIcon) {
            // The mdpi icon (48 x 24) comes first in the report and is the one converted.
            EXPECT_EQ(bitmap.size(), QSize(32, 16));
            EXPECT_TRUE(QFileInfo::exists(AppIconPath(iconDir, c.expected.PackageName)));
        }
    }
    // The extracted picture goes with its scratch folder; only bitmaps stay.
    for (const QString &entry : IconDirEntries())
        EXPECT_TRUE(entry.endsWith(S(".bmp"))) << qPrintable(entry);
}

TEST_F(ApkInspectionTools, FilesThatAreNoApk) {
    const QString notZip = icons.path() + S("/../not-a-zip.apk");
    {
        QFile file(notZip);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("PK but not really a zip\n");
    }
    for (const QString &path : {notZip, S("/nonexistent/x.apk"), QString()}) {
        SCOPED_TRACE(path.toStdString());
        bool failed = true;
        const TAppInfo info = InspectApk(path, iconDir, &failed);
        EXPECT_FALSE(failed);
        EXPECT_TRUE(info.AppName.isEmpty() && info.PackageName.isEmpty() && info.Version.isEmpty());
    }
    QFile::remove(notZip);
    EXPECT_TRUE(IconDirEntries().isEmpty());
}

TEST_F(ApkInspectionTools, LoadAppIconNeedsABitmapAndAReadableFile) {
    EXPECT_FALSE(LoadAppIcon(iconDir, S("com.example.app"), nullptr));
    QImage bitmap;
    EXPECT_FALSE(LoadAppIcon(iconDir, S("com.example.app"), &bitmap));
    {
        QFile broken(AppIconPath(iconDir, S("com.example.app")));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("BM not a bitmap");
    }
    EXPECT_FALSE(LoadAppIcon(iconDir, S("com.example.app"), &bitmap));
}

namespace {

// A program folder whose aapt prints a prepared report and whose 7z is the real one; both
// note their arguments, so a test can tell whether they ran.
class TFakeToolFolder {
public:
    TFakeToolFolder() : formerProgramDir(ProgramDir) {
        const QString tools = dir.path() + S("/tools/");
        QDir().mkpath(tools);
        WriteScript(tools + S("aapt"), S("echo \"$@\" >> \"$(dirname \"$0\")/aapt.log\"\n"
                                         "cat \"$(dirname \"$0\")/report.txt\"\n"));
        WriteScript(tools + S("7z"), S("echo \"$@\" >> \"$(dirname \"$0\")/7z.log\"\n"
                                       "exec '%1' \"$@\"\n")
                                         .arg(BinDir() + S("tools/7z")));
        ProgramDir = dir.path() + QLatin1Char('/');
    }
    ~TFakeToolFolder() { ProgramDir = formerProgramDir; }

    void SetReport(const QString &report) {
        QFile file(ProgramDir + S("tools/report.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(report.toUtf8());
    }
    QString Log(const char *tool) const {
        return QString::fromUtf8(FileBytes(ProgramDir + S("tools/") + S(tool) + S(".log")));
    }

private:
    QTemporaryDir dir;
    QString formerProgramDir;
};

} // namespace

TEST_F(ApkInspectionTools, IconLineBeforePackageLine) {
    TFakeToolFolder tools;
    tools.SetReport(S("application-icon-160:'res/drawable-mdpi-v4/icon.png'\n"
                      "package: name='com.fake' versionCode='1' versionName='1.0'\n"
                      "application-label:'Fake'\n"));
    const TAppInfo info = InspectApk(tom, iconDir);
    EXPECT_EQ(info.PackageName, S("com.fake"));
    EXPECT_EQ(info.AppName, S("Fake"));
    QImage bitmap;
    EXPECT_TRUE(LoadAppIcon(iconDir, QString(), &bitmap));
    EXPECT_EQ(bitmap.width(), 32);
    EXPECT_FALSE(LoadAppIcon(iconDir, S("com.fake"), &bitmap));
}

TEST_F(ApkInspectionTools, DoubleQuotesRunNothing) {
    TFakeToolFolder tools;
    tools.SetReport(S("package: name='com.q' versionCode='1' versionName='1'\n"
                      "application-icon-160:'res/drawable-mdpi-v4/ic\"on.png'\n"));
    const QString quoted = QFileInfo(tom).path() + S("/to\"m.apk");
    ASSERT_TRUE(QFile::copy(tom, quoted));
    const TAppInfo none = InspectApk(quoted, iconDir);
    EXPECT_TRUE(none.PackageName.isEmpty());
    EXPECT_EQ(tools.Log("aapt"), QString());

    // The package is read, but an icon path with a quote is never extracted.
    const TAppInfo info = InspectApk(tom, iconDir);
    EXPECT_EQ(info.PackageName, S("com.q"));
    EXPECT_NE(tools.Log("aapt"), QString());
    EXPECT_EQ(tools.Log("7z"), QString());
    QFile::remove(quoted);
}

TEST_F(ApkInspectionTools, IconEntryNamesCannotActAsSwitchesOrWildcards) {
    TFakeToolFolder tools;
    tools.SetReport(S("package: name='com.w' versionCode='1' versionName='1'\n"
                      "application-label:'W'\n"
                      "application-icon-160:'-r'\n"
                      "application-icon-240:'res/*/icon.png'\n"));
    InspectApk(tom, iconDir);
    EXPECT_TRUE(IconDirEntries().isEmpty()) << IconDirEntries().join(u' ').toStdString();
}

TEST_F(ApkInspectionTools, StaleIconOfAnotherAppIsNotTaken) {
    // An earlier import left icon.png; this APK's icon entry does not exist.
    QImage other(64, 64, QImage::Format_RGB32);
    other.fill(Qt::blue);
    ASSERT_TRUE(other.save(iconDir + S("icon.png"), "PNG"));
    TFakeToolFolder tools;
    tools.SetReport(S("package: name='com.stale' versionCode='1' versionName='1'\n"
                      "application-icon-640:'res/drawable-xxxhdpi-v4/icon.png'\n"));
    EXPECT_EQ(InspectApk(tom, iconDir).PackageName, S("com.stale"));
    QImage bitmap;
    EXPECT_FALSE(LoadAppIcon(iconDir, S("com.stale"), &bitmap));
}

// ---- Importing -----------------------------------------------------------------------------

namespace {

class AppImport : public ApkInspectionTools {
protected:
    void SetUp() override {
        ApkInspectionTools::SetUp();
        ASSERT_TRUE(Db.Open(CopyDeliveredDb(program.path())));
        QDir().mkpath(ProgramDir + SyncAppDir);
    }
    void TearDown() override { Db.Close(); }

    void CopyIntoLibrary(const QString &apk, const QString &name) {
        ASSERT_TRUE(QFile::copy(apk, ProgramDir + SyncAppDir + name));
    }
};

} // namespace

TEST_F(AppImport, AddAppStoresWhatTheInspectionFound) {
    CopyIntoLibrary(tom, S("game.apk"));
    ASSERT_TRUE(AddGroup(S("Games")));
    EXPECT_TRUE(AddApp(S("1"), S("game.apk"), iconDir));
    EXPECT_TRUE(AddApp(S("  "), S("missing.apk"), iconDir)); // found nothing, still stored

    const QList<TApkInfo> apps = GetApps(S("0"));
    ASSERT_EQ(apps.size(), 2);
    EXPECT_EQ(apps.at(0).GroupId, S("0"));
    EXPECT_EQ(apps.at(0).ApkName, S("missing.apk"));
    EXPECT_TRUE(apps.at(0).App.AppName.isEmpty() && apps.at(0).App.PackageName.isEmpty());
    EXPECT_EQ(apps.at(1).GroupName, S("Games"));
    EXPECT_EQ(apps.at(1).ApkName, S("game.apk"));
    EXPECT_EQ(apps.at(1).App.AppName, S("Toms Game"));
    EXPECT_EQ(apps.at(1).App.PackageName, S("com.example.tom"));
    EXPECT_EQ(apps.at(1).App.Version, S("1.2.3"));
    QImage bitmap;
    EXPECT_TRUE(LoadAppIcon(iconDir, S("com.example.tom"), &bitmap));
}

TEST_F(AppImport, UnreadableIconStopsTheImport) {
    CopyIntoLibrary(tom, S("bad.apk"));
    TFakeToolFolder tools;
    QDir().mkpath(ProgramDir + SyncAppDir);
    ASSERT_TRUE(QFile::copy(tom, ProgramDir + SyncAppDir + S("bad.apk")));
    // The entry exists and comes out of the APK, but it is no picture.
    tools.SetReport(S("package: name='com.bad' versionCode='1' versionName='1'\n"
                      "application-label:'Bad'\n"
                      "application-icon-160:'AndroidManifest.xml'\n"));
    bool failed = false;
    InspectApk(ProgramDir + SyncAppDir + S("bad.apk"), iconDir, &failed);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(AddApp(S("0"), S("bad.apk"), iconDir));
    EXPECT_TRUE(GetApps(S("0")).isEmpty());
}

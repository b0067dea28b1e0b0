#include "JobsTestSupport.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/DeviceCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QString S(const char *text) {
    return QString::fromUtf8(text);
}

QByteArray ReadAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TSimTabletProfile Tablet(const char *release, const char *sdk, const QStringList &abis, int density,
                         const char *locale) {
    TSimTabletProfile profile;
    profile.Release = S(release);
    profile.Sdk = S(sdk);
    profile.Abis = abis;
    profile.Density = density;
    profile.Locale = S(locale);
    return profile;
}

// The "splits=" field of the tablet's line in "tabletsim ctl list".
QString ListedSplits(TTabletSim &cart, int index) {
    const QStringList lines = SimControlCommand(cart, S("list")).split(u'\n');
    const QRegularExpression splits(QStringLiteral(" splits=(\\S*)"));
    return splits.match(lines.value(index)).captured(1);
}

class JobsApkSetTest : public ::testing::Test, public TJobsSimTest {
protected:
    // com.example.set 7 with density splits hdpi and xhdpi, a German one and ABI splits for
    // arm64-v8a and x86, packed as an .xapk with an OBB file.
    void BuildSet() {
        TTestApkSet set;
        set.Base.Package = S("com.example.set");
        set.Base.Label = S("Set");
        set.Base.VersionName = S("2.0");
        set.Base.VersionCode = S("7");
        set.Densities = {S("hdpi"), S("xhdpi")};
        set.Languages = {S("de")};
        set.Abis = {S("arm64-v8a"), S("x86")};
        built = BuildTestApkSet(Sim.TempDir() + S("built"), set);
        ASSERT_TRUE(built.Ok());
        const QString tree = Sim.TempDir() + S("xapk");
        ASSERT_TRUE(QDir().mkpath(tree));
        ASSERT_TRUE(QFile::copy(built.Base, tree + S("/com.example.set.apk")));
        for (auto it = built.Splits.cbegin(); it != built.Splits.cend(); ++it)
            ASSERT_TRUE(QFile::copy(it.value(), tree + u'/' + it.key() + S(".apk")));
        for (unsigned i = 0; i < 700000; ++i)
            obb.append(char((i * 7919u) >> 3));
        ASSERT_TRUE(
            WriteFile(tree + S("/Android/obb/com.example.set/main.7.com.example.set.obb"), obb));
        ASSERT_TRUE(WriteFile(tree + S("/manifest.json"),
                              R"({"package_name": "com.example.set", "version_code": "7"})"));
        ASSERT_TRUE(ZipFolder(tree, ProgramDir + SyncAppDir + S("[game].xapk")));
    }

    TBuiltApkSet built;
    QByteArray obb;
};

TEST_F(JobsApkSetTest, EachTabletGetsTheSplitsOfItsAbiDensityAndLanguage) {
    ASSERT_TRUE(Start({
        Tablet("10", "29", {S("arm64-v8a"), S("armeabi-v7a"), S("armeabi")}, 320, "de-DE"),
        Tablet("7.1.1", "25", {S("x86")}, 240, "en-US"),
        Tablet("4.4.4", "19", {S("armeabi-v7a"), S("armeabi")}, 160, "en-US"),
    })) << qPrintable(Sim.ErrorText());
    BuildSet();
    Sim.Tablet(1).SetLineEnd(TSimLineEnd::CrLf);

    ASSERT_TRUE(RunJob({TJobKind::Install, {S("game.xapk")}}, Devices()));
    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 3); // one task per app and tablet
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        const QList<TTaskInfo> own = TasksOf(tasks, t + 1);
        ASSERT_EQ(own.size(), 1);
        EXPECT_TRUE(own[0].Succeeded) << qPrintable(own[0].TaskReason);
        EXPECT_EQ(own[0].TaskFile, S("game.xapk"));
        EXPECT_EQ(Sim.Tablet(t).InstalledPackages(), QStringList{S("com.example.set")});
        EXPECT_EQ(
            ReadAll(Sim.SdcardDir(t) + S("Android/obb/com.example.set/main.7.com.example.set.obb")),
            obb);
        EXPECT_EQ(TempFilesOn(t), QStringList());
    }
    EXPECT_EQ(ListedSplits(Sim.Cart(), 0),
              S("com.example.set:config.arm64_v8a+config.de+config.xhdpi_v4"));
    EXPECT_EQ(ListedSplits(Sim.Cart(), 1), S("com.example.set:config.hdpi_v4+config.x86"));
    // What the tablet tells of them afterwards ("pm path").
    EXPECT_EQ(
        DeviceCommands::InstalledSplits(Devices({1}).first()->Address(), S("com.example.set")),
        (QStringList{S("config.hdpi_v4"), S("config.x86")}));

    // Android 4.4 has no install sessions: refused with that reason, nothing sent.
    const QList<TTaskInfo> old = TasksOf(tasks, 3);
    ASSERT_EQ(old.size(), 1);
    EXPECT_FALSE(old[0].Succeeded);
    EXPECT_EQ(
        old[0].TaskReason,
        TTavLanguage::Format(TTavLanguage::Current()->SYSTEM_TASK_REASON_SPLITS_NEED_ANDROID_5(),
                             {S("4.4.4")}));
    EXPECT_TRUE(Sim.Tablet(2).InstalledPackages().isEmpty());
    EXPECT_TRUE(Sim.Tablet(2).ShellLog().filter(S("install")).isEmpty());

    // The session as adb 29 runs it, from pushed copies that are gone afterwards.
    const QStringList log = Sim.Tablet(0).ShellLog();
    const QStringList session = log.filter(QRegularExpression(S("^pm 'install-")));
    // Create, base and three splits written, commit.
    ASSERT_EQ(session.size(), 6) << qPrintable(log.join(u'\n'));
    EXPECT_TRUE(session[0].startsWith(S("pm 'install-create' '-r' '-S' '")));
    EXPECT_TRUE(session[1].contains(S("'install-write' '-S' '")));
    EXPECT_TRUE(session[5].startsWith(S("pm 'install-commit' '")));
}

TEST_F(JobsApkSetTest, ATabletWithoutAnAbiOfTheSetAndAFailedCommitSayWhy) {
    ASSERT_TRUE(Start({
        Tablet("9", "28", {S("mips")}, 320, "en-US"),
        Tablet("9", "28", {S("x86")}, 320, "en-US"),
    })) << qPrintable(Sim.ErrorText());
    BuildSet();
    Sim.Tablet(1).FailNextInstall(S("INSTALL_FAILED_INSUFFICIENT_STORAGE"));
    ASSERT_TRUE(RunJob({TJobKind::Install, {S("game.xapk")}}, Devices()));
    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_EQ(TasksOf(tasks, 1).value(0).TaskReason,
              TTavLanguage::Format(TTavLanguage::Current()->SYSTEM_TASK_REASON_NO_ABI_SPLIT(),
                                   {S("mips")}));
    EXPECT_EQ(TasksOf(tasks, 2).value(0).TaskReason,
              S("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]"));
    for (int t = 0; t < 2; ++t) {
        EXPECT_TRUE(Sim.Tablet(t).InstalledPackages().isEmpty());
        EXPECT_EQ(TempFilesOn(t), QStringList());
        // No OBB before the app is in.
        EXPECT_FALSE(QFileInfo::exists(Sim.SdcardDir(t) + S("Android/obb/com.example.set")));
    }
}

// The real adb client's install-multiple against a tablet of Android 10: it streams each APK
// through "exec:pm install-write ... -", and the package manager refuses a base that requires
// splits when it comes alone.
TEST_F(JobsApkSetTest, TheSimulatorAnswersInstallMultipleAsATablet) {
    ASSERT_TRUE(Start({Tablet("10", "29", {S("x86")}, 240, "en-US")}))
        << qPrintable(Sim.ErrorText());
    BuildSet();
    const QString alone = Sim.AdbOn(0, {S("install-multiple"), built.Base});
    EXPECT_TRUE(alone.contains(
        S("Failure [INSTALL_FAILED_MISSING_SPLIT: Missing split for com.example.set]")))
        << qPrintable(alone);
    EXPECT_TRUE(Sim.Tablet(0).InstalledPackages().isEmpty());

    const QString whole =
        Sim.AdbOn(0, {S("install-multiple"), built.Base, built.Splits.value(S("config.x86")),
                      built.Splits.value(S("config.hdpi_v4"))});
    EXPECT_TRUE(whole.contains(S("Success"))) << qPrintable(whole);
    EXPECT_EQ(Sim.Tablet(0).InstalledSplits(S("com.example.set")),
              (QStringList{S("config.hdpi_v4"), S("config.x86")}));
    EXPECT_EQ(ListedSplits(Sim.Cart(), 0), S("com.example.set:config.hdpi_v4+config.x86"));
    const QString paths = Sim.AdbOn(0, {S("shell"), S("pm"), S("path"), S("com.example.set")});
    EXPECT_TRUE(paths.contains(S("package:/data/app/com.example.set-1/split_config.x86.apk")))
        << qPrintable(paths);

    // A split of another package in the session.
    TTestApkSet other;
    other.Base.Package = S("com.example.set");
    other.Base.VersionCode = S("7");
    other.Abis = {S("x86")};
    other.AbiPackage = S("com.other.app");
    const TBuiltApkSet foreign = BuildTestApkSet(Sim.TempDir() + S("foreign"), other);
    ASSERT_TRUE(foreign.Ok());
    const QString mixed =
        Sim.AdbOn(0, {S("install-multiple"), built.Base, foreign.Splits.value(S("config.x86"))});
    EXPECT_TRUE(mixed.contains(S("Failure [INSTALL_FAILED_INVALID_APK: Split config.x86 package "
                                 "com.other.app inconsistent with com.example.set]")))
        << qPrintable(mixed);
}

} // namespace

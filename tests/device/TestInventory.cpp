#include "device/Inventory.h"

#include "../support/TestSupport.h"
#include "sim/testing/SimFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QString Text(const char *text) {
    return QString::fromUtf8(text);
}

} // namespace

TEST(InventoryParse, VersionedPackageLists) {
    struct TCase {
        const char *What;
        const char *Output;
        std::optional<QMap<QString, qint64>> Packages;
    };
    const QList<TCase> cases = {
        {"Android 9",
         "package:org.school.reader versionCode:21\npackage:com.game.blocks versionCode:3\n",
         QMap<QString, qint64>{{QStringLiteral("org.school.reader"), 21},
                               {QStringLiteral("com.game.blocks"), 3}}},
        {"pty shell, CR LF, no final line end",
         "package:org.school.reader versionCode:21\r\npackage:a.b versionCode:1",
         QMap<QString, qint64>{{QStringLiteral("org.school.reader"), 21},
                               {QStringLiteral("a.b"), 1}}},
        {"a long version code (versionCodeMajor)", "package:a.b versionCode:4294967297\n",
         QMap<QString, qint64>{{QStringLiteral("a.b"), 4294967297LL}}},
        {"no third-party package", "", QMap<QString, qint64>{}},
        // Android 4.4 to 7.1: pm knows no such option and lists nothing.
        {"older pm refuses the option", "Error: Unknown option: --show-versioncode\n",
         std::nullopt},
        {"older pm with its linker warning",
         "WARNING: linker: app_process has text relocations. This is wasting memory and is a "
         "security risk. Please fix.\nError: Unknown option: --show-versioncode\n",
         std::nullopt},
        {"a plain list is no versioned one", "package:a.b\n", std::nullopt},
        {"adb's own refusal", "error: device offline\n", std::nullopt},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(ParseVersionedPackages(Text(c.Output)), c.Packages);
    }
    EXPECT_EQ(ParsePackageNames(Text("package:a.b\r\nError: Unknown option: -z\npackage:c_d.e\n")),
              (QStringList{QStringLiteral("a.b"), QStringLiteral("c_d.e")}));
}

TEST(InventoryParse, VersionCodeOfDumpsysPackage) {
    // Android 4.4 (no minSdk), with the sections dumpsys prints before the package's block.
    const char *kitkat = "Activity Resolver Table:\n"
                         "  Non-Data Actions:\n"
                         "      android.intent.action.MAIN:\n"
                         "        41b2c3d8 org.school.reader/.Main filter 41b2c500\n"
                         "\n"
                         "Key Set Manager:\n"
                         "  [org.school.reader]\n"
                         "      Signing KeySets: 7\n"
                         "\n"
                         "Packages:\n"
                         "  Package [org.school.reader] (41a2b3c8):\n"
                         "    userId=10053 gids=[3003]\n"
                         "    codePath=/data/app/org.school.reader-1.apk\n"
                         "    versionCode=12 targetSdk=19\n"
                         "    versionName=1.2\n";
    // Android 7: minSdk on the line; an updated system app has a second block for the copy
    // it replaced, with the older code.
    const char *nougat = "Packages:\r\n"
                         "  Package [com.vendor.browser] (3c1d2e8):\r\n"
                         "    userId=10061\r\n"
                         "    versionCode=300 minSdk=21 targetSdk=24\r\n"
                         "    versionName=3.0\r\n"
                         "\r\n"
                         "Hidden system packages:\r\n"
                         "  Package [com.vendor.browser] (1f0a2b3):\r\n"
                         "    versionCode=100 minSdk=21 targetSdk=24\r\n";
    struct TCase {
        const char *What;
        const char *Output;
        const char *Package;
        std::optional<qint64> Code;
    };
    const QList<TCase> cases = {
        {"Android 4.4", kitkat, "org.school.reader", 12},
        {"Android 7, updated system app", nougat, "com.vendor.browser", 300},
        {"another package's block", kitkat, "org.school", std::nullopt},
        {"a package dumpsys does not know", "", "a.b", std::nullopt},
        {"block without a code", "Packages:\n  Package [a.b] (1):\n    userId=1\n", "a.b",
         std::nullopt},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(ParseDumpsysVersionCode(Text(c.Output), Text(c.Package)), c.Code);
    }
}

TEST(InventoryParse, SyncFolderListings) {
    const QString folder = QStringLiteral("/sdcard/syncfile");
    // toolbox, Android 4.4: no link count, folders without size, "." and ".." under -a, no
    // header for the folder itself.
    const char *toolbox = "drwxrwx--- root     sdcard_r          2015-06-01 10:00 .\n"
                          "drwxrwx--- root     sdcard_r          2015-06-01 09:58 ..\n"
                          "-rw-rw---- root     sdcard_r        5 2015-06-01 10:00 .hidden\n"
                          "drwxrwx--- root     sdcard_r          2015-06-01 10:00 maps\n"
                          "-rw-rw---- root     sdcard_r    12345 2015-06-01 10:00 rules 2015.pdf\n"
                          "lrwxrwxrwx root     root              2015-06-01 10:00 l -> /x\n"
                          "\n"
                          "/sdcard/syncfile/maps:\n"
                          "drwxrwx--- root     sdcard_r          2015-06-01 10:00 .\n"
                          "drwxrwx--- root     sdcard_r          2015-06-01 10:00 ..\n"
                          "-rw-rw---- root     sdcard_r      100 2015-06-01 10:00 a.pdf\n";
    // toybox, Android 9: link counts, "total", a header for every folder, CR LF of a pty.
    const char *toybox = "/sdcard/syncfile:\r\n"
                         "total 24\r\n"
                         "drwxrwx--x 3 root sdcard_rw  4096 2019-03-02 10:11 .\r\n"
                         "drwxrwx--x 6 root sdcard_rw  4096 2019-03-02 10:10 ..\r\n"
                         "drwxrwx--x 2 root sdcard_rw  4096 2019-03-02 10:11 maps\r\n"
                         "-rw-rw---- 1 root sdcard_rw 12345 2019-03-02 10:11 rules 2015.pdf\r\n"
                         "\r\n"
                         "/sdcard/syncfile/maps:\r\n"
                         "total 8\r\n"
                         "drwxrwx--x 2 root sdcard_rw 4096 2019-03-02 10:11 .\r\n"
                         "drwxrwx--x 3 root sdcard_rw 4096 2019-03-02 10:11 ..\r\n"
                         "-rw-rw---- 1 root sdcard_rw    0 2019-03-02 10:11 empty.txt\r\n";
    struct TCase {
        const char *What;
        const char *Output;
        TSyncListing Listing;
    };
    const QList<TCase> cases = {
        {"toolbox",
         toolbox,
         {true,
          {{QStringLiteral(".hidden"), 5},
           {QStringLiteral("rules 2015.pdf"), 12345},
           {QStringLiteral("maps/a.pdf"), 100}}}},
        {"toybox",
         toybox,
         {true,
          {{QStringLiteral("rules 2015.pdf"), 12345}, {QStringLiteral("maps/empty.txt"), 0}}}},
        {"empty folder, toolbox", "", {true, {}}},
        {"empty folder, toybox", "/sdcard/syncfile:\ntotal 0\n", {true, {}}},
        {"missing folder, toybox",
         "ls: /sdcard/syncfile: No such file or directory\n",
         {false, {}}},
        {"missing folder, toolbox", "/sdcard/syncfile: No such file or directory\n", {false, {}}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(ParseSyncListing(Text(c.Output), folder), c.Listing);
    }
}

TEST(InventoryParse, AnswersApartBySeparators) {
    const QString sep = InventorySeparator;
    const QString output = QStringLiteral("19\r\n") + sep + QStringLiteral("\r\npackage:a.b\r\n") +
                           sep + QStringLiteral("\r\n");
    EXPECT_EQ(SplitInventoryAnswers(output, 2),
              (QStringList{QStringLiteral("19\r\n"), QStringLiteral("package:a.b\r\n")}));
    EXPECT_TRUE(SplitInventoryAnswers(output, 3).isEmpty()) << "an answer cut short is none";
    EXPECT_TRUE(SplitInventoryAnswers(QStringLiteral("error: device offline\n"), 1).isEmpty());
}

// One read on the simulator, as a real tablet answers: an old release needs the second call
// for its codes, a new one not; both list the sync folder the same.
TEST(InventorySim, OldAndNewReleasesGiveTheSameInventory) {
    TSimTabletProfile kitkat;
    kitkat.Packages = {QStringLiteral("org.school.reader"), QStringLiteral("com.game.blocks")};
    kitkat.VersionCodes = {{QStringLiteral("org.school.reader"), 12}};
    TSimTabletProfile pie = kitkat;
    pie.Release = QStringLiteral("9");
    pie.Sdk = QStringLiteral("28");
    pie.Df = TSimDfStyle::Toybox;
    pie.LineEnd = TSimLineEnd::CrLf;
    TTempProgramDir program; // its tools/adb
    TSimFixture sim;
    ASSERT_TRUE(sim.Start({kitkat, pie})) << qPrintable(sim.ErrorText());
    for (int i = 0; i < 2; ++i) {
        const QString sync = sim.SdcardDir(i) + QStringLiteral("syncfile/");
        ASSERT_TRUE(QDir().mkpath(sync + QStringLiteral("maps")));
        QFile file(sync + QStringLiteral("maps/a b.pdf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("12345");
        file.close();
    }
    const QStringList sdk = {QStringLiteral("19"), QStringLiteral("28")};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        sim.Tablet(i).ClearShellLog();
        const TInventory inventory =
            ReadInventory({{}, QString(), sim.Serial(i)}, QStringLiteral("syncfile"));
        ASSERT_TRUE(inventory.Read) << qPrintable(inventory.Reason);
        EXPECT_EQ(inventory.Sdk, sdk.at(i).toInt());
        EXPECT_EQ(inventory.Packages,
                  (QMap<QString, qint64>{{QStringLiteral("org.school.reader"), 12},
                                         {QStringLiteral("com.game.blocks"), 1}}));
        EXPECT_EQ(inventory.Sync, (TSyncListing{true, {{QStringLiteral("maps/a b.pdf"), 5}}}));
        EXPECT_EQ(sim.Tablet(i).ShellLog().size(), i == 0 ? 2 : 1)
            << qPrintable(sim.Tablet(i).ShellLog().join(u'\n'));
    }
    // A tablet without the sync folder, and one that is gone.
    QDir(sim.SdcardDir(1) + QStringLiteral("syncfile")).removeRecursively();
    const TInventory bare =
        ReadInventory({{}, QString(), sim.Serial(1)}, QStringLiteral("syncfile"));
    ASSERT_TRUE(bare.Read);
    EXPECT_FALSE(bare.Sync.Exists);
    const TInventory gone =
        ReadInventory({{}, QString(), QStringLiteral("emulator-1")}, QStringLiteral("syncfile"));
    EXPECT_FALSE(gone.Read);
    EXPECT_FALSE(gone.Reason.isEmpty());
}

// The simulator driven by the real adb client through a private adb server.

#include "sim/SimInternal.h"
#include "sim/testing/SimFixture.h"

#include "../support/TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

bool WriteFile(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Relative path -> MD5 of every file below folder.
QMap<QString, QByteArray> TreeDigest(const QString &folder) {
    QMap<QString, QByteArray> digest;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        digest.insert(QDir(folder).relativeFilePath(path),
                      QCryptographicHash::hash(ReadFile(path), QCryptographicHash::Md5));
    }
    return digest;
}

// The used and size columns of the first df line that holds "/storage/".
QStringList StorageColumns(const QString &df) {
    for (const QString &line : df.split(QRegularExpression(QStringLiteral("[\r\n]+"))))
        if (line.contains(QLatin1String("/storage/")))
            return line.split(u' ', Qt::SkipEmptyParts);
    return {};
}

} // namespace

// ---- Shell language, no adb --------------------------------------------------------------

TEST(SimShellParse, WordsQuotesAndLists) {
    struct TCase {
        const char *Line;
        std::vector<std::vector<QString>> Commands; // words per command
    };
    const TCase cases[] = {
        {"getprop ro.product.model", {{"getprop", "ro.product.model"}}},
        {"pm 'install' '-r' '/data/local/tmp/a b.apk'",
         {{"pm", "install", "-r", "/data/local/tmp/a b.apk"}}},
        {"echo 'it'\\''s'", {{"echo", "it's"}}},
        {"echo \"a \\\"q\\\" $x\\\\\" b\\ c", {{"echo", "a \"q\" $x\\", "b c"}}},
        {"mkdir /a; rm -rf /b && ls || true",
         {{"mkdir", "/a"}, {"rm", "-rf", "/b"}, {"ls"}, {"true"}}},
        {"rm '/data/local/tmp/a.apk' </dev/null", {{"rm", "/data/local/tmp/a.apk"}}},
        {"ls 2>&1 # comment", {{"ls"}}},
        {"''", {{""}}},
    };
    for (const TCase &c : cases) {
        std::vector<sim::TShellCommand> commands;
        ASSERT_TRUE(sim::ParseShellLine(QString::fromUtf8(c.Line), &commands)) << c.Line;
        ASSERT_EQ(commands.size(), c.Commands.size()) << c.Line;
        for (size_t i = 0; i < commands.size(); ++i) {
            std::vector<QString> words;
            for (const auto &w : commands[i].Words)
                words.push_back(w.Text);
            EXPECT_EQ(words, c.Commands[i]) << c.Line;
        }
    }
    std::vector<sim::TShellCommand> commands;
    EXPECT_FALSE(sim::ParseShellLine(QStringLiteral("echo 'open"), &commands));
    EXPECT_FALSE(sim::ParseShellLine(QStringLiteral("echo \"open"), &commands));
}

TEST(SimShellParse, GlobsOnlyWhereUnquoted) {
    std::vector<sim::TShellCommand> commands;
    ASSERT_TRUE(sim::ParseShellLine(QStringLiteral("rm '/sdcard/s/'* '/x/*' \\*"), &commands));
    const auto &w = commands.at(0).Words;
    EXPECT_TRUE(w.at(1).HasGlob());
    EXPECT_FALSE(w.at(2).HasGlob());
    EXPECT_FALSE(w.at(3).HasGlob());

    struct TCase {
        const char *Pattern;
        const char *Name;
        bool Match;
    };
    const TCase cases[] = {
        {"*", "a.txt", true},     {"*", ".nomedia", false},   {".*", ".nomedia", true},
        {"*.apk", "a.apk", true}, {"*.apk", "a.apks", false}, {"a?c", "abc", true},
        {"[ab]x", "bx", true},    {"[!ab]x", "bx", false},    {"[a-c]", "b", true},
        {"'*'", "x", false},      {"'*'", "*", true},         {"[x", "[x", true},
    };
    for (const TCase &c : cases) {
        ASSERT_TRUE(sim::ParseShellLine(QString::fromUtf8(c.Pattern), &commands));
        const sim::TShellWord &p = commands.at(0).Words.at(0);
        EXPECT_EQ(sim::GlobMatch(p, 0, p.Text.size(), QString::fromUtf8(c.Name)), c.Match)
            << c.Pattern << " " << c.Name;
    }
}

// ---- Through adb -------------------------------------------------------------------------

class SimAdb : public ::testing::Test {
protected:
    static std::vector<TSimTabletProfile> TwoKinds() {
        TSimTabletProfile old; // toolbox df, LF
        TSimTabletProfile modern;
        modern.Model = QStringLiteral("Lenovo TB-X505F");
        modern.Manufacturer = QStringLiteral("LENOVO");
        modern.Release = QStringLiteral("9");
        modern.Sdk = QStringLiteral("28");
        modern.Df = TSimDfStyle::Toybox;
        modern.LineEnd = TSimLineEnd::CrLf;
        modern.Landscape = true;
        modern.Packages = {QStringLiteral("com.example.one"), QStringLiteral("com.example.two")};
        return {old, modern};
    }
    void SetUp() override { ASSERT_TRUE(sim.Start(TwoKinds())) << qPrintable(sim.ErrorText()); }
    QString Shell(int tablet, const QString &command) {
        return sim.AdbOn(tablet, {QStringLiteral("shell"), command});
    }
    TSimFixture sim;
};

TEST_F(SimAdb, ListsTabletsAsDevicesAndTellsTheirBanner) {
    const QMap<QString, QString> devices = sim.Devices();
    EXPECT_EQ(devices.size(), 2);
    EXPECT_EQ(devices.value(sim.Serial(0)), QStringLiteral("device"));
    EXPECT_EQ(devices.value(sim.Serial(1)), QStringLiteral("device"));
    EXPECT_EQ(sim.Serial(0), QStringLiteral("emulator-%1").arg(sim.Tablet(0).Port() - 1));
    const QString longList = sim.Adb({QStringLiteral("devices"), QStringLiteral("-l")});
    EXPECT_TRUE(longList.contains(QLatin1String("model:Lenovo_TB_X505F"))) << qPrintable(longList);
}

TEST_F(SimAdb, ShellAnswersAsTablets) {
    sim.Tablet(1).SetBattery(15);
    ASSERT_TRUE(WriteFile(sim.SdcardDir(0) + QStringLiteral("syncfile/keep"), "x"));
    struct TCase {
        int Tablet;
        const char *Command;
        const char *Output;
    };
    const TCase cases[] = {
        {0, "getprop ro.product.model", "SM-T560\n"},
        {0, "getprop ro.product.manufacturer", "samsung\n"},
        {0, "getprop ro.build.version.release", "4.4.4\n"},
        {0, "getprop no.such.property", "\n"},
        {1, "getprop ro.product.model", "Lenovo TB-X505F\r\n"},
        {1, "getprop ro.build.version.release", "9\r\n"},
        {0, "pm list packages -3", ""},
        {1, "pm list packages -3", "package:com.example.one\r\npackage:com.example.two\r\n"},
        {0, "pm uninstall com.example.none", "Failure [DELETE_FAILED_INTERNAL_ERROR]\n"},
        {0, "mkdir '/sdcard/syncfile'", "mkdir: '/sdcard/syncfile': File exists\n"},
        {0, "mkdir '/sdcard/fresh'", ""},
        {0, "mkdir '/sdcard/no/parent'", "mkdir: '/sdcard/no/parent': No such file or directory\n"},
        {0, "rm /sdcard/nothing", "rm: /sdcard/nothing: No such file or directory\n"},
        {0, "rm -f '/sdcard/nothing'", ""},
        {0, "foo bar", "/system/bin/sh: foo: not found\n"},
        {0, "echo 'it'\\''s' \"a  b\"", "it's a  b\n"},
        {0, "echo 'unterminated", "/system/bin/sh: syntax error: unterminated quoted string\n"},
        {0, "input keyevent KEYCODE_POWER", ""},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(Shell(c.Tablet, QString::fromUtf8(c.Command)), QString::fromUtf8(c.Output))
            << c.Command;
    EXPECT_TRUE(QFileInfo(sim.SdcardDir(0) + QStringLiteral("fresh")).isDir());
    EXPECT_FALSE(sim.Tablet(0).IsScreenOn());

    const QString battery0 = Shell(0, QStringLiteral("dumpsys battery"));
    EXPECT_TRUE(battery0.startsWith(QLatin1String("Current Battery Service state:\n")));
    EXPECT_TRUE(battery0.contains(QLatin1String("\n  level: 84\n")));
    EXPECT_TRUE(
        Shell(1, QStringLiteral("dumpsys battery")).contains(QLatin1String("  level: 15\r\n")));

    const QString toolbox = Shell(0, QStringLiteral("df"));
    EXPECT_TRUE(toolbox.startsWith(
        QLatin1String("Filesystem               Size     Used     Free   Blksize\n")));
    EXPECT_EQ(StorageColumns(toolbox),
              (QStringList{"/storage/emulated/legacy", "12.0G", "1.5G", "10.5G", "4096"}));
    const QString toybox = Shell(1, QStringLiteral("df"));
    EXPECT_TRUE(toybox.startsWith(QLatin1String("Filesystem            1K-blocks")));
    EXPECT_EQ(StorageColumns(toybox), (QStringList{"/dev/fuse", "12582912", "1572864", "11010048",
                                                   "13%", "/storage/emulated"}));

    EXPECT_EQ(sim.Tablet(0).ShellLog().value(0), QStringLiteral("getprop ro.product.model"));
}

TEST_F(SimAdb, RemoveExpandsOnlyUnquotedGlobs) {
    const QString sync = sim.SdcardDir(0) + QStringLiteral("syncfile/");
    ASSERT_TRUE(WriteFile(sync + QStringLiteral("a.txt"), "a"));
    ASSERT_TRUE(WriteFile(sync + QStringLiteral("docs/b.pdf"), "b"));
    ASSERT_TRUE(WriteFile(sync + QStringLiteral(".nomedia"), ""));

    // Quoted, the star is a file name, and there is none.
    EXPECT_EQ(Shell(0, QStringLiteral("rm -rf '/sdcard/syncfile/*'")), QString());
    EXPECT_TRUE(QFileInfo::exists(sync + QStringLiteral("a.txt")));

    EXPECT_EQ(Shell(0, QStringLiteral("rm '/sdcard/syncfile/'* -rf")), QString());
    EXPECT_FALSE(QFileInfo::exists(sync + QStringLiteral("a.txt")));
    EXPECT_FALSE(QFileInfo::exists(sync + QStringLiteral("docs")));
    EXPECT_TRUE(QFileInfo::exists(sync + QStringLiteral(".nomedia"))); // sh's * skips dot files
    EXPECT_TRUE(QFileInfo(sync).isDir());

    // Dot entries are matched by patterns that begin with a dot, and "." and ".." never.
    ASSERT_TRUE(WriteFile(sync + QStringLiteral("..x"), ""));
    ASSERT_TRUE(WriteFile(sync + QStringLiteral(".d/e"), ""));
    EXPECT_EQ(
        Shell(0, QStringLiteral("echo '/sdcard/syncfile/'.[!.]* '/sdcard/syncfile/'..?*")),
        QStringLiteral("/sdcard/syncfile/.d /sdcard/syncfile/.nomedia /sdcard/syncfile/..x\n"));
    EXPECT_EQ(Shell(0, QStringLiteral("rm '/sdcard/syncfile/'* '/sdcard/syncfile/'.[!.]* "
                                      "'/sdcard/syncfile/'..?* -rf")),
              QString());
    EXPECT_TRUE(QDir(sync).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QFileInfo(sync).isDir());

    // Without -r a folder stays; a path cannot climb out of the tablet's storage.
    ASSERT_TRUE(WriteFile(sync + QStringLiteral("docs/c"), "c"));
    EXPECT_EQ(Shell(0, QStringLiteral("rm /sdcard/syncfile/docs")),
              QStringLiteral("rm: /sdcard/syncfile/docs: Is a directory\n"));
    EXPECT_EQ(sim.Tablet(0).HostPath(QStringLiteral("/sdcard/../../../etc/passwd")),
              sim.Tablet(0).StorageDir() + QStringLiteral("etc/passwd"));
}

TEST_F(SimAdb, MkdirCanBeRefused) {
    sim.Tablet(0).SetMkdirDenied(true);
    EXPECT_EQ(Shell(0, QStringLiteral("mkdir '/sdcard/x'")),
              QStringLiteral("mkdir: '/sdcard/x': Permission denied\n"));
    EXPECT_FALSE(QFileInfo::exists(sim.SdcardDir(0) + QStringLiteral("x")));
    sim.Tablet(0).SetMkdirDenied(false);
    EXPECT_EQ(Shell(0, QStringLiteral("mkdir '/sdcard/x'")), QString());
}

TEST_F(SimAdb, RmAndRebootCanFailAsOnARealTablet) {
    const QString sync = sim.SdcardDir(0) + QStringLiteral("syncfile/");
    ASSERT_TRUE(WriteFile(sync + QStringLiteral("a"), "a"));
    sim.Tablet(0).SetRmError(QStringLiteral("Read-only file system"));
    EXPECT_EQ(Shell(0, QStringLiteral("rm '/sdcard/syncfile/'* '/sdcard/syncfile/'.[!.]* -rf")),
              QStringLiteral("rm: /sdcard/syncfile/a: Read-only file system\n"));
    EXPECT_TRUE(QFileInfo::exists(sync + QStringLiteral("a")));
    sim.Tablet(0).SetRmError(QString());
    EXPECT_EQ(Shell(0, QStringLiteral("rm -rf /sdcard/syncfile/a")), QString());
    EXPECT_FALSE(QFileInfo::exists(sync + QStringLiteral("a")));

    sim.Tablet(0).SetRebootDenied(true);
    EXPECT_EQ(Shell(0, QStringLiteral("reboot -p")),
              QStringLiteral("reboot: Operation not permitted\n"));
    EXPECT_TRUE(sim.Tablet(0).IsPowered());
}

TEST_F(SimAdb, PushAndPullAreByteIdentical) {
    const QString host = sim.TempDir();
    const QByteArray big = TestBytes(5 * 1024 * 1024 + 17);
    ASSERT_TRUE(WriteFile(host + QStringLiteral("big.bin"), big));
    const QString pushed = sim.AdbOn(0, {"push", host + "big.bin", "/sdcard/syncfile/big.bin"});
    EXPECT_TRUE(pushed.contains(QLatin1String("1 file pushed"))) << qPrintable(pushed);
    EXPECT_EQ(ReadFile(sim.SdcardDir(0) + QStringLiteral("syncfile/big.bin")), big);
    sim.AdbOn(0, {"pull", "/sdcard/syncfile/big.bin", host + "back.bin"});
    EXPECT_EQ(ReadFile(host + QStringLiteral("back.bin")), big);

    // A tree, with an empty file and a dot file, into a folder that does not exist yet.
    const QString tree = host + QStringLiteral("tree/");
    ASSERT_TRUE(WriteFile(tree + QStringLiteral("a/b/deep.txt"), "deep"));
    ASSERT_TRUE(WriteFile(tree + QStringLiteral("a/.nomedia"), ""));
    ASSERT_TRUE(WriteFile(tree + QStringLiteral("top.bin"), TestBytes(300000)));
    sim.AdbOn(1, {"push", tree, "/sdcard/syncfile/docs"});
    EXPECT_EQ(TreeDigest(sim.SdcardDir(1) + QStringLiteral("syncfile/docs")), TreeDigest(tree));
    sim.AdbOn(1, {"pull", "/sdcard/syncfile/docs", host + "pulled"});
    EXPECT_EQ(TreeDigest(host + QStringLiteral("pulled")), TreeDigest(tree));

    const QString missing = sim.AdbOn(0, {"pull", "/sdcard/none.txt", host + "none.txt"});
    EXPECT_TRUE(missing.contains(QLatin1String("adb: error: remote object '/sdcard/none.txt' "
                                               "does not exist")))
        << qPrintable(missing);
}

TEST_F(SimAdb, InstallAndUninstallRealApks) {
    const QString apk = BuildTestApk(sim.TempDir(), QStringLiteral("com.example.alpha"),
                                     QStringLiteral("Alpha"), QStringLiteral("1.0"));
    ASSERT_FALSE(apk.isEmpty());
    const QString installed = sim.AdbOn(0, {"install", "-r", apk});
    EXPECT_TRUE(installed.contains(QLatin1String("Success"))) << qPrintable(installed);
    EXPECT_TRUE(Shell(0, QStringLiteral("pm list packages -3"))
                    .contains(QLatin1String("package:com.example.alpha\n")));
    EXPECT_EQ(sim.Tablet(0).InstalledPackages(), QStringList{QStringLiteral("com.example.alpha")});
    // adb's own clean-up of the pushed copy reached the tablet.
    EXPECT_TRUE(QDir(sim.Tablet(0).HostPath(QStringLiteral("/data/local/tmp")))
                    .entryList(QDir::Files)
                    .isEmpty());

    sim.Tablet(0).FailNextInstall(QStringLiteral("INSTALL_FAILED_INSUFFICIENT_STORAGE"));
    const QString failed = sim.AdbOn(0, {"install", "-r", apk});
    EXPECT_TRUE(failed.contains(QLatin1String("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]")))
        << qPrintable(failed);
    EXPECT_FALSE(failed.contains(QLatin1String("Success")));

    // Not an APK: the package manager refuses it.
    ASSERT_TRUE(WriteFile(sim.TempDir() + QStringLiteral("junk.apk"), "not a zip"));
    EXPECT_TRUE(sim.AdbOn(0, {"install", "-r", sim.TempDir() + "junk.apk"})
                    .contains(QLatin1String("Failure [INSTALL_FAILED_INVALID_APK]")));

    EXPECT_TRUE(
        sim.AdbOn(0, {"uninstall", "com.example.alpha"}).contains(QLatin1String("Success")));
    EXPECT_TRUE(sim.AdbOn(0, {"uninstall", "com.example.alpha"})
                    .contains(QLatin1String("Failure [DELETE_FAILED_INTERNAL_ERROR]")));
    EXPECT_TRUE(sim.Tablet(0).InstalledPackages().isEmpty());
    EXPECT_TRUE(sim.Tablet(0).ShellLog().contains(
        QStringLiteral("pm 'install' '-r' '/data/local/tmp/com.example.alpha.apk'")));
}

TEST_F(SimAdb, HungPackageManagerEndsWithItsKilledClient) {
    const QString apk = BuildTestApk(sim.TempDir(), QStringLiteral("com.example.alpha"),
                                     QStringLiteral("Alpha"), QStringLiteral("1.0"));
    ASSERT_FALSE(apk.isEmpty());
    struct TCase {
        int Tablet;
        QStringList Args;
        const char *Logged; // how the command reaches the tablet's shell
    };
    const TCase cases[] = {
        {0, {"install", "-r", apk}, "pm 'install'"},
        {1, {"shell", "pm", "uninstall", "com.example.one"}, "pm uninstall"},
    };
    for (const TCase &c : cases) {
        TSimTablet &tablet = sim.Tablet(c.Tablet);
        const QStringList packages = tablet.InstalledPackages();
        tablet.SetInstallHang(true);
        QProcess adb;
        adb.setProcessChannelMode(QProcess::MergedChannels);
        adb.start(sim.AdbPath(), QStringList{"-s", sim.Serial(c.Tablet)} + c.Args);
        ASSERT_TRUE(WaitFor([&] {
            return tablet.StreamCount() == 1 &&
                   tablet.ShellLog().join(u'\n').contains(QLatin1String(c.Logged));
        })) << c.Logged;
        EXPECT_FALSE(adb.waitForFinished(500)) << qPrintable(adb.readAll());

        // The server closes the stream of its killed client; the waiting command ends.
        adb.kill();
        ASSERT_TRUE(adb.waitForFinished(30000));
        EXPECT_TRUE(WaitFor([&] { return tablet.StreamCount() == 0; })) << c.Logged;
        EXPECT_EQ(tablet.InstalledPackages(), packages) << c.Logged;
        tablet.SetInstallHang(false);
    }

    const QString installed = sim.AdbOn(0, {"install", "-r", apk});
    EXPECT_TRUE(installed.contains(QLatin1String("Success"))) << qPrintable(installed);

    // Cleared while a command waits: that command answers.
    sim.Tablet(0).SetInstallHang(true);
    QProcess uninstall;
    uninstall.setProcessChannelMode(QProcess::MergedChannels);
    uninstall.start(sim.AdbPath(), {"-s", sim.Serial(0), "uninstall", "com.example.alpha"});
    ASSERT_TRUE(WaitFor([&] {
        return sim.Tablet(0).ShellLog().contains(
            QStringLiteral("pm 'uninstall' 'com.example.alpha'"));
    }));
    EXPECT_FALSE(uninstall.waitForFinished(500));
    sim.Tablet(0).SetInstallHang(false);
    ASSERT_TRUE(uninstall.waitForFinished(30000));
    EXPECT_TRUE(uninstall.readAll().contains("Success"));
    EXPECT_TRUE(sim.Tablet(0).InstalledPackages().isEmpty());
}

TEST_F(SimAdb, ScreencapShowsOrientationAndScreenState) {
    const QString serial = sim.Serial(1);
    const QString device = QStringLiteral("/sdcard/%1.png").arg(serial);
    EXPECT_EQ(Shell(1, QStringLiteral("screencap -p '%1'").arg(device)), QString());
    const QString pulled = sim.TempDir() + serial + QStringLiteral(".png");
    sim.AdbOn(1, {"pull", device, pulled});
    const QImage on(pulled);
    ASSERT_FALSE(on.isNull());
    EXPECT_EQ(on.size(), QSize(1280, 800)); // landscape

    // exec-out is binary-safe, even on a tablet whose shell writes CR LF.
    QProcess adb;
    adb.start(sim.AdbPath(), {"-s", serial, "exec-out", "screencap", "-p"});
    ASSERT_TRUE(adb.waitForFinished(30000));
    EXPECT_EQ(adb.readAllStandardOutput(), sim.Tablet(1).ScreenPng());

    Shell(1, QStringLiteral("input keyevent KEYCODE_POWER"));
    EXPECT_FALSE(sim.Tablet(1).IsScreenOn());
    const QImage off = QImage::fromData(sim.Tablet(1).ScreenPng());
    EXPECT_EQ(off.size(), QSize(1280, 800));
    EXPECT_NE(off.pixel(2, 2), on.pixel(2, 2));
    EXPECT_EQ(QImage::fromData(sim.Tablet(0).ScreenPng()).size(), QSize(800, 1280));
    sim.Tablet(0).SetLandscape(true);
    EXPECT_EQ(QImage::fromData(sim.Tablet(0).ScreenPng()).size(), QSize(1280, 800));
}

TEST_F(SimAdb, PowerOffLeavesAdbUntilSwitchedOn) {
    const QString serial = sim.Serial(0);
    Shell(0, QStringLiteral("reboot -p"));
    EXPECT_TRUE(sim.WaitForState(serial, QString()));
    EXPECT_FALSE(sim.Tablet(0).IsPowered());
    EXPECT_EQ(sim.Devices().value(sim.Serial(1)), QStringLiteral("device"));
    sim.Tablet(0).PowerOn();
    EXPECT_TRUE(sim.WaitForState(serial, QStringLiteral("device")));
    EXPECT_TRUE(sim.Tablet(0).IsScreenOn());
}

TEST_F(SimAdb, UnplugMidPushFailsThePushAndDropsTheTablet) {
    const QString host = sim.TempDir() + QStringLiteral("slow.bin");
    ASSERT_TRUE(WriteFile(host, TestBytes(5 * 1024 * 1024)));
    sim.Tablet(0).SetRateLimit(1024 * 1024);
    QProcess push;
    push.setProcessChannelMode(QProcess::MergedChannels);
    push.start(sim.AdbPath(), {"-s", sim.Serial(0), "push", host, "/sdcard/slow.bin"});
    const QString target = sim.SdcardDir(0) + QStringLiteral("slow.bin");
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(target).size() > 0; }));
    sim.Tablet(0).Unplug();
    ASSERT_TRUE(push.waitForFinished(30000));
    const QString output = QString::fromUtf8(push.readAll());
    EXPECT_TRUE(output.contains(QLatin1String("error"))) << qPrintable(output);
    EXPECT_FALSE(output.contains(QLatin1String("1 file pushed")));
    EXPECT_NE(push.exitCode(), 0);
    EXPECT_TRUE(sim.WaitForState(sim.Serial(0), QString()));
    EXPECT_LT(QFileInfo(target).size(), 5 * 1024 * 1024);

    sim.Tablet(0).SetRateLimit(0);
    sim.Tablet(0).Plug();
    EXPECT_TRUE(sim.WaitForState(sim.Serial(0), QStringLiteral("device")));
}

TEST_F(SimAdb, ServerRestartBringsEveryTabletBack) {
    ASSERT_TRUE(sim.RestartServer());
    EXPECT_TRUE(sim.WaitForCart(std::chrono::seconds(10))) << qPrintable(sim.Adb({"devices"}));
}

TEST(SimStates, OfflineAndUnauthorizedShowAsSuch) {
    TSimTabletProfile offline;
    offline.State = TSimAuthState::Offline;
    TSimTabletProfile unauthorized;
    unauthorized.State = TSimAuthState::Unauthorized;
    TSimFixture sim;
    ASSERT_TRUE(sim.Start({offline, unauthorized, TSimTabletProfile{}}))
        << qPrintable(sim.ErrorText());
    const QMap<QString, QString> devices = sim.Devices();
    EXPECT_EQ(devices.value(sim.Serial(0)), QStringLiteral("offline"));
    EXPECT_EQ(devices.value(sim.Serial(1)), QStringLiteral("unauthorized"));
    EXPECT_EQ(devices.value(sim.Serial(2)), QStringLiteral("device"));
    const QString refused = sim.AdbOn(1, {"shell", "getprop", "ro.product.model"});
    EXPECT_TRUE(refused.contains(QLatin1String("error: device unauthorized")))
        << qPrintable(refused);

    sim.Tablet(1).SetState(TSimAuthState::Device);
    EXPECT_TRUE(sim.WaitForState(sim.Serial(1), QStringLiteral("device")));
    sim.Tablet(2).SetState(TSimAuthState::Offline);
    EXPECT_TRUE(sim.WaitForState(sim.Serial(2), QStringLiteral("offline")));
}

TEST(SimControl, CommandLineControlsARunningCart) {
    QTemporaryDir storage;
    const QString name =
        QStringLiteral("tabletsim-test-%1").arg(QCoreApplication::applicationPid());
    QProcess cart;
    cart.setProcessChannelMode(QProcess::MergedChannels);
    // No adb server on that port: the tablets only try to register.
    cart.start(BinDir() + QStringLiteral("tabletsim"),
               {"--tablets", "2", "--profile", "real", "--storage", storage.path(), "--server-port",
                "1", "--control", name});
    ASSERT_TRUE(cart.waitForStarted());
    const auto ctl = [&](const QStringList &words) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(BinDir() + QStringLiteral("tabletsim"),
                QStringList{"ctl", "--control", name} + words);
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAll());
    };
    ASSERT_TRUE(WaitFor([&] { return ctl({"list"}).contains(QLatin1String("plugged=1")); }));
    EXPECT_TRUE(ctl({"list"}).contains(QLatin1String("profile=real")));
    EXPECT_TRUE(ctl({"battery", "1", "42"}).contains(QLatin1String("battery=42")));
    EXPECT_TRUE(ctl({"unplug", "0"}).contains(QLatin1String("plugged=0")));
    EXPECT_TRUE(ctl({"state", "1", "unauthorized"}).contains(QLatin1String("state=unauthorized")));
    EXPECT_FALSE(ctl({"hang-install", "1", "on"}).startsWith(QLatin1String("error")));
    EXPECT_TRUE(ctl({"hang-install", "1", "maybe"}).startsWith(QLatin1String("error")));
    EXPECT_FALSE(
        ctl({"fail-rm", "1", "Read-only", "file", "system"}).startsWith(QLatin1String("error")));
    EXPECT_FALSE(ctl({"fail-rm", "1", "off"}).startsWith(QLatin1String("error")));
    EXPECT_FALSE(ctl({"deny-reboot", "1", "on"}).startsWith(QLatin1String("error")));
    EXPECT_TRUE(ctl({"deny-reboot", "1", "yes"}).startsWith(QLatin1String("error")));
    EXPECT_TRUE(ctl({"explode", "1"}).startsWith(QLatin1String("error")));
    EXPECT_TRUE(ctl({"battery", "9", "1"}).startsWith(QLatin1String("error: no tablet")));
    EXPECT_EQ(ctl({"max-transfers"}), QStringLiteral("0\n"));
    EXPECT_EQ(ctl({"max-transfers", "reset"}), QStringLiteral("0\n"));
    EXPECT_EQ(ctl({"max-installs"}), QStringLiteral("0\n"));
    cart.terminate();
    EXPECT_TRUE(cart.waitForFinished(30000));
}

TEST(SimUsbTree, PlacesTabletsBehindTwoLevelsOfHubs) {
    QTemporaryDir dir;
    TTabletSim cart(dir.filePath(QStringLiteral("storage")), 1);
    cart.AddTablets(18);
    const QString usb = dir.filePath(QStringLiteral("usb"));
    ASSERT_TRUE(cart.WriteUsbTree(usb));
    const auto attr = [&](const QString &node, const char *name) {
        return QString::fromUtf8(ReadFile(usb + u'/' + node + u'/' + QLatin1String(name)));
    };
    struct TCase {
        int Index;
        const char *Name;
    };
    const TCase cases[] = {{0, "1-1.1.1"},  {3, "1-1.1.4"},  {4, "1-1.2.1"},
                           {15, "1-1.4.4"}, {16, "1-2.1.1"}, {17, "1-2.1.2"}};
    for (const TCase &c : cases) {
        const QString node = QString::fromLatin1(c.Name);
        EXPECT_EQ(SimUsbPlaceOf(c.Index).Name(), node);
        EXPECT_EQ(attr(node, "serial"), cart.Tablet(c.Index).Serial() + u'\n');
        EXPECT_EQ(attr(node, "devpath"), node.mid(2) + u'\n');
        EXPECT_EQ(attr(node, "bDeviceClass"), QStringLiteral("00\n"));
        EXPECT_TRUE(QFileInfo(usb + u'/' + node + QStringLiteral(":1.0")).isDir());
    }
    EXPECT_NE(attr(QStringLiteral("1-1.1.1"), "idProduct"),
              attr(QStringLiteral("1-1.1.2"), "idProduct"));
    EXPECT_EQ(attr(QStringLiteral("1-1.1.1"), "idVendor"), QStringLiteral("18d1\n"));
    for (const char *hub : {"usb1", "1-1", "1-1.4", "1-2", "1-2.1"})
        EXPECT_EQ(attr(QString::fromLatin1(hub), "bDeviceClass"), QStringLiteral("09\n")) << hub;
    EXPECT_EQ(attr(QStringLiteral("1-1.3"), "maxchild"), QStringLiteral("4\n"));
    EXPECT_EQ(attr(QStringLiteral("1-1.3"), "devpath"), QStringLiteral("1.3\n"));
    EXPECT_EQ(attr(QStringLiteral("usb1"), "maxchild"), QStringLiteral("8\n"));
    EXPECT_FALSE(QFileInfo::exists(usb + QStringLiteral("/1-3")));

    TSimUsbLayout layout;
    layout.RootPorts = {3, 4};
    EXPECT_EQ(SimUsbPlaceOf(16, layout).Name(), QStringLiteral("1-4.1.1"));
    EXPECT_EQ(SimUsbPlaceOf(32, layout).Name(), QStringLiteral("2-3.1.1"));
}

TEST(SimCartFile, ReadsProfilesAndRepeats) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cart.json"));
    ASSERT_TRUE(WriteFile(path, R"({"tablets": [
        {"model": "K1", "release": "7.1", "df": "toybox", "storageTotal": "16G",
         "storageUsed": 1073741824, "lineEnd": "crlf", "packages": ["com.a"], "count": 2},
        {"state": "unauthorized", "landscape": true}]})"));
    std::vector<TSimTabletProfile> profiles;
    QString error;
    ASSERT_TRUE(LoadSimCartFile(path, &profiles, &error)) << qPrintable(error);
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[1].Model, QStringLiteral("K1"));
    EXPECT_EQ(profiles[1].Df, TSimDfStyle::Toybox);
    EXPECT_EQ(profiles[1].StorageTotal, 16LL << 30);
    EXPECT_EQ(profiles[1].StorageUsed, 1LL << 30);
    EXPECT_EQ(profiles[1].LineEnd, TSimLineEnd::CrLf);
    EXPECT_EQ(profiles[1].Packages, QStringList{QStringLiteral("com.a")});
    EXPECT_EQ(profiles[2].State, TSimAuthState::Unauthorized);
    EXPECT_TRUE(profiles[2].Landscape);
    EXPECT_EQ(profiles[2].Model, QStringLiteral("SM-T560"));

    ASSERT_TRUE(WriteFile(path, "{not json"));
    EXPECT_FALSE(LoadSimCartFile(path, &profiles, &error));
}

TEST(SimHosts, TwoAdbServersUseOneTabletAtOnce) {
    TSimFixture sim;
    ASSERT_TRUE(sim.Start(1)) << qPrintable(sim.ErrorText());
    // A second private server reaches the tablet as a network device.
    const QString second = QString::number(PickFreePort());
    const auto adb2 = [&](const QStringList &args) {
        return sim.Adb(QStringList{QStringLiteral("-P"), second} + args);
    };
    const QString address = QStringLiteral("127.0.0.1:%1").arg(sim.Tablet(0).Port());
    adb2({"start-server"});
    EXPECT_TRUE(adb2({"connect", address}).contains(QLatin1String("connected to")));
    EXPECT_EQ(adb2({"-s", address, "shell", "getprop", "ro.product.model"}),
              QStringLiteral("SM-T560\n"));
    EXPECT_EQ(sim.AdbOn(0, {"shell", "getprop", "ro.product.model"}), QStringLiteral("SM-T560\n"));
    EXPECT_EQ(sim.Tablet(0).ConnectionCount(), 2);
    adb2({"kill-server"});
    EXPECT_TRUE(WaitFor([&] { return sim.Tablet(0).ConnectionCount() == 1; }));
}

TEST(SimTestApk, BuildsApksThatAaptReads) {
    QTemporaryDir dir;
    const QString mdpi = dir.filePath(QStringLiteral("48.png"));
    const QString hdpi = dir.filePath(QStringLiteral("72.png"));
    ASSERT_TRUE(WriteTestPng(mdpi, 48, 0x3366cc));
    ASSERT_TRUE(WriteTestPng(hdpi, 72, 0xcc6633));
    const QString apk = BuildTestApk(dir.path(), QStringLiteral("com.example.icons"),
                                     QStringLiteral("Ünïcode & <Label>"), QStringLiteral("2.5.1"),
                                     {mdpi, hdpi}, 251, QStringLiteral("icons.apk"));
    ASSERT_EQ(apk, dir.filePath(QStringLiteral("icons.apk")));
    QProcess aapt;
    aapt.start(QStringLiteral("aapt"), {"dump", "badging", apk});
    ASSERT_TRUE(aapt.waitForFinished(30000));
    const QString badging = QString::fromUtf8(aapt.readAllStandardOutput());
    EXPECT_TRUE(badging.contains(
        QLatin1String("package: name='com.example.icons' versionCode='251' versionName='2.5.1'")))
        << qPrintable(badging);
    EXPECT_TRUE(badging.contains(QStringLiteral("application-label:'Ünïcode & <Label>'")));
    EXPECT_TRUE(
        badging.contains(QLatin1String("application-icon-160:'res/drawable-mdpi-v4/icon.png'")) ||
        badging.contains(QLatin1String("application-icon-160:'res/drawable-mdpi/icon.png'")))
        << qPrintable(badging);
    EXPECT_TRUE(badging.contains(QLatin1String("application-icon-240:")));
    EXPECT_TRUE(BuildTestApk(dir.path(), QStringLiteral("not a package"), QStringLiteral("x"),
                             QStringLiteral("1"))
                    .isEmpty());
}

// What each release's pm and dumpsys know: -g from Android 6.0, --show-versioncode from 8.0,
// version codes from the APK installed.
TEST(SimReleases, PackageManagerOptionsFollowTheRelease) {
    const auto release = [](const char *name, const char *sdk) {
        TSimTabletProfile profile;
        profile.Release = QLatin1String(name);
        profile.Sdk = QLatin1String(sdk);
        return profile;
    };
    TSimFixture sim;
    ASSERT_TRUE(sim.Start({release("5.1.1", "22"), release("7.1.2", "25"), release("8.0.0", "26")}))
        << qPrintable(sim.ErrorText());
    const QString apk = BuildTestApk(sim.TempDir(), QStringLiteral("com.example.alpha"),
                                     QStringLiteral("Alpha"), QStringLiteral("1.0"), {}, 7);
    ASSERT_FALSE(apk.isEmpty());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QString granted = sim.AdbOn(i, {"install", "-r", "-g", apk});
        const QString listed =
            sim.AdbOn(i, {"shell", "pm", "list", "packages", "-3", "--show-versioncode"});
        if (i == 0) {
            EXPECT_TRUE(granted.contains(QLatin1String("Error: Unknown option: -g")))
                << qPrintable(granted);
            EXPECT_TRUE(sim.Tablet(i).InstalledPackages().isEmpty());
            EXPECT_TRUE(sim.AdbOn(i, {"install", "-r", apk}).contains(QLatin1String("Success")));
        } else {
            EXPECT_TRUE(granted.contains(QLatin1String("Success"))) << qPrintable(granted);
        }
        if (i < 2)
            EXPECT_EQ(listed, QStringLiteral("Error: Unknown option: --show-versioncode\n"));
        else
            EXPECT_EQ(listed, QStringLiteral("package:com.example.alpha versionCode:7\n"));
        const QString dumped = sim.AdbOn(i, {"shell", "dumpsys", "package", "com.example.alpha"});
        EXPECT_TRUE(dumped.contains(QLatin1String("  Package [com.example.alpha] (")));
        EXPECT_TRUE(dumped.contains(QLatin1String("    versionCode=7 minSdk=14 targetSdk=19\n")))
            << qPrintable(dumped);
        EXPECT_TRUE(sim.AdbOn(i, {"shell", "dumpsys", "package", "com.example.none"}).isEmpty());
    }
}

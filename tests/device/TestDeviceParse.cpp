#include "device/DeviceParse.h"

#include "../support/PrintQt.h"

#include <gtest/gtest.h>

namespace {

struct TCase {
    const char *name;
    QString output;
    QString expected;
};

QString S(const char *text) {
    return QString::fromUtf8(text);
}

TEST(DeviceParse, FirstLineOfGetprop) {
    const TCase cases[] = {
        {"pty CR CR LF", S("SM-T560\r\r\n"), S("SM-T560")},
        {"raw LF", S("Nexus 7\n"), S("Nexus 7")},
        {"CR LF", S("4.4.2\r\n"), S("4.4.2")},
        {"leading blank kept", S(" 4.4.2\r\n"), S(" 4.4.2")},
        {"no line end", S("10"), S("10")},
        {"unset property", S("\n"), S("")},
        {"empty", S(""), S("")},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(FirstLine(c.output), c.expected) << c.name;
}

TEST(DeviceParse, DaemonStartLinesAreDropped) {
    const TCase cases[] = {
        {"server start",
         S("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
           "SM-T560\r\n"),
         S("SM-T560\r\n")},
        {"version mismatch",
         S("adb server version (39) doesn't match this client (41); killing...\n"
           "* daemon started successfully\nx\n"),
         S("x\n")},
        {"nothing to drop", S(" 4.4.2\r\n"), S(" 4.4.2\r\n")},
        {"only daemon lines", S("* daemon started successfully\n"), S("")},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(StripDaemonLines(c.output), c.expected) << c.name;
}

const char *const DumpsysBattery = "Current Battery Service state:\r\n"
                                   "  AC powered: false\r\n"
                                   "  USB powered: true\r\n"
                                   "  Wireless powered: false\r\n"
                                   "  status: 2\r\n"
                                   "  health: 2\r\n"
                                   "  present: true\r\n"
                                   "  level: 84\r\n"
                                   "  scale: 100\r\n"
                                   "  voltage: 4063\r\n"
                                   "  temperature: 326\r\n"
                                   "  technology: Li-ion\r\n";

TEST(DeviceParse, BatteryLevel) {
    const TCase cases[] = {
        {"dumpsys, CR LF", S(DumpsysBattery), S("84")},
        {"dumpsys, LF", S(DumpsysBattery).remove(QLatin1Char('\r')), S("84")},
        {"digits right after the colon", S("  level:85\n"), S("85")},
        {"tab after the colon", S("  level:\t7\r\r\n"), S("7")},
        {"full", S("  level: 100"), S("100")},
        {"no level line", S("Can't find service: battery\n"), S("")},
        {"empty", S(""), S("")},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(ParseBattery(c.output), c.expected) << c.name;
}

TEST(DeviceParse, StorageFromDf) {
    const TCase cases[] = {
        {"toolbox (Android 4)",
         S("Filesystem               Size     Used     Free   Blksize\r\r\n"
           "/dev                   927.1M    48.0K   927.0M   4096\r\r\n"
           "/system                  1.5G   953.5M   590.3M   4096\r\r\n"
           "/data                   12.0G     1.5G    10.5G   4096\r\r\n"
           "/mnt/shell/emulated     12.0G     1.5G    10.5G   4096\r\r\n"
           "/storage/emulated/legacy    12.0G     1.5G    10.5G   4096\r\r\n"),
         S("1.5G / 12.0G")},
        {"toybox (Android 9)",
         S("Filesystem           1K-blocks    Used Available Use% Mounted on\n"
           "/dev/root               2999516 2312540    670592  78% /\n"
           "tmpfs                   1462360     476   1461884   1% /dev\n"
           "/dev/block/dm-1        24981348 3523724  21326552  15% /data\n"
           "/dev/fuse              24981348 3523724  21326552  15% /storage/emulated\n"),
         S("3523724 / 24981348")},
        {"tabs between columns", S("/storage/sdcard0\t7.8G\t2.1G\t5.7G\t4096\n"), S("2.1G / 7.8G")},
        {"no /storage/ line", S("Filesystem Size Used Free Blksize\n/data 21.9G 12.1G 9.8G 4096\n"),
         S(" / ")},
        {"three columns: size only, search goes on", S("/storage/a 5G 1G\n"), S(" / 5G")},
        {"three columns, then a full line", S("/storage/a 5G 1G\n/storage/b 8G 2G 6G 4096\n"),
         S("2G / 8G")},
        {"empty", S(""), S(" / ")},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(ParseStorage(c.output), c.expected) << c.name;
}

TEST(DeviceParse, PackageList) {
    const QList<TAppInfo> apps =
        ParseAppList(S("package:com.example.app\r\r\npackage:org.demo.reader  \r\n\r\n"
                       "WARNING: linker: something\npackage:com.last"));
    QStringList names;
    for (const TAppInfo &app : apps) {
        names << app.PackageName;
        EXPECT_TRUE(app.AppName.isEmpty());
        EXPECT_TRUE(app.Version.isEmpty());
    }
    EXPECT_EQ(names, (QStringList{S("com.example.app"), S("org.demo.reader  "), S("com.last")}));
    EXPECT_TRUE(ParseAppList(S("")).isEmpty());
    EXPECT_TRUE(ParseAppList(S("\r\n")).isEmpty());
}

// A listed tablet as one text: serial, state, and the fields that identify and place it.
QString Described(const TListedDevice &d) {
    QStringList parts{d.Serial, d.State};
    for (const QString &field : {d.Hint, d.UsbPath, d.Model, d.TransportId})
        if (!field.isEmpty())
            parts << field;
    return parts.join(u'|');
}

TEST(DeviceParse, DeviceListing) {
    struct TListCase {
        const char *name;
        QString output;
        std::optional<QStringList> expected;
    };
    const TListCase cases[] = {
        {"two tablets sharing a serial, told apart by path and transport",
         S("List of devices attached\n"
           "0123456789ABCDEF       device usb:1-3.1.2 product:gta product:x model:SM_T560 "
           "device:gtaxl transport_id:4\n"
           "0123456789ABCDEF       device usb:3-1.1.1 product:gta model:SM_T560 device:gtaxl "
           "transport_id:7\n\n"),
         QStringList{S("0123456789ABCDEF|device|1-3.1.2|SM_T560|4"),
                     S("0123456789ABCDEF|device|3-1.1.1|SM_T560|7")}},
        {"emulator transport, no usb path",
         S("List of devices attached\nemulator-20000         device product:sdk model:Nexus_7 "
           "device:flo transport_id:1\n\n"),
         QStringList{S("emulator-20000|device|Nexus_7|1")}},
        {"states that hold blanks, and tablets not online",
         S("List of devices attached\n"
           "R52N                   unauthorized usb:1-1.2.3 transport_id:3\n"
           "C3                     offline transport_id:9\n"
           "????????????           no permissions (user in plugdev group; are your udev rules "
           "wrong?); see [http://developer.android.com/tools/device.html] usb:1-2.1.1 "
           "transport_id:5\n"
           "(no serial number)     device usb:2-4.4.4 transport_id:6\n\n"),
         QStringList{S("R52N|unauthorized|1-1.2.3|3"), S("C3|offline|9"),
                     S("????????????|no permissions|(user in plugdev group; are your udev rules "
                       "wrong?); see [http://developer.android.com/tools/device.html]|1-2.1.1|5"),
                     S("|device|2-4.4.4|6")}},
        {"plain listing, CR LF and a capital",
         S("List of devices attached\r\nR52N\tDevice\r\n\r\n"), QStringList{S("R52N|device")}},
        {"line without a state", S("List of devices attached\nlonely\n"), QStringList{}},
        {"daemon start lines",
         S("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
           "List of devices attached\nX                      device transport_id:2\n\n"),
         QStringList{S("X|device|2")}},
        {"header and an empty line: nobody attached", S("List of devices attached\n\n"),
         QStringList{}},
        {"nothing", S(""), std::nullopt},
        {"header only, no line end", S("List of devices attached"), std::nullopt},
        {"failed server start",
         S("* daemon not running; starting now at tcp:5037\nADB server didn't ACK\n"
           "Full server startup log: /tmp/adb.1000.log\n* failed to start daemon\n"
           "adb: cannot connect to daemon\n"),
         std::nullopt},
        {"error text",
         S("error: protocol fault (couldn't read status): Connection reset by peer\n"),
         std::nullopt},
    };
    for (const TListCase &c : cases) {
        const std::optional<QList<TListedDevice>> listed = ParseDeviceListing(c.output);
        std::optional<QStringList> described;
        if (listed) {
            described = QStringList();
            for (const TListedDevice &d : *listed)
                described->append(Described(d));
        }
        EXPECT_EQ(described, c.expected) << c.name;
    }
}

TEST(DeviceParse, AdbRefusals) {
    const TCase cases[] = {
        {"unplugged", S("error: device 'X' not found\n"), S("error: device 'X' not found")},
        {"offline", S("error: device offline\n"), S("error: device offline")},
        {"unauthorized",
         S("error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
           "Try 'adb kill-server' if that seems wrong.\n"
           "Otherwise check for a confirmation dialog on your device.\n"),
         S("error: device unauthorized.")},
        {"client error", S("adb: error: failed to get feature set: device 'X' not found\n"),
         S("adb: error: failed to get feature set: device 'X' not found")},
        {"tablet's own words are no refusal", S("rm: /sdcard/syncfile/x: Permission denied\n"),
         S("")},
        {"silence", S(""), S("")},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(AdbErrorLine(c.output), c.expected) << c.name;
}

TEST(DeviceParse, InstallAndUninstallAnswers) {
    struct TJudgeCase {
        const char *name;
        QString output;
        bool ok;
        QString reason;
    };
    const TJudgeCase cases[] = {
        {"push install",
         S("Performing Push Install\n/p/[a].apk: 1 file pushed, 0 skipped.\n"
           "\tpkg: /data/local/tmp/[a].apk\nSuccess\n"),
         true, S("")},
        {"streamed install", S("Performing Streamed Install\nSuccess\n"), true, S("")},
        {"install failure",
         S("Performing Push Install\n/p/a.apk: 1 file pushed, 0 skipped.\n"
           "adb: failed to install /p/a.apk: Failure [INSTALL_FAILED_OLDER_SDK]\n"),
         false, S("adb: failed to install /p/a.apk: Failure [INSTALL_FAILED_OLDER_SDK]")},
        {"path holding the word",
         S("Performing Push Install\n/p/Success.apk: 1 file pushed, 0 skipped.\n"
           "adb: failed to install /p/Success.apk: Failure [INSTALL_PARSE_FAILED_NOT_APK]\n"),
         false, S("adb: failed to install /p/Success.apk: Failure [INSTALL_PARSE_FAILED_NOT_APK]")},
        {"unplugged",
         S("Performing Push Install\nadb: error: failed to get feature set: device 'X' not "
           "found\n"),
         false, S("adb: error: failed to get feature set: device 'X' not found")},
        {"uninstall", S("Success\r\n"), true, S("")},
        {"not installed", S("Failure [DELETE_FAILED_INTERNAL_ERROR]\n"), false,
         S("Failure [DELETE_FAILED_INTERNAL_ERROR]")},
        {"silence", S(""), false, S("")},
    };
    for (const TJudgeCase &c : cases) {
        QString reason;
        EXPECT_EQ(JudgePackageAnswer(c.output, &reason), c.ok) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}

TEST(DeviceParse, PushAnswers) {
    struct TJudgeCase {
        const char *name;
        QString output;
        bool ok;
        QString reason;
    };
    const TJudgeCase cases[] = {
        {"debian 29", S("/lib/syncfile/file/a.pdf: 1 file pushed, 0 skipped.\n"), true, S("")},
        {"newer client", S("/lib/a.pdf: 1 file pushed. 12.3 MB/s (4096 bytes in 0.001s)\n"), true,
         S("")},
        {"folder", S("/lib/docs/: 3 files pushed, 0 skipped.\n"), true, S("")},
        {"file named after an error", S("/lib/error.log: 1 file pushed, 0 skipped.\n"), true,
         S("")},
        {"remote failure",
         S("adb: error: failed to copy '/lib/a.pdf' to '/sdcard/syncfile/a.pdf': remote "
           "couldn't create file: Permission denied\n"),
         false,
         S("adb: error: failed to copy '/lib/a.pdf' to '/sdcard/syncfile/a.pdf': remote "
           "couldn't create file: Permission denied")},
        {"missing local file", S("adb: error: cannot stat '/lib/x': No such file or directory\n"),
         false, S("adb: error: cannot stat '/lib/x': No such file or directory")},
        {"unplugged", S("error: device 'X' not found\n"), false, S("error: device 'X' not found")},
        {"silence", S(""), false, S("")},
    };
    for (const TJudgeCase &c : cases) {
        QString reason;
        EXPECT_EQ(JudgePushAnswer(c.output, &reason), c.ok) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}

TEST(DeviceParse, MkDirAnswers) {
    QString reason;
    EXPECT_TRUE(JudgeMkDirAnswer(S(""), &reason));
    EXPECT_TRUE(JudgeMkDirAnswer(S("\r\n"), &reason));
    EXPECT_TRUE(JudgeMkDirAnswer(S("mkdir: '/sdcard/syncfile': File exists\r\n"), &reason));
    EXPECT_TRUE(JudgeMkDirAnswer(S("mkdir failed for /sdcard/syncfile, File exists\n"), &reason));
    EXPECT_FALSE(JudgeMkDirAnswer(S("mkdir: '/sdcard/syncfile': Permission denied\r\n"), &reason));
    EXPECT_EQ(reason, S("mkdir: '/sdcard/syncfile': Permission denied"));
    EXPECT_FALSE(JudgeMkDirAnswer(S("error: device offline\n"), &reason));
}

// rm -rf and reboot -p print nothing when they work, and adb does not carry their exit code:
// only silence is success, whatever else the tablet prints fails with its words.
TEST(DeviceParse, QuietCommandAnswers) {
    struct TQuiet {
        const char *output;
        const char *reason; // "" : success
    };
    const TQuiet cases[] = {
        {"", ""},
        {"\r\n", ""},
        {" \r\r\n\n", ""},
        // Old tablets' linker warnings are no failure.
        {"WARNING: linker: /system/bin/rm has text relocations.\n", ""},
        {"rm: /sdcard/syncfile/a: Read-only file system\r\n",
         "rm: /sdcard/syncfile/a: Read-only file system"},
        {"rm: /sdcard/syncfile/b: Permission denied\n",
         "rm: /sdcard/syncfile/b: Permission denied"},
        {"rm failed for /sdcard/syncfile/a, Read-only file system\n",
         "rm failed for /sdcard/syncfile/a, Read-only file system"},
        {"WARNING: linker: /system/bin/rm has text relocations.\n"
         "rm: can't remove '/sdcard/syncfile/x': Directory not empty\n",
         "rm: can't remove '/sdcard/syncfile/x': Directory not empty"},
        {"reboot: Operation not permitted\n", "reboot: Operation not permitted"},
        {"/system/bin/sh: reboot: not found\n", "/system/bin/sh: reboot: not found"},
        {"android_reboot failed: Operation not permitted\r\n",
         "android_reboot failed: Operation not permitted"},
        {"error: device 'S1' not found\n", "error: device 'S1' not found"},
        {"error: device offline\n", "error: device offline"},
        // Words nobody expects are no success either: a broken tablet, a shell's banner,
        // binary noise.
        {"\nSegmentation fault\n", "Segmentation fault"},
        {"sh: 1: reboot -p: unexpected operator\n", "sh: 1: reboot -p: unexpected operator"},
        {"Usage: rm [-rRf] file...\n", "Usage: rm [-rRf] file..."},
        {"\x1b[2J\x07garbage", "\x1b[2J\x07garbage"},
        {"ok\n", "ok"},
    };
    for (const TQuiet &c : cases) {
        QString reason = S("before");
        EXPECT_EQ(JudgeQuietAnswer(S(c.output), &reason), *c.reason == 0) << c.output;
        EXPECT_EQ(reason, S(c.reason)) << c.output;
    }
}

// A plain getprop lists every property as "[name]: [value]"; older tablets' pty shells end
// the lines with CR LF or CR CR LF.
TEST(DeviceParse, PropertiesOfAPlainGetprop) {
    const QString android44 = S("[dalvik.vm.heapsize]: [512m]\r\r\n"
                                "[ro.build.version.release]: [4.4.2]\r\r\n"
                                "[ro.error.receiver.default]: [com.samsung.receiver.error]\r\r\n"
                                "[ro.product.manufacturer]: [samsung]\r\r\n"
                                "[ro.product.model]: [SM-T230]\r\r\n"
                                "[ro.serialno]: []\r\r\n");
    const QMap<QString, QString> old = ParseProperties(android44);
    EXPECT_EQ(old.size(), 6);
    EXPECT_EQ(old.value(S("ro.product.model")), S("SM-T230"));
    EXPECT_EQ(old.value(S("ro.product.manufacturer")), S("samsung"));
    EXPECT_EQ(old.value(S("ro.build.version.release")), S("4.4.2"));
    EXPECT_TRUE(old.contains(S("ro.serialno")));
    EXPECT_EQ(old.value(S("ro.serialno")), S(""));

    struct TProperty {
        const char *name;
        QString output;
        QString model; // ro.product.model; "-" for none listed
    };
    const TProperty cases[] = {
        {"toybox LF",
         S("[ro.build.version.release]: [7.1.2]\n[ro.product.model]: [Lenovo TB-X304F]\n"),
         S("Lenovo TB-X304F")},
        {"CR LF", S("[ro.product.model]: [Nexus 7]\r\n"), S("Nexus 7")},
        {"no final line end", S("[ro.product.model]: [Nexus 7]"), S("Nexus 7")},
        {"brackets in the value", S("[ro.product.model]: [Tab]: [x] [2]\n"), S("Tab]: [x] [2")},
        {"escape sequences in the value", S("[ro.product.model]: [Tab\x1b[2J\x1b]0;t\x07]\n"),
         S("Tab\x1b[2J\x1b]0;t\x07")},
        {"after the daemon's start lines",
         S("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
           "[ro.product.model]: [SM-T560]\n"),
         S("SM-T560")},
        {"a value cut by its line end", S("[ro.product.model]: [SM-T560\n]\n"), S("-")},
        {"adb's refusal", S("error: device offline\n"), S("-")},
        {"an unauthorized tablet",
         S("error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"), S("-")},
        {"empty", S(""), S("-")},
    };
    for (const TProperty &c : cases)
        EXPECT_EQ(ParseProperties(c.output).value(S("ro.product.model"), S("-")), c.model)
            << c.name;
}

// The one-call detail read: five answers, each ended by a separator line, whatever the line
// ends; anything short of five separators is no answer.
TEST(DeviceParse, DetailAnswers) {
    const QString sep = DetailSeparator;
    const QString battery = S("Current Battery Service state:\n  level: 84\n  scale: 100\n");
    const QString df = S("Filesystem  Size  Used  Free  Blksize\n"
                         "/storage/emulated/legacy  12.0G  1.5G  10.5G  4096\n");
    const QString lf = S("SM-T560\n") + sep + S("\nsamsung\n") + sep + S("\n4.4.4\n") + sep +
                       u'\n' + battery + sep + u'\n' + df + sep + u'\n';
    QString crlf = lf;
    crlf.replace(u'\n', S("\r\n"));
    QString crcrlf = lf;
    crcrlf.replace(u'\n', S("\r\r\n"));
    const QString unset =
        S("\n") + sep + S("\n\n") + sep + S("\n\n") + sep + S("\n") + sep + S("\n") + sep + S("\n");
    for (const QString &text : {lf, crlf, crcrlf}) {
        const QStringList answers = SplitDetailAnswers(text);
        ASSERT_EQ(answers.size(), 5) << qPrintable(text);
        EXPECT_EQ(FirstLine(answers.at(0)).trimmed(), S("SM-T560"));
        EXPECT_EQ(FirstLine(answers.at(1)).trimmed(), S("samsung"));
        EXPECT_EQ(FirstLine(answers.at(2)).trimmed(), S("4.4.4"));
        EXPECT_EQ(ParseBattery(answers.at(3)), S("84"));
        EXPECT_EQ(ParseStorage(answers.at(4)), S("1.5G / 12.0G"));
    }
    const QStringList empty = SplitDetailAnswers(unset);
    ASSERT_EQ(empty.size(), 5);
    EXPECT_EQ(FirstLine(empty.at(0)).trimmed(), S(""));
    EXPECT_EQ(ParseBattery(empty.at(3)), S(""));

    const TCase refusals[] = {
        {"tablet gone", S("error: device 'emulator-5554' not found\n"), {}},
        {"offline", S("error: device offline\n"), {}},
        {"cut short", lf.left(lf.indexOf(S("Filesystem"))), {}},
        {"separator inside a line", S("x @@slatehub@@ y\n").repeated(5), {}},
        {"empty", S(""), {}},
    };
    for (const TCase &c : refusals)
        EXPECT_TRUE(SplitDetailAnswers(c.output).isEmpty()) << c.name;
}

TEST(DeviceParse, ExecOutAndPng) {
    const struct {
        const char *release;
        bool offers;
    } releases[] = {{"4.4.4", false}, {"4.0.3", false}, {"2.3.6", false},
                    {"5.0", true},    {"5.1.1", true},  {"10", true},
                    {"14", true},     {"", true},       {"unknown", true}};
    for (const auto &r : releases)
        EXPECT_EQ(OffersExecOut(S(r.release)), r.offers) << r.release;
    EXPECT_TRUE(IsPng(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
    // What a pty shell makes of a PNG, and adb's refusal, are not pictures.
    EXPECT_FALSE(IsPng(QByteArray("\x89PNG\r\r\n\x1a\r\n", 10)));
    EXPECT_FALSE(IsPng(QByteArray("error: closed\n")));
    EXPECT_FALSE(IsPng(QByteArray()));
}

} // namespace

// ---- Folder pushes -----------------------------------------------------------------------

namespace {

// What Debian's adb 29.0.6 printed for "adb push DIR /sdcard/syncfile/" against the
// simulator, and another client's form.
TEST(DeviceParse, PushSummaries) {
    struct TSummaryCase {
        const char *name;
        const char *output;
        int pushed; // -1: no summary
        int skipped;
    };
    const TSummaryCase cases[] = {
        {"folder", "lib/docs/: 3 files pushed, 0 skipped. 0.0 MB/s (4 bytes in 0.002s)\n", 3, 0},
        {"empty folder", "lib/empty/: 0 files pushed, 0 skipped.\n", 0, 0},
        {"one file", "apk/alpha.apk: 1 file pushed, 0 skipped. 1.0 MB/s (538 bytes in 0.001s)\n", 1,
         0},
        {"newer client, no skipped count", "/lib/a.pdf: 1 file pushed. 12.3 MB/s (4096 bytes)\r\n",
         1, 0},
        {"special file left out",
         "adb: warning: skipping special file 'lib/fifo/' (mode = 0o10644)\n"
         "lib/fifo/: 2 files pushed, 1 skipped. 0.0 MB/s (8 bytes in 0.001s)\n",
         2, 1},
        {"path holding summary words",
         "/lib/x: 9 files pushed, 0 skipped./: 2 files pushed, 0 skipped. 0.1 MB/s (9 bytes)\n", 2,
         0},
        {"copy failed",
         "adb: error: failed to copy 'lib/docs/.nomedia' to '/sdcard/syncfile/docs/.nomedia': "
         "remote secure_mkdirs() failed: Not a directory\n"
         "[  0%] /sdcard/syncfile/docs/.nomedia: 0/?\n",
         -1, 0},
        {"cable pulled",
         "adb: error: failed to copy 'lib/big/one.bin' to '/sdcard/syncfile/big/one.bin': "
         "couldn't read from device\n[100%] /sdcard/syncfile/big/one.bin: 100%\n",
         -1, 0},
        {"missing folder", "adb: error: cannot stat 'lib/nope': No such file or directory\n", -1,
         0},
        {"silence", "", -1, 0},
    };
    for (const TSummaryCase &c : cases) {
        const std::optional<TPushSummary> summary = ParsePushSummary(S(c.output));
        ASSERT_EQ(summary.has_value(), c.pushed >= 0) << c.name;
        if (!summary)
            continue;
        EXPECT_EQ(summary->Pushed, c.pushed) << c.name;
        EXPECT_EQ(summary->Skipped, c.skipped) << c.name;
        EXPECT_TRUE(summary->Line.contains(QLatin1String(" pushed"))) << c.name;
    }
    EXPECT_EQ(AdbWarningLine(S(cases[4].output)),
              S("adb: warning: skipping special file 'lib/fifo/' (mode = 0o10644)"));
    EXPECT_EQ(AdbWarningLine(S(cases[0].output)), S(""));
}

} // namespace

namespace {

// ---- Split APK sets ---------------------------------------------------------------------------

QString Traits(const QStringList &answers, const char *lineEnd = "\n") {
    QString out;
    for (const QString &answer : answers)
        out +=
            answer + QString::fromLatin1(lineEnd) + DetailSeparator + QString::fromLatin1(lineEnd);
    return out;
}

TEST(SplitTraits, FromEachReleasesAnswers) {
    const struct {
        const char *Name;
        QStringList Answers; // release, sdk, abilist, abi, abi2, wm density, lcd_density,
                             // persist.sys.locale, ro.product.locale, language, country
        const char *LineEnd;
        int Sdk;
        const char *Abis;
        int Density;
        const char *Locale;
    } cases[] = {
        {"Android 10, density overridden",
         {"10", "29", "arm64-v8a,armeabi-v7a,armeabi", "arm64-v8a", "",
          "Physical density: 420\nOverride density: 480", "420", "de-DE", "en-US", "", ""},
         "\n",
         29,
         "arm64-v8a armeabi-v7a armeabi",
         480,
         "de-DE"},
        {"Android 5.1 through a pty",
         {"5.1.1", "22", "x86,armeabi-v7a,armeabi", "x86", "", "Physical density: 240", "240", "",
          "en-US", "", ""},
         "\r\n",
         22,
         "x86 armeabi-v7a armeabi",
         240,
         "en-US"},
        {"Android 4.4: abi and abi2, the locale in two parts",
         {"4.4.4", "19", "", "armeabi-v7a", "armeabi", "Physical density: 160", "160", "", "", "zh",
          "CN"},
         "\r\r\n",
         19,
         "armeabi-v7a armeabi",
         160,
         "zh-CN"},
        {"wm without a density answer",
         {"6.0", "23", "armeabi-v7a,armeabi", "armeabi-v7a", "", "Error: Unknown command: density",
          "213", "", "fr-FR", "", ""},
         "\n",
         23,
         "armeabi-v7a armeabi",
         213,
         "fr-FR"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::optional<TSplitTraits> traits = ParseSplitTraits(Traits(c.Answers, c.LineEnd));
        ASSERT_TRUE(traits.has_value());
        EXPECT_EQ(traits->Release, c.Answers.first());
        EXPECT_EQ(traits->Sdk, c.Sdk);
        EXPECT_EQ(traits->Abis.join(u' '), QString::fromUtf8(c.Abis));
        EXPECT_EQ(traits->Density, c.Density);
        EXPECT_EQ(traits->Locale, QString::fromUtf8(c.Locale));
    }
    EXPECT_FALSE(ParseSplitTraits(QStringLiteral("error: device offline\n")).has_value());
    EXPECT_FALSE(
        ParseSplitTraits(Traits({QStringLiteral("10"), QStringLiteral("29")})).has_value());
}

TEST(SplitTraits, SessionAnswers) {
    EXPECT_EQ(
        ParseCreatedSession(QStringLiteral("Success: created install session [1463382839]\r\n")),
        QStringLiteral("1463382839"));
    EXPECT_EQ(ParseCreatedSession(QStringLiteral("Error: unknown command 'install-create'\n")),
              QString());
    const struct {
        const char *Output;
        bool Ok;
        const char *Reason;
    } cases[] = {
        {"Success: streamed 1772 bytes\n", true, ""},
        {"Success\r\n", true, ""},
        {"Failure [INSTALL_FAILED_MISSING_SPLIT: Missing split for com.example.set]\n", false,
         "Failure [INSTALL_FAILED_MISSING_SPLIT: Missing split for com.example.set]"},
        {"Error: failed to write; /data/local/tmp/x.apk: open failed: ENOENT (No such file or "
         "directory)\n",
         false,
         "Error: failed to write; /data/local/tmp/x.apk: open failed: ENOENT (No such file or "
         "directory)"},
        {"java.lang.SecurityException: Caller has no access to session 12\n", false,
         "java.lang.SecurityException: Caller has no access to session 12"},
        {"error: device 'emulator-20000' not found\n", false,
         "error: device 'emulator-20000' not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Output);
        QString reason;
        EXPECT_EQ(JudgeSessionAnswer(QString::fromUtf8(c.Output), &reason), c.Ok);
        if (!c.Ok) {
            EXPECT_EQ(reason, QString::fromUtf8(c.Reason));
        }
    }
    EXPECT_EQ(ParseInstalledSplits(QStringLiteral(
                  "package:/data/app/com.example.set-Xy_1Ab==/base.apk\r\n"
                  "package:/data/app/com.example.set-Xy_1Ab==/split_config.arm64_v8a.apk\r\n"
                  "package:/data/app/com.example.set-Xy_1Ab==/split_config.xhdpi.apk\r\n")),
              (QStringList{QStringLiteral("config.arm64_v8a"), QStringLiteral("config.xhdpi")}));
    EXPECT_TRUE(ParseInstalledSplits(QStringLiteral("package:/data/app/com.x-1.apk\n")).isEmpty());
}

} // namespace

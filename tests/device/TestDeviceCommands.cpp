// Device commands against the real adb where it can print the case (a tablet that is not
// there), and against a recording stand-in for what must never reach adb at all.

#include "../support/TestSupport.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/Device.h"
#include "device/DeviceCommands.h"
#include "device/DeviceRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "../support/PrintQt.h"

#include <gtest/gtest.h>

namespace {

// A program folder whose tools/adb writes its arguments, one per line, to a file and prints
// what ANSWER says.
class TRecordingAdb {
public:
    TRecordingAdb() : formerProgramDir(ProgramDir) {
        QDir(dir.path()).mkpath(QStringLiteral("tools"));
        QFile script(dir.filePath(QStringLiteral("tools/adb")));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.log\"\n"
                     "echo --- >> \"$0.log\"\nprintf '%s' \"$ANSWER\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ProgramDir = dir.path() + u'/';
    }
    ~TRecordingAdb() {
        ProgramDir = formerProgramDir;
        qunsetenv("ANSWER");
    }
    void Answer(const QByteArray &text) { qputenv("ANSWER", text); }
    // Argument vectors of the runs so far (without the tool itself).
    QList<QStringList> Runs() const {
        QFile log(dir.filePath(QStringLiteral("tools/adb.log")));
        QList<QStringList> runs;
        if (!log.open(QIODevice::ReadOnly))
            return runs;
        QStringList current;
        for (const QString &line : QString::fromUtf8(log.readAll()).split(u'\n')) {
            if (line == QLatin1String("---")) {
                runs.append(current);
                current.clear();
            } else if (!line.isEmpty()) {
                current.append(line);
            }
        }
        return runs;
    }
    QString Path() const { return dir.path() + u'/'; }

private:
    QTemporaryDir dir;
    QString formerProgramDir;
};

QString S(const char *text) {
    return QString::fromUtf8(text);
}

// A tablet known by its serial alone, on the server of ANDROID_ADB_SERVER_PORT.
TTabletAddress BySerial(const QString &serial) {
    return {TAdbServer{}, QString(), serial};
}

TEST(DeviceCommands, CommandLines) {
    TRecordingAdb adb;
    adb.Answer("");
    // Addressed by adb's transport id, which two tablets never share (their serial they may).
    const TTabletAddress tablet{TAdbServer{S("25999")}, S("7"), S("0123456789ABCDEF")};
    const QStringList to = {S("-P"), S("25999"), S("-t"), S("7")};
    const QString file = adb.Path() + SyncFileDir + S("docs/a b.pdf");
    EXPECT_TRUE(DeviceCommands::MkDir(tablet, S("sync'x")));
    EXPECT_TRUE(DeviceCommands::RemoveFiles(tablet, S(".sync-1")));
    EXPECT_TRUE(DeviceCommands::PressPowerKey(tablet));
    EXPECT_TRUE(DeviceCommands::PowerOff(tablet));
    adb.Answer("Success\n");
    EXPECT_TRUE(DeviceCommands::UninstallApp(tablet, S("com.example_app.x2")));
    adb.Answer("x: 1 file pushed, 0 skipped.\n");
    EXPECT_TRUE(DeviceCommands::PushFile(tablet, file));
    // Without a transport id, by serial.
    adb.Answer("");
    EXPECT_TRUE(DeviceCommands::PowerOff({TAdbServer{S("25999")}, QString(), S("S1")}));
    const QList<QStringList> expected = {
        to + QStringList{S("shell"), S("mkdir"), S("'/sdcard/sync'\\''x'")},
        to + QStringList{S("shell"), S("rm"), S("'/sdcard/.sync-1/'*"),
                         S("'/sdcard/.sync-1/'.[!.]*"), S("'/sdcard/.sync-1/'..?*"), S("-rf")},
        to + QStringList{S("shell"), S("input"), S("keyevent"), S("KEYCODE_POWER")},
        to + QStringList{S("shell"), S("reboot"), S("-p")},
        to + QStringList{S("uninstall"), S("com.example_app.x2")},
        to + QStringList{S("push"), file, S("/sdcard/") + SyncName + S("/docs/a b.pdf")},
        {S("-P"), S("25999"), S("-s"), S("S1"), S("shell"), S("reboot"), S("-p")},
    };
    EXPECT_EQ(adb.Runs(), expected);
}

TEST(DeviceCommands, UnsafeValuesRunNothing) {
    TRecordingAdb adb;
    adb.Answer("Success\n");
    const TTabletAddress quoted = BySerial(S("S\"1"));
    EXPECT_FALSE(DeviceCommands::ReadDetails(quoted).Answered);
    EXPECT_TRUE(DeviceCommands::GetAppList(quoted).isEmpty());
    EXPECT_FALSE(DeviceCommands::InstallAppByPush(quoted, S("/lib/a.apk"), {}));
    EXPECT_FALSE(DeviceCommands::InstallAppByPush(BySerial(S("S1")), S("/lib/\"a.apk"), {}));
    // A transport id is a number, nothing else.
    EXPECT_FALSE(DeviceCommands::PowerOff({TAdbServer{}, S("1;reboot"), S("S1")}));
    EXPECT_FALSE(DeviceCommands::MkDir(quoted, S("x")));
    EXPECT_FALSE(DeviceCommands::PowerOff(quoted));
    EXPECT_FALSE(DeviceCommands::PressPowerKey(quoted));
    for (const char *package : {"com.x y", "com.x;reboot", "", "com.x'"})
        EXPECT_FALSE(DeviceCommands::UninstallApp(BySerial(S("S1")), S(package))) << package;
    // Only one folder name below /sdcard/ is ever emptied.
    for (const char *folder :
         {".", "..", "", "a/b", "../x", "*", "x;reboot", "$(reboot)", "a b", "x'"})
        EXPECT_FALSE(DeviceCommands::RemoveFiles(BySerial(S("S1")), S(folder))) << folder;
    QString reason;
    for (const QString &outside :
         {S("/elsewhere/syncfile/file/a.pdf"), adb.Path() + SyncFileDir + S("../../etc/passwd"),
          adb.Path() + SyncFileDir, adb.Path() + SyncAppDir + S("[a].apk")}) {
        EXPECT_FALSE(DeviceCommands::PushFile(BySerial(S("S1")), outside, &reason))
            << qPrintable(outside);
        EXPECT_EQ(reason, TTavLanguage::Format(
                              TTavLanguage::Current()->SYSTEM_TASK_REASON_OUTSIDE_FILE_FOLDER(),
                              {outside}));
    }
    EXPECT_TRUE(adb.Runs().isEmpty());
}

TEST(DeviceCommands, ReadingCommandsGiveTheParsedAnswer) {
    TRecordingAdb adb;
    adb.Answer("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
               " SM-T560 \r\r\n@@slatehub@@\r\nsamsung\r\n@@slatehub@@\r\n4.4.4\r\n"
               "@@slatehub@@\r\n  level: 85\r\n@@slatehub@@\r\n@@slatehub@@\r\n");
    const TDeviceDetails details = DeviceCommands::ReadDetails(BySerial(S("S1")));
    EXPECT_TRUE(details.Answered);
    EXPECT_EQ(details.Model, S("SM-T560"));
    EXPECT_EQ(details.Vendor, S("samsung"));
    EXPECT_EQ(details.AndroidVersion, S("4.4.4"));
    EXPECT_EQ(details.Battery, S("85"));
    adb.Answer("  level:85\r\n");
    EXPECT_EQ(DeviceCommands::GetBattery(BySerial(S("S1"))), S("85"));
    EXPECT_EQ(adb.Runs().size(), 2);
}

// A private server of the real adb: a serial it does not know gives its own refusal.
class DeviceCommandsRealAdb : public ::testing::Test {
protected:
    void SetUp() override { qputenv("ANDROID_ADB_SERVER_PORT", "23871"); }
    void TearDown() override {
        RunTool({ToolPath(S("adb")), S("kill-server")}, {.TimeoutMs = 10000});
        qunsetenv("ANDROID_ADB_SERVER_PORT");
    }
    TTempProgramDir program;
};

TEST_F(DeviceCommandsRealAdb, MissingTabletFailsEveryCommandThatLooks) {
    const TTabletAddress gone = BySerial(S("no-such-tablet"));
    EXPECT_FALSE(DeviceCommands::ReadDetails(gone).Answered);
    EXPECT_EQ(DeviceCommands::GetBattery(gone), QString());
    EXPECT_TRUE(DeviceCommands::GetAppList(gone).isEmpty());
    QString reason;
    EXPECT_FALSE(DeviceCommands::MkDir(gone, SyncName, &reason));
    EXPECT_TRUE(reason.contains(S("not found"))) << qPrintable(reason);
    EXPECT_FALSE(DeviceCommands::RemoveFiles(gone, SyncName, &reason));
    EXPECT_EQ(reason, S("error: device 'no-such-tablet' not found"));
    EXPECT_FALSE(DeviceCommands::PowerOff(gone, &reason));
    EXPECT_EQ(reason, S("error: device 'no-such-tablet' not found"));
    EXPECT_FALSE(DeviceCommands::UninstallApp(gone, S("com.example"), &reason));
    EXPECT_TRUE(reason.contains(S("not found"))) << qPrintable(reason);
    QDir(program.path()).mkpath(SyncFileDir);
    QFile file(program.path() + SyncFileDir + S("a.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(DeviceCommands::PushFile(gone, file.fileName(), &reason));
    EXPECT_TRUE(reason.contains(S("not found"))) << qPrintable(reason);
}

} // namespace

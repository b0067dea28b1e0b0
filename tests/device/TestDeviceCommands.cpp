// Device commands against the real adb where it can print the case (a tablet that is not
// there), and against a recording stand-in for what must never reach adb at all.

#include "../support/TestSupport.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/Device.h"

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

TEST(DeviceCommands, CommandLines) {
    TRecordingAdb adb;
    adb.Answer("");
    const QString file = adb.Path() + SyncFileDir + S("docs/a b.pdf");
    EXPECT_TRUE(TDevice::MkDir(S("S1"), S("sync'x")));
    EXPECT_TRUE(TDevice::RemoveFiles(S("S1"), S(".sync-1")));
    EXPECT_TRUE(TDevice::PressPowerKey(S("S1")));
    EXPECT_TRUE(TDevice::PowerOff(S("S1")));
    adb.Answer("Success\n");
    EXPECT_TRUE(TDevice::UninstallApp(S("S1"), S("com.example_app.x2")));
    EXPECT_TRUE(TDevice::InstallApp(S("S1"), S("/lib/app/[a].apk")));
    adb.Answer("x: 1 file pushed, 0 skipped.\n");
    EXPECT_TRUE(TDevice::PushFile(S("S1"), file));
    const QList<QStringList> expected = {
        {S("-s"), S("S1"), S("shell"), S("mkdir"), S("'/sdcard/sync'\\''x'")},
        {S("-s"), S("S1"), S("shell"), S("rm"), S("'/sdcard/.sync-1/'*"),
         S("'/sdcard/.sync-1/'.[!.]*"), S("'/sdcard/.sync-1/'..?*"), S("-rf")},
        {S("-s"), S("S1"), S("shell"), S("input"), S("keyevent"), S("KEYCODE_POWER")},
        {S("-s"), S("S1"), S("shell"), S("reboot"), S("-p")},
        {S("-s"), S("S1"), S("uninstall"), S("com.example_app.x2")},
        {S("-s"), S("S1"), S("install"), S("-r"), S("/lib/app/[a].apk")},
        {S("-s"), S("S1"), S("push"), file, S("/sdcard/") + SyncName + S("/docs/a b.pdf")},
    };
    EXPECT_EQ(adb.Runs(), expected);
}

TEST(DeviceCommands, UnsafeValuesRunNothing) {
    TRecordingAdb adb;
    adb.Answer("Success\n");
    const QString quoted = S("S\"1");
    EXPECT_EQ(TDevice::GetModel(quoted), QString());
    EXPECT_TRUE(TDevice::GetAppList(quoted).isEmpty());
    EXPECT_FALSE(TDevice::InstallApp(quoted, S("/lib/a.apk")));
    EXPECT_FALSE(TDevice::InstallApp(S("S1"), S("/lib/\"a.apk")));
    EXPECT_FALSE(TDevice::MkDir(quoted, S("x")));
    EXPECT_FALSE(TDevice::PowerOff(quoted));
    EXPECT_FALSE(TDevice::PressPowerKey(quoted));
    for (const char *package : {"com.x y", "com.x;reboot", "", "com.x'"})
        EXPECT_FALSE(TDevice::UninstallApp(S("S1"), S(package))) << package;
    // Only one folder name below /sdcard/ is ever emptied.
    for (const char *folder :
         {".", "..", "", "a/b", "../x", "*", "x;reboot", "$(reboot)", "a b", "x'"})
        EXPECT_FALSE(TDevice::RemoveFiles(S("S1"), S(folder))) << folder;
    QString reason;
    for (const QString &outside :
         {S("/elsewhere/syncfile/file/a.pdf"), adb.Path() + SyncFileDir + S("../../etc/passwd"),
          adb.Path() + SyncFileDir, adb.Path() + SyncAppDir + S("[a].apk")}) {
        EXPECT_FALSE(TDevice::PushFile(S("S1"), outside, &reason)) << qPrintable(outside);
        EXPECT_EQ(reason, TTavLanguage::Format(
                              TTavLanguage::Current()->SYSTEM_TASK_REASON_OUTSIDE_FILE_FOLDER(),
                              {outside}));
    }
    EXPECT_TRUE(adb.Runs().isEmpty());
}

TEST(DeviceCommands, ReadingCommandsGiveTheParsedAnswer) {
    TRecordingAdb adb;
    adb.Answer("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
               " SM-T560 \r\r\n");
    EXPECT_EQ(TDevice::GetModel(S("S1")), S("SM-T560"));
    EXPECT_EQ(TDevice::GetVendor(S("S1")), S("SM-T560"));
    EXPECT_EQ(TDevice::GetAndroidVersion(S("S1")), S(" SM-T560 "));
    adb.Answer("  level:85\r\n");
    EXPECT_EQ(TDevice::GetBattery(S("S1")), S("85"));
    EXPECT_EQ(adb.Runs().size(), 4);
}

// A private server of the real adb: a serial it does not know gives its own refusal.
class DeviceCommandsRealAdb : public ::testing::Test {
protected:
    void SetUp() override { qputenv("ANDROID_ADB_SERVER_PORT", "23871"); }
    void TearDown() override {
        RunAndCapture({ToolPath(S("adb")), S("kill-server")}, 10000);
        qunsetenv("ANDROID_ADB_SERVER_PORT");
    }
    TTempProgramDir program;
};

TEST_F(DeviceCommandsRealAdb, MissingTabletFailsEveryCommandThatLooks) {
    const QString gone = S("no-such-tablet");
    EXPECT_EQ(TDevice::GetModel(gone), QString());
    EXPECT_EQ(TDevice::GetBattery(gone), QString());
    EXPECT_EQ(TDevice::GetStorageInfo(gone), QString());
    EXPECT_TRUE(TDevice::GetAppList(gone).isEmpty());
    QString reason;
    EXPECT_FALSE(TDevice::MkDir(gone, SyncName, &reason));
    EXPECT_TRUE(reason.contains(S("not found"))) << qPrintable(reason);
    EXPECT_FALSE(TDevice::RemoveFiles(gone, SyncName, &reason));
    EXPECT_EQ(reason, S("error: device 'no-such-tablet' not found"));
    EXPECT_FALSE(TDevice::PowerOff(gone, &reason));
    EXPECT_EQ(reason, S("error: device 'no-such-tablet' not found"));
    EXPECT_FALSE(TDevice::UninstallApp(gone, S("com.example"), &reason));
    EXPECT_TRUE(reason.contains(S("not found"))) << qPrintable(reason);
    QDir(program.path()).mkpath(SyncFileDir);
    QFile file(program.path() + SyncFileDir + S("a.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(TDevice::PushFile(gone, file.fileName(), &reason));
    EXPECT_TRUE(reason.contains(S("not found"))) << qPrintable(reason);
}

} // namespace

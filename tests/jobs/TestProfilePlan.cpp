#include "JobsTestSupport.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "jobs/ProfilePlan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString Reader = QStringLiteral("org.school.reader");
const QString Quiz = QStringLiteral("org.school.quiz");
const QString Game = QStringLiteral("com.game.blocks");

TProfile SchoolProfile() {
    TProfile profile;
    profile.Name = QStringLiteral("Class 3b");
    profile.Apps = {{QStringLiteral("reader.apk"), Reader, 2},
                    {QStringLiteral("quiz.apk"), Quiz, 1}};
    profile.Files = {QStringLiteral("rules.pdf"), QStringLiteral("maps")};
    // The reader is kept even though the list names it.
    profile.Remove = {Game, Reader};
    profile.GrantPermissions = true;
    return profile;
}

TInventory Holding(const QMap<QString, qint64> &packages, const QMap<QString, qint64> &files,
                   bool syncFolder = true) {
    TInventory inventory;
    inventory.Read = true;
    inventory.Sdk = 28;
    inventory.Packages = packages;
    inventory.Sync = {syncFolder, files};
    return inventory;
}

int Count(const QStringList &log, const QString &part) {
    return int(std::count_if(log.begin(), log.end(),
                             [&](const QString &line) { return line.contains(part); }));
}

} // namespace

TEST(ProfileGaps, WhatATabletLacksOrHasTooMuch) {
    const TProfile profile = SchoolProfile();
    const QList<TWantedEntry> wanted = {
        {QStringLiteral("rules.pdf"), true, {{QStringLiteral("rules.pdf"), 10}}},
        {QStringLiteral("maps"),
         true,
         {{QStringLiteral("maps/a.pdf"), 3}, {QStringLiteral("maps/b.pdf"), 4}}},
        {QStringLiteral("gone"), false, {}},
    };
    const QMap<QString, qint64> allFiles = {{QStringLiteral("rules.pdf"), 10},
                                            {QStringLiteral("maps/a.pdf"), 3},
                                            {QStringLiteral("maps/b.pdf"), 4},
                                            {QStringLiteral("own/notes.txt"), 9}};
    using K = TProfileGapKind;
    struct TCase {
        const char *What;
        TInventory Inventory;
        QList<TProfileGap> Gaps;
    };
    const QList<TCase> cases = {
        {"empty tablet",
         Holding({}, {}, false),
         {{K::Missing, Reader, {}, 0, 2},
          {K::Missing, Quiz, {}, 0, 1},
          {K::FileMissing, QStringLiteral("rules.pdf"), QStringLiteral("rules.pdf"), 0, 10},
          {K::FileMissing, QStringLiteral("maps"), QStringLiteral("maps/a.pdf"), 0, 3},
          {K::FileMissing, QStringLiteral("maps"), QStringLiteral("maps/b.pdf"), 0, 4}}},
        {"matches, with a newer app and files of its own",
         Holding({{Reader, 9}, {Quiz, 1}}, allFiles),
         {}},
        {"outdated, and a code that could not be read",
         Holding({{Reader, 1}, {Quiz, -1}}, allFiles),
         {{K::Outdated, Reader, {}, 1, 2}, {K::Outdated, Quiz, {}, -1, 1}}},
        {"extra package",
         Holding({{Reader, 2}, {Quiz, 1}, {Game, 1}}, allFiles),
         {{K::Extra, Game, {}, 0, 0}}},
        {"a file of another size",
         Holding({{Reader, 2}, {Quiz, 1}}, {{QStringLiteral("rules.pdf"), 10},
                                            {QStringLiteral("maps/a.pdf"), 3},
                                            {QStringLiteral("maps/b.pdf"), 5}}),
         {{K::FileSize, QStringLiteral("maps"), QStringLiteral("maps/b.pdf"), 5, 4}}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(ProfileGaps(profile, wanted, c.Inventory), c.Gaps);
    }
}

// Without a tablet: a matching tablet has no step, one that could not be read one failed
// task with the reason, and -g follows the release.
TEST(ProfilePlanSteps, MatchingTabletsGetNothingAndUnreadOnesSayWhy) {
    TTempProgramDir program;
    QDir().mkpath(ProgramDir + SyncAppDir);
    QDir().mkpath(ProgramDir + SyncFileDir);
    TProfile profile;
    profile.Name = QStringLiteral("p");
    profile.Apps = {{QStringLiteral("reader.apk"), Reader, 2}};
    profile.GrantPermissions = true;
    QFile apk(ProgramDir + SyncAppDir + BracketFileName(QStringLiteral("reader.apk")));
    ASSERT_TRUE(apk.open(QIODevice::WriteOnly));
    apk.close();

    const auto device = [](int position) {
        auto info = std::make_shared<TDeviceInfo>();
        info->Position = position;
        info->Serial = QStringLiteral("s%1").arg(position);
        return info;
    };
    TInventory unread;
    unread.Reason = QStringLiteral("error: device offline");
    const TJobPlan plan = MakeProfilePlan(profile,
                                          {{device(1), Holding({{Reader, 2}}, {})},
                                           {device(2), unread},
                                           {device(3), Holding({}, {})}},
                                          {ProgramDir, SyncName, 0});
    EXPECT_TRUE(plan.Failures.isEmpty());
    ASSERT_EQ(plan.Tablets.size(), 2);
    EXPECT_EQ(plan.TaskCount(), 2);
    EXPECT_EQ(plan.Tablets.at(0).Device->Position, 2);
    ASSERT_EQ(plan.Tablets.at(0).Steps.size(), 1);
    TTurnScheduler turns;
    const TDeviceInfoPtr record = plan.Tablets.at(0).Device;
    bool started = false;
    const std::optional<TStepResult> result =
        plan.Tablets.at(0).Steps.at(0).Run({record, turns, {}, [&] { started = true; }});
    ASSERT_TRUE(result);
    EXPECT_TRUE(started);
    EXPECT_FALSE(result->Ok);
    EXPECT_TRUE(result->Reason.contains(unread.Reason)) << qPrintable(result->Reason);
    const QString install = plan.Tablets.at(1).Steps.at(0).Name;
    EXPECT_TRUE(install.startsWith(PositionPrefix(3))) << qPrintable(install);
    EXPECT_TRUE(install.contains(TTavLanguage::Current()->PROFILE_REASON_MISSING()));

    // An app or entry the library lacks fails once for the job, not once per tablet.
    profile.Apps.append({QStringLiteral("gone.apk"), Quiz, 1});
    profile.Files = {QStringLiteral("gone.txt")};
    const TJobPlan lacking = MakeProfilePlan(profile, {{device(1), Holding({{Reader, 2}}, {})}},
                                             {ProgramDir, SyncName, 0});
    EXPECT_EQ(lacking.Failures.size(), 2);
    EXPECT_TRUE(lacking.Tablets.isEmpty());
}

// Four tablets in four states converge with exactly the steps they lack, as the tablets'
// command logs show; a second apply finds nothing to do and runs nothing; -g goes only to
// the tablets of Android 6 and later.
TEST(ProfilePlanSim, FourTabletsConvergeAndASecondApplyRunsNothing) {
    TJobsSimTest t;
    TSimTabletProfile pie;
    pie.Release = QStringLiteral("9");
    pie.Sdk = QStringLiteral("28");
    pie.Df = TSimDfStyle::Toybox;
    TSimTabletProfile lollipop; // below Android 6: pm refuses -g
    lollipop.Release = QStringLiteral("5.1.1");
    lollipop.Sdk = QStringLiteral("22");
    std::vector<TSimTabletProfile> profiles = {pie, lollipop, pie, pie};
    profiles[1].Packages = {Reader, Quiz};
    profiles[1].VersionCodes = {{Reader, 1}};
    profiles[2].Packages = {Reader, Quiz, Game};
    profiles[2].VersionCodes = {{Reader, 2}};
    profiles[3].Packages = {Reader, Quiz};
    profiles[3].VersionCodes = {{Reader, 3}};
    ASSERT_TRUE(t.Start(profiles)) << qPrintable(t.Sim.ErrorText());

    const TProfile profile = SchoolProfile();
    for (const TProfileApp &app : profile.Apps) {
        // The library's APKs have the profile's codes.
        const QString built = BuildTestApk(t.Sim.TempDir(), app.Package, app.Package,
                                           QStringLiteral("1.0"), {}, int(app.MinVersionCode));
        ASSERT_FALSE(built.isEmpty());
        ASSERT_TRUE(QFile::copy(built, ProgramDir + SyncAppDir + BracketFileName(app.ApkName)));
    }
    ASSERT_FALSE(t.AddLibraryFile(QStringLiteral("rules.pdf"), QByteArray(700, 'r')).isEmpty());
    ASSERT_FALSE(t.AddLibraryFile(QStringLiteral("maps/a.pdf"), "aaa").isEmpty());
    ASSERT_FALSE(t.AddLibraryFile(QStringLiteral("maps/.index"), "i").isEmpty());
    ASSERT_FALSE(t.AddLibraryFile(QStringLiteral("maps/deep/b.pdf"), "bbbb").isEmpty());
    // Tablets 1 to 3 hold the files; tablet 3 lacks one of the folder's.
    for (int i = 1; i < 4; ++i) {
        const QString sync = t.Sim.SdcardDir(i) + SyncName + u'/';
        QDir().mkpath(sync);
        const QString from = t.LibraryFileDir();
        ASSERT_TRUE(
            QFile::copy(from + QStringLiteral("rules.pdf"), sync + QStringLiteral("rules.pdf")));
        for (const char *file : {"maps/a.pdf", "maps/.index", "maps/deep/b.pdf"}) {
            if (i == 3 && QLatin1String(file) == QLatin1String("maps/deep/b.pdf"))
                continue;
            QDir().mkpath(QFileInfo(sync + QLatin1String(file)).absolutePath());
            ASSERT_TRUE(QFile::copy(from + QLatin1String(file), sync + QLatin1String(file)));
        }
    }

    const TDeviceList devices = t.Devices();
    const auto read = [&] {
        QList<TProfileTablet> tablets;
        for (const TDeviceInfoPtr &device : devices)
            tablets.append({device, ReadInventory(device->Address(), SyncName)});
        return tablets;
    };
    for (int i = 0; i < 4; ++i)
        t.Sim.Tablet(i).ClearShellLog();
    const QList<TProfileTablet> before = read();
    for (const TProfileTablet &tablet : before)
        ASSERT_TRUE(tablet.Inventory.Read) << qPrintable(tablet.Inventory.Reason);
    const TJobPlan plan = MakeProfilePlan(profile, before, {ProgramDir, SyncName, 0});
    ASSERT_TRUE(plan.Failures.isEmpty());
    ASSERT_EQ(plan.Tablets.size(), 4);
    const QList<int> steps = {5, 1, 1, 1}; // installs, sync folder, two pushes; one each
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(plan.Tablets.at(i).Steps.size(), steps.at(i)) << i;
    EXPECT_TRUE(plan.Tablets.at(1).Steps.at(0).Name.contains(
        TTavLanguage::Format(TTavLanguage::Current()->PROFILE_REASON_OUTDATED(),
                             {QStringLiteral("1"), QStringLiteral("2")})));
    EXPECT_TRUE(plan.Tablets.at(3).Steps.at(0).Name.contains(QStringLiteral("maps/deep/b.pdf")));

    QStringList inventoryLog[4];
    for (int i = 0; i < 4; ++i) {
        inventoryLog[i] = t.Sim.Tablet(i).ShellLog();
        t.Sim.Tablet(i).ClearShellLog();
    }
    t.Jobs.Start(plan, t.Log, t.Turns);
    ASSERT_TRUE(t.Jobs.Wait(std::chrono::seconds(120)));
    const QList<TTaskInfo> tasks = t.Tasks();
    ASSERT_EQ(tasks.size(), 8);
    for (const TTaskInfo &task : tasks)
        EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskName + u' ' + task.TaskReason);

    const QStringList empty = t.Sim.Tablet(0).ShellLog();
    EXPECT_EQ(Count(empty, QStringLiteral("pm 'install' '-r' '-g'")), 2)
        << qPrintable(empty.join(u'\n'));
    EXPECT_EQ(Count(empty, QStringLiteral("mkdir")), 1);
    const QStringList outdated = t.Sim.Tablet(1).ShellLog();
    EXPECT_EQ(Count(outdated, QStringLiteral("pm 'install'")), 1)
        << qPrintable(outdated.join(u'\n'));
    EXPECT_EQ(Count(outdated, QStringLiteral("'-g'")), 0);
    const QStringList extra = t.Sim.Tablet(2).ShellLog();
    EXPECT_EQ(extra, QStringList{QStringLiteral("pm 'uninstall' '%1'").arg(Game)});
    EXPECT_EQ(Count(t.Sim.Tablet(3).ShellLog(), QStringLiteral("pm ")), 0);
    EXPECT_TRUE(QFile::exists(t.Sim.SdcardDir(3) + SyncName + QStringLiteral("/maps/deep/b.pdf")));
    EXPECT_TRUE(QFile::exists(t.Sim.SdcardDir(0) + SyncName + QStringLiteral("/maps/.index")));

    // Second apply: every tablet matches, the plan is empty and nothing but the read runs.
    for (int i = 0; i < 4; ++i)
        t.Sim.Tablet(i).ClearShellLog();
    t.Sim.Cart().ResetMaxConcurrentTransfers();
    const QList<TProfileTablet> after = read();
    const QList<TWantedEntry> wanted = WantedEntries(ProgramDir, profile.Files);
    for (const TProfileTablet &tablet : after)
        EXPECT_EQ(ProfileGaps(profile, wanted, tablet.Inventory), QList<TProfileGap>());
    const TJobPlan again = MakeProfilePlan(profile, after, {ProgramDir, SyncName, 0});
    EXPECT_EQ(again.TaskCount(), 0);
    t.Jobs.Start(again, t.Log, t.Turns);
    ASSERT_TRUE(t.Jobs.Wait(std::chrono::seconds(30)));
    EXPECT_EQ(t.Sim.Cart().MaxConcurrentTransfers(), 0);
    for (int i = 0; i < 4; ++i) {
        const QStringList log = t.Sim.Tablet(i).ShellLog();
        EXPECT_EQ(log.size(), i == 1 ? 2 : 1) << qPrintable(log.join(u'\n'));
        EXPECT_EQ(Count(log, QStringLiteral("pm 'install'")) +
                      Count(log, QStringLiteral("uninstall")),
                  0);
    }
}

#include "JobsTestSupport.h"

#include "common/Global.h"
#include "common/TavLanguage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class JobsConcurrencyTest : public ::testing::Test, public TJobsSimTest {};

// Children of this process running the program's own adb: the clients its commands started.
QList<int> OurAdbClients() {
    const QString adb = QFileInfo(ProgramDir + QStringLiteral("tools/adb")).canonicalFilePath();
    QList<int> found;
    for (const int pid : ChildProcesses(getpid()).keys())
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == adb)
            found.append(pid);
    return found;
}

TEST_F(JobsConcurrencyTest, TerminateEndsAHangingInstallAndLeavesNoAdbClientBehind) {
    ASSERT_TRUE(Start(1)) << qPrintable(Sim.ErrorText());
    const QString apk = AddLibraryApk(QStringLiteral("slow.apk"), QStringLiteral("com.ex.slow"));
    ASSERT_FALSE(apk.isEmpty());
    // The tablet's package manager takes the APK and never answers.
    Sim.Tablet(0).SetInstallHang(true);

    const TDeviceList devices = Devices();
    const quint64 job = StartJob({TJobKind::Install, {apk}}, devices);
    ASSERT_TRUE(WaitFor([&] { return Tasks().size() == 1; }, 30s));
    ASSERT_TRUE(WaitFor([] { return !OurAdbClients().isEmpty(); }, 30s));
    ASSERT_TRUE(WaitFor(
        [&] { return !Sim.Tablet(0).ShellLog().filter(QStringLiteral("pm 'install'")).isEmpty(); },
        30s));
    // The APK has arrived: the package manager works without a turn.
    EXPECT_EQ(Turns->Running(), 0);

    Jobs.Stop(job);
    ASSERT_TRUE(Jobs.Wait(30s));
    EXPECT_TRUE(WaitFor([] { return OurAdbClients().isEmpty(); }, 10s)) << OurAdbClients().size();
    // The server closed the tablet's stream when its client went.
    EXPECT_TRUE(WaitFor([&] { return Sim.Tablet(0).StreamCount() == 0; }, 10s));

    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_TRUE(tasks[0].Finished());
    EXPECT_FALSE(tasks[0].Succeeded);
    EXPECT_EQ(tasks[0].TaskReason, TTavLanguage::Current()->SYSTEM_TASK_REASON_STOPPED());
    EXPECT_FALSE(devices[0]->InJob);
    EXPECT_EQ(TempFilesOn(0), QStringList());
    // The adb server lives on: the tablet still answers.
    Sim.Tablet(0).SetInstallHang(false);
    EXPECT_FALSE(
        Sim.AdbOn(0, {QStringLiteral("shell"), QStringLiteral("echo"), QStringLiteral("up")})
            .isEmpty());
}

// The thread count limits the pushes; the package managers run beside them without a turn.
TEST_F(JobsConcurrencyTest, ThreadCountLimitsTransfersNotThePackageManagers) {
    ASSERT_TRUE(Start(6)) << qPrintable(Sim.ErrorText());
    const QString alpha =
        AddLibraryApk(QStringLiteral("alpha.apk"), QStringLiteral("com.ex.alpha"));
    const QString beta = AddLibraryApk(QStringLiteral("beta.apk"), QStringLiteral("com.ex.beta"));
    ASSERT_FALSE(beta.isEmpty());
    // Every package manager takes its APK and holds on to it until let go.
    for (int t = 0; t < 6; ++t)
        Sim.Tablet(t).SetInstallHang(true);
    Sim.Cart().ResetMaxConcurrentInstalls();
    Turns->ResetMostRunning();

    StartJob({TJobKind::Install, {alpha, beta}}, Devices(), 2);
    // All six tablets got their first APK through two turns and are installing at once.
    ASSERT_TRUE(WaitFor([&] { return Sim.Cart().MaxConcurrentInstalls() == 6; }, 60s))
        << Sim.Cart().MaxConcurrentInstalls();
    EXPECT_EQ(Turns->Running(), 0);
    for (int t = 0; t < 6; ++t)
        Sim.Tablet(t).SetInstallHang(false);
    ASSERT_TRUE(Jobs.Wait(120s));

    EXPECT_LE(Turns->MostRunning().Overall, 2);
    EXPECT_GE(Turns->MostRunning().Overall, 1);
    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 12);
    for (const TTaskInfo &task : tasks)
        EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskName + task.TaskReason);
    for (int t = 0; t < 6; ++t) {
        EXPECT_EQ(Sim.Tablet(t).InstalledPackages().size(), 2) << t;
        EXPECT_EQ(TempFilesOn(t), QStringList()) << t;
    }
    EXPECT_EQ(Turns->Running(), 0);
}

// Three tablets on each of three root ports at a thread count of 1: every port has the two
// streams that fill it, and no port more.
TEST_F(JobsConcurrencyTest, EveryRootPortGetsTheTurnsThatFillItAtAThreadCountOfOne) {
    Usb.TabletsPerRootPort = 3;
    ASSERT_TRUE(Start(9)) << qPrintable(Sim.ErrorText());
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("part%1.bin").arg(i);
        ASSERT_FALSE(AddLibraryFile(name, TestBytes(100 * 1024, i)).isEmpty());
        names.append(name);
    }
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("docs/a.bin"), TestBytes(100 * 1024, 9)).isEmpty());
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("docs/b/c.bin"), TestBytes(50, 8)).isEmpty());
    names.append(QStringLiteral("docs"));
    // A tenth of a second or so per transfer, so that the other tablets queue meanwhile.
    for (int t = 0; t < 9; ++t)
        Sim.Tablet(t).SetRateLimit(1024 * 1024);
    Turns->ResetMostRunning();

    const TDeviceList devices = Devices();
    ASSERT_EQ(devices[2]->RootPortKey, QStringLiteral("1-1"));
    ASSERT_EQ(devices[3]->RootPortKey, QStringLiteral("1-2"));
    ASSERT_EQ(devices[8]->RootPortKey, QStringLiteral("1-3"));
    ASSERT_TRUE(RunJob({TJobKind::Send, names}, devices, 1));

    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 9 * 5);
    for (const TTaskInfo &task : tasks)
        EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskName + task.TaskReason);
    const TTurnFigures most = Turns->MostRunning();
    EXPECT_LE(most.Overall, 3 * TurnsThatFillAPort);
    for (const char *port : {"1-1", "1-2", "1-3"})
        EXPECT_EQ(most.ByRootPort.at(QString::fromLatin1(port)), TurnsThatFillAPort) << port;
    EXPECT_LE(most.WhileOthersUnfilled, TurnsThatFillAPort);
}

// What a tablet does itself takes no turn: two tablets whose package managers hang and two
// whose shell hangs in the sync folder's mkdir, all behind one root port at a thread count of
// 1, leave the port's turns to a fifth tablet, whose install and send go through.
TEST_F(JobsConcurrencyTest, ATabletsOwnSlowWorkHoldsNoTurnOfAnother) {
    ASSERT_TRUE(Start(5)) << qPrintable(Sim.ErrorText());
    const QString apk = AddLibraryApk(QStringLiteral("alpha.apk"), QStringLiteral("com.ex.alpha"));
    ASSERT_FALSE(apk.isEmpty());
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("f.bin"), TestBytes(100 * 1024, 3)).isEmpty());
    const TJobChoice install{TJobKind::Install, {apk}};
    const TJobChoice send{TJobKind::Send, {QStringLiteral("f.bin")}};
    for (int t : {0, 1})
        Sim.Tablet(t).SetInstallHang(true);
    for (int t : {2, 3})
        Sim.Tablet(t).SetCommandDelay(std::chrono::hours(1));

    StartJob(install, Devices({0, 1}), 1);
    StartJob(send, Devices({2, 3}), 1);
    const auto executing = [&](int position) {
        const QList<TTaskInfo> own = TasksOf(Tasks(), position);
        return !own.isEmpty() && own[0].State == TTaskState::Execute;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            for (int t : {0, 1})
                if (Sim.Tablet(t).ShellLog().filter(QStringLiteral("pm 'install'")).isEmpty())
                    return false;
            return executing(3) && executing(4);
        },
        60s));
    EXPECT_EQ(Turns->Running(), 0);

    std::atomic<int> done{0};
    StartJob(install, Devices({4}), 1, [&] { ++done; });
    StartJob(send, Devices({4}), 1, [&] { ++done; });
    ASSERT_TRUE(WaitFor([&] { return done == 2; }, 60s));
    for (const TTaskInfo &task : TasksOf(Tasks(), 5))
        EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskName + task.TaskReason);
    EXPECT_EQ(Sim.Tablet(4).InstalledPackages(), QStringList{QStringLiteral("com.ex.alpha")});
    for (int position = 1; position <= 4; ++position)
        EXPECT_FALSE(TasksOf(Tasks(), position)[0].Finished()) << position;

    Jobs.StopAll();
    ASSERT_TRUE(Jobs.Wait(30s));
    for (int t : {0, 1})
        Sim.Tablet(t).SetInstallHang(false);
}

TEST_F(JobsConcurrencyTest, ThreeJobsAtOnceOnTheSameTablets) {
    TSimTabletProfile profile;
    profile.Packages = {QStringLiteral("com.ex.old")};
    ASSERT_TRUE(Start({profile, profile, profile})) << qPrintable(Sim.ErrorText());
    const QString alpha =
        AddLibraryApk(QStringLiteral("alpha.apk"), QStringLiteral("com.ex.alpha"));
    const QString beta = AddLibraryApk(QStringLiteral("beta.apk"), QStringLiteral("com.ex.beta"));
    ASSERT_FALSE(beta.isEmpty());
    const QByteArray bytes = TestBytes(200 * 1024, 7);
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("f.bin"), bytes).isEmpty());
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("dir/g.bin"), bytes).isEmpty());

    StartJob({TJobKind::Install, {alpha, beta}}, Devices());
    StartJob({TJobKind::Send, {QStringLiteral("f.bin"), QStringLiteral("dir")}}, Devices());
    StartJob({TJobKind::Uninstall, {QStringLiteral("com.ex.old")}}, Devices());
    ASSERT_TRUE(Jobs.Wait(120s));

    // Install 2 x 3, push (sync folder, file, folder) x 3, uninstall 1 x 3.
    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 6 + 9 + 3);
    for (const TTaskInfo &task : tasks) {
        EXPECT_TRUE(task.Finished());
        EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskName + task.TaskReason);
    }
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(Sim.Tablet(t).InstalledPackages(),
                  (QStringList{QStringLiteral("com.ex.alpha"), QStringLiteral("com.ex.beta")}));
        const QString sync = Sim.SdcardDir(t) + SyncName + QLatin1Char('/');
        QFile f(sync + QStringLiteral("f.bin"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), bytes);
        EXPECT_TRUE(QFile::exists(sync + QStringLiteral("dir/g.bin")));
    }
}

TEST_F(JobsConcurrencyTest, ClosingEndsEachWorkersCurrentInstallAndStartsNoFurtherOne) {
    ASSERT_TRUE(Start(3)) << qPrintable(Sim.ErrorText());
    QStringList names;
    for (const char *name : {"one", "two", "three"})
        names.append(AddLibraryApk(QString::fromLatin1(name) + QStringLiteral(".apk"),
                                   QStringLiteral("com.ex.") + QString::fromLatin1(name)));
    for (int t = 0; t < 3; ++t)
        Sim.Tablet(t).SetCommandDelay(300ms);

    const TDeviceList devices = Devices();
    StartJob({TJobKind::Install, names}, devices);
    // Every task is there from the start, waiting; every worker is inside its first install.
    const auto running = [&] {
        int n = 0;
        for (const TTaskInfo &task : Tasks())
            n += task.State == TTaskState::Execute;
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return running() == 3; }));
    EXPECT_EQ(Tasks().size(), 9);
    ASSERT_TRUE(Jobs.Close(120s));
    EXPECT_EQ(Jobs.Running(), 0);

    // The install each was in was ended; it and the two it never started failed as stopped,
    // none is left waiting, and no second APK reached a tablet.
    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 9);
    for (int t = 0; t < 3; ++t) {
        const QList<TTaskInfo> own = TasksOf(tasks, t + 1);
        ASSERT_EQ(own.size(), 3) << t;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(own[i].TaskFile, names[i]);
            EXPECT_TRUE(own[i].Finished());
            EXPECT_FALSE(own[i].Succeeded);
            EXPECT_EQ(own[i].TaskReason, TTavLanguage::Current()->SYSTEM_TASK_REASON_STOPPED());
        }
        EXPECT_TRUE(Sim.Tablet(t).InstalledPackages().isEmpty());
        EXPECT_FALSE(devices[t]->InJob);
    }
}

// Every job has a worker per tablet: a tablet whose package manager does not answer holds up
// only its own uninstall.
TEST_F(JobsConcurrencyTest, AHungTabletDelaysOnlyItselfInAnUninstall) {
    TSimTabletProfile profile;
    profile.Packages = {QStringLiteral("com.ex.a"), QStringLiteral("com.ex.b")};
    ASSERT_TRUE(Start({profile, profile, profile})) << qPrintable(Sim.ErrorText());
    Sim.Tablet(0).SetInstallHang(true);

    StartJob({TJobKind::Uninstall, {QStringLiteral("com.ex.a"), QStringLiteral("com.ex.b")}},
             Devices());
    const auto finishedOf = [&](int position) {
        int n = 0;
        for (const TTaskInfo &task : TasksOf(Tasks(), position))
            n += task.Finished();
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return finishedOf(2) == 2 && finishedOf(3) == 2; }, 60s));
    const QList<TTaskInfo> hung = TasksOf(Tasks(), 1);
    ASSERT_EQ(hung.size(), 2);
    EXPECT_EQ(hung[0].State, TTaskState::Execute);
    EXPECT_EQ(hung[1].State, TTaskState::Waiting);
    for (int t : {1, 2})
        EXPECT_TRUE(Sim.Tablet(t).InstalledPackages().isEmpty()) << t;
    EXPECT_EQ(Jobs.Running(), 1);

    Sim.Tablet(0).SetInstallHang(false);
    ASSERT_TRUE(Jobs.Wait(60s));
    for (const TTaskInfo &task : Tasks())
        EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskName + task.TaskReason);
    EXPECT_TRUE(Sim.Tablet(0).InstalledPackages().isEmpty());
}

// Recycle and shut down, one adb run per tablet each: a tablet whose shell does not answer
// holds up only its own task, until the job is stopped.
TEST_F(JobsConcurrencyTest, AHungTabletDelaysOnlyItselfInARecycleAndAShutdown) {
    ASSERT_TRUE(Start(3)) << qPrintable(Sim.ErrorText());
    Sim.Tablet(0).SetCommandDelay(std::chrono::hours(1));
    for (const TJobKind kind : {TJobKind::Recycle, TJobKind::Shutdown}) {
        SCOPED_TRACE(int(kind));
        Log->RemoveFinished();
        StartJob({kind, {}}, Devices());
        const auto finished = [&](int position) {
            const QList<TTaskInfo> own = TasksOf(Tasks(), position);
            return own.size() == 1 && own[0].Finished();
        };
        ASSERT_TRUE(WaitFor([&] { return finished(2) && finished(3); }, 60s));
        for (int position : {2, 3})
            EXPECT_TRUE(TasksOf(Tasks(), position)[0].Succeeded) << position;
        const QList<TTaskInfo> hung = TasksOf(Tasks(), 1);
        ASSERT_EQ(hung.size(), 1);
        EXPECT_EQ(hung[0].State, TTaskState::Execute);
        EXPECT_EQ(Jobs.Running(), 1);

        Jobs.StopAll();
        ASSERT_TRUE(Jobs.Wait(30s));
        EXPECT_EQ(TasksOf(Tasks(), 1)[0].TaskReason,
                  TTavLanguage::Current()->SYSTEM_TASK_REASON_STOPPED());
    }
    for (int t : {1, 2})
        EXPECT_FALSE(Sim.Tablet(t).IsPowered()) << t;
}

// Two carts' jobs in one process: each executor records into its own log, takes turns from
// its own scheduler, and stopping one leaves the other running.
TEST_F(JobsConcurrencyTest, TwoExecutorsWithTheirOwnLogsAreIndependent) {
    ASSERT_TRUE(Start(2)) << qPrintable(Sim.ErrorText());
    const QString apk = AddLibraryApk(QStringLiteral("alpha.apk"), QStringLiteral("com.ex.alpha"));
    ASSERT_FALSE(apk.isEmpty());
    Sim.Tablet(0).SetInstallHang(true);

    auto otherLog = std::make_shared<TTaskLog>();
    auto otherTurns = std::make_shared<TTurnScheduler>();
    std::atomic<int> otherChanges{0};
    QObject::connect(
        otherLog.get(), &TTaskLog::Changed, otherLog.get(), [&] { ++otherChanges; },
        Qt::DirectConnection);
    TJobExecutor other;

    StartJob({TJobKind::Install, {apk}}, Devices({0}));
    ASSERT_TRUE(WaitFor(
        [&] { return !Sim.Tablet(0).ShellLog().filter(QStringLiteral("pm 'install'")).isEmpty(); },
        30s));
    other.Start(Plan({TJobKind::Install, {apk}}, Devices({1}), 1), otherLog, otherTurns);
    ASSERT_TRUE(other.Wait(60s));
    EXPECT_EQ(Jobs.Running(), 1); // the hung install goes on

    const QList<TTaskInfo> mine = Tasks();
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine[0].Serial, Sim.Serial(0));
    EXPECT_FALSE(mine[0].Finished());
    const QList<TTaskInfo> theirs = otherLog->Copy();
    ASSERT_EQ(theirs.size(), 1);
    EXPECT_EQ(theirs[0].Serial, Sim.Serial(1));
    EXPECT_TRUE(theirs[0].Succeeded) << qPrintable(theirs[0].TaskReason);
    // Made waiting, started, finished.
    EXPECT_EQ(otherChanges, 3);
    EXPECT_EQ(otherTurns->MostRunning().Overall, 1);

    // Stopping the other executor's jobs does not reach this one's.
    other.StopAll();
    EXPECT_EQ(Jobs.Running(), 1);
    Jobs.StopAll();
    ASSERT_TRUE(Jobs.Wait(30s));
    EXPECT_EQ(Tasks()[0].TaskReason, TTavLanguage::Current()->SYSTEM_TASK_REASON_STOPPED());
    EXPECT_EQ(otherLog->Copy().size(), 1);
}

} // namespace

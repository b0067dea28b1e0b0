/*
 * Runs install, send, uninstall, recycle and shutdown jobs against simulated tablets and compares
 * the logged tasks with what is then on the tablets. A test starts the simulation, fills the
 * library or the tablets, runs a job to its end and reads the task list, which keeps growing over
 * the jobs of one test. Tasks for names the library lacks come first in a job, then the tablets'
 * tasks, grouped by tablet and in the chosen order. Tests that disturb a job start it without
 * waiting, poll the tasks until it has reached the wanted point, act, and then wait for its end.
 * Tablets count from 0 in the simulation and from 1 in task prefixes, names and TasksOf.
 */
#include "JobsTestSupport.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <mutex>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Gives an empty array for a file that can't be opened, the same as for an empty file, so a
// comparison with it proves something just where the expected content isn't empty.
QByteArray ReadAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts the calls of a job's onDone.
struct TDoneProbe {
    // Held for the increment and for the test's read of calls, so the two can't race when onDone
    // runs on another thread.
    std::mutex lock;
    int calls = 0;
    // The returned function keeps a bare pointer to this probe, so the probe has to outlive the
    // last call of it.
    std::function<void()> Handler() {
        return [this] {
            std::lock_guard guard(lock);
            ++calls;
        };
    }
};

// A function and not a stored value: the language is looked up at each use, so expected texts come
// from the one current at that moment and nothing is fetched during static initialisation.
const auto language = [] { return TTavLanguage::Current(); };

// Joins gtest's fixture with the shared job helpers. gtest builds a new object for each test, so
// members such as the task log don't carry over from one test to the next.
class JobsSimTest : public ::testing::Test, public TJobsSimTest {};

TEST_F(JobsSimTest, InstallsEveryApkOnEveryTablet) {
    ASSERT_TRUE(Start(3)) << qPrintable(Sim.ErrorText());
    // A blank in the name: the library keeps it as "[my app].apk".
    const QString alpha =
        AddLibraryApk(QStringLiteral("alpha.apk"), QStringLiteral("com.ex.alpha"));
    const QString mine = AddLibraryApk(QStringLiteral("my app.apk"), QStringLiteral("com.ex.mine"));
    ASSERT_FALSE(alpha.isEmpty());
    ASSERT_FALSE(mine.isEmpty());

    // Kept for after the job: InJob is read through these same device pointers to see that the job
    // let go of the tablets.
    const TDeviceList devices = Devices();
    TDoneProbe done;
    StartJob({TJobKind::Install, {alpha, mine}}, devices, 0, done.Handler());
    ASSERT_TRUE(Jobs.Wait(120s));

    // Read after the wait, when the tasks have reached their final state: 3 tablets times 2 APKs
    // gives 6.
    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 6);
    for (int t = 0; t < 3; ++t) {
        const QList<TTaskInfo> own = TasksOf(tasks, t + 1);
        // A fatal check, because the lines below index own[0] and own[1] and would run past the
        // end of a shorter list.
        ASSERT_EQ(own.size(), 2) << t;
        const QString name = QStringLiteral("Tab %1").arg(t + 1);
        EXPECT_EQ(own[0].TaskFile, alpha);
        // For t = 0 this is "[1] " followed by the install text with alpha and "Tab 1" filled in.
        EXPECT_EQ(own[0].TaskName,
                  QStringLiteral("[%1] ").arg(t + 1) +
                      TTavLanguage::Format(language()->SYSTEM_PROMPT_INSTALL_APP_TO_DEVICE(),
                                           {alpha, name}));
        EXPECT_EQ(own[1].TaskFile, mine);
        for (const TTaskInfo &task : own) {
            EXPECT_TRUE(task.Finished());
            EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskName + task.TaskReason);
            EXPECT_EQ(task.TaskResult, TaskTexts().TaskResultSucceededText);
        }
        // Comparing whole lists also catches a package too many or one installed twice.
        EXPECT_EQ(Sim.Tablet(t).InstalledPackages(),
                  (QStringList{QStringLiteral("com.ex.alpha"), QStringLiteral("com.ex.mine")}));
        EXPECT_FALSE(devices[t]->InJob);
        // The copies pushed for the install have to be gone from the tablet once the job is over.
        EXPECT_EQ(TempFilesOn(t), QStringList()) << t;
    }
    // The tablet sees what adb's own install sends it: pm on a pushed copy, then rm of it.
    const QStringList log = Sim.Tablet(0).ShellLog();
    // Anchored at both ends, so an extra or missing option fails the match too. Group 1 captures
    // the path of the pushed copy, which the check of the following rm needs.
    const QRegularExpression pm(
        QStringLiteral("^pm 'install' '-r' '(/data/local/tmp/slatehub-[0-9a-f]{32}\\.apk)'$"));
    const QStringList installs = log.filter(pm);
    ASSERT_EQ(installs.size(), 2) << qPrintable(log.join(u'\n'));
    for (const QString &install : installs) {
        const QString pushed = pm.match(install).captured(1);
        // Looks at the command logged directly after this install. value() gives an empty string
        // past the end of the log, so a missing rm fails the comparison instead of indexing out of
        // range.
        EXPECT_EQ(log.value(log.indexOf(install) + 1),
                  QStringLiteral("rm '%1' </dev/null").arg(pushed));
    }
    // Each install has a temporary name of its own, so one APK's copy can't take the place of
    // another's. It also makes the indexOf above find the right entry, as the two command lines
    // differ.
    EXPECT_NE(pm.match(installs[0]).captured(1), pm.match(installs[1]).captured(1));
    std::lock_guard guard(done.lock);
    // Once for the whole job, not once per tablet (3) or per task (6).
    EXPECT_EQ(done.calls, 1);
}

// Mixes two present and two missing APKs, and lets one install fail, to see that neither kind of
// failure holds up the other work.
TEST_F(JobsSimTest, InstallReportsMissingApksOnceAndInstallFailuresWithTheirReason) {
    ASSERT_TRUE(Start(2)) << qPrintable(Sim.ErrorText());
    const QString alpha =
        AddLibraryApk(QStringLiteral("alpha.apk"), QStringLiteral("com.ex.alpha"));
    const QString beta = AddLibraryApk(QStringLiteral("beta.apk"), QStringLiteral("com.ex.beta"));
    ASSERT_FALSE(beta.isEmpty());
    // Hits just one install on the second tablet. APKs go in the chosen order, so that is alpha,
    // and beta after it goes through.
    Sim.Tablet(1).FailNextInstall(QStringLiteral("INSTALL_FAILED_INSUFFICIENT_STORAGE"));

    const QStringList names{alpha, QStringLiteral("gone.apk"), beta, QStringLiteral("lost.apk")};
    ASSERT_TRUE(RunJob({TJobKind::Install, names}, Devices()));

    const QList<TTaskInfo> tasks = Tasks();
    // Two missing names give one task each, and two present APKs on two tablets give four.
    ASSERT_EQ(tasks.size(), 2 + 2 * 2);
    // One check task per missing APK, made from the last chosen to the first.
    EXPECT_EQ(tasks[0].TaskFile, QStringLiteral("lost.apk"));
    EXPECT_EQ(tasks[1].TaskFile, QStringLiteral("gone.apk"));
    EXPECT_EQ(tasks[1].TaskName, TTavLanguage::Format(language()->SYSTEM_PROMPT_DETECT_APK_EXISTS(),
                                                      {QStringLiteral("gone.apk")}));
    EXPECT_FALSE(tasks[0].Succeeded);
    EXPECT_FALSE(tasks[1].Succeeded);
    EXPECT_TRUE(tasks[1].Finished());

    const QList<TTaskInfo> first = TasksOf(tasks, 1);
    // The tasks for missing APKs belong to no tablet, so just alpha and beta are counted here.
    ASSERT_EQ(first.size(), 2);
    EXPECT_TRUE(first[0].Succeeded);
    EXPECT_TRUE(first[1].Succeeded);

    const QList<TTaskInfo> second = TasksOf(tasks, 2);
    ASSERT_EQ(second.size(), 2);
    EXPECT_EQ(second[0].TaskFile, alpha);
    EXPECT_FALSE(second[0].Succeeded);
    EXPECT_TRUE(
        second[0].TaskReason.contains(QStringLiteral("INSTALL_FAILED_INSUFFICIENT_STORAGE")))
        << qPrintable(second[0].TaskReason);
    EXPECT_EQ(second[0].TaskResult, TaskTexts().TaskResultFailedText);
    // The worker went on with the next APK.
    EXPECT_TRUE(second[1].Succeeded);
    EXPECT_EQ(Sim.Tablet(1).InstalledPackages(), QStringList{QStringLiteral("com.ex.beta")});
    // The pushed copy is removed after a failed install as well, not just after a good one.
    EXPECT_EQ(TempFilesOn(1), QStringList());
}

// With no APK left to install there is no task for a tablet, just one per missing name. The
// tablets were still taken for the job, so InJob has to be cleared without any tablet work having
// run.
TEST_F(JobsSimTest, InstallWithEveryApkMissingStillGivesEveryTabletBack) {
    ASSERT_TRUE(Start(2)) << qPrintable(Sim.ErrorText());
    const TDeviceList devices = Devices();
    ASSERT_TRUE(
        RunJob({TJobKind::Install, {QStringLiteral("a.apk"), QStringLiteral("b.apk")}}, devices));
    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_EQ(tasks[0].TaskFile, QStringLiteral("b.apk"));
    EXPECT_EQ(tasks[1].TaskFile, QStringLiteral("a.apk"));
    for (const TDeviceInfoPtr &device : devices)
        EXPECT_FALSE(device->InJob);
}

TEST_F(JobsSimTest, PushesFilesAndFolderTreesByteForByte) {
    ASSERT_TRUE(Start(2)) << qPrintable(Sim.ErrorText());
    // adb's sync protocol carries at most 64 KiB in a data block, so the two larger files need
    // several blocks (300 KiB at least five, 70 KiB two) while 5 bytes fit in one.
    const QByteArray notes = TestBytes(300 * 1024, 1);
    const QByteArray a = TestBytes(70 * 1024, 2);
    const QByteArray b = TestBytes(5, 3);
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("notes.txt"), notes).isEmpty());
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("docs/a.pdf"), a).isEmpty());
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("docs/deep/er/b.bin"), b).isEmpty());
    // Covers two edge cases at once: a file with no content and a name starting with a dot, inside
    // a folder that is pushed as a whole.
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("docs/.nomedia"), QByteArray()).isEmpty());

    const TDeviceList devices = Devices();
    ASSERT_TRUE(
        RunJob({TJobKind::Send, {QStringLiteral("notes.txt"), QStringLiteral("docs")}}, devices));

    const QList<TTaskInfo> tasks = Tasks();
    // Three tasks per tablet: making the sync folder, pushing notes.txt and pushing docs. The
    // folder is one task however many files it holds.
    ASSERT_EQ(tasks.size(), 6);
    for (int t = 0; t < 2; ++t) {
        const QString name = QStringLiteral("Tab %1").arg(t + 1);
        const QString prefix = QStringLiteral("[%1] ").arg(t + 1);
        const QList<TTaskInfo> own = TasksOf(tasks, t + 1);
        ASSERT_EQ(own.size(), 3);
        // The sync folder has to exist before anything is pushed into it, so its task leads the
        // tablet's list.
        EXPECT_EQ(own[0].TaskFile, SyncName);
        EXPECT_EQ(own[0].TaskName,
                  prefix + TTavLanguage::Format(language()->SYSTEM_PROMPT_CREATE_PATH_TO_DEVICE(),
                                                {name}));
        EXPECT_EQ(own[1].TaskName,
                  prefix + TTavLanguage::Format(language()->SYSTEM_PROMPT_PUSH_FILE_TO_DEVICE(),
                                                {QStringLiteral("notes.txt"), name}));
        EXPECT_EQ(own[2].TaskName,
                  prefix + TTavLanguage::Format(language()->SYSTEM_PROMPT_PUSH_PATH_TO_DEVICE(),
                                                {QStringLiteral("docs"), name}));
        for (const TTaskInfo &task : own)
            EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskName + task.TaskReason);

        const QString sync = Sim.SdcardDir(t) + SyncName + QLatin1Char('/');
        EXPECT_EQ(ReadAll(sync + QStringLiteral("notes.txt")), notes);
        EXPECT_EQ(ReadAll(sync + QStringLiteral("docs/a.pdf")), a);
        EXPECT_EQ(ReadAll(sync + QStringLiteral("docs/deep/er/b.bin")), b);
        // Tested for existence, because ReadAll would return the same empty array if the file were
        // absent.
        EXPECT_TRUE(QFile::exists(sync + QStringLiteral("docs/.nomedia")));
        EXPECT_FALSE(devices[t]->InJob);
    }
}

// A folder goes in one push into the sync folder, so pushing it again lands on the same
// place instead of inside itself.
TEST_F(JobsSimTest, AFolderPushedAgainKeepsItsTree) {
    ASSERT_TRUE(Start(1)) << qPrintable(Sim.ErrorText());
    const QByteArray a = TestBytes(1000, 1);
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("docs/a.pdf"), a).isEmpty());
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("docs/deep/b.bin"), TestBytes(10, 2)).isEmpty());

    // The second round finds the sync folder and docs already there. Both rounds log to the same
    // list, each with a folder task and a push task, which makes the 4 tasks expected below.
    for (int round = 0; round < 2; ++round)
        ASSERT_TRUE(RunJob({TJobKind::Send, {QStringLiteral("docs")}}, Devices()));

    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 4);
    for (const TTaskInfo &task : tasks)
        EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskName + task.TaskReason);
    const QString docs = Sim.SdcardDir(0) + SyncName + QStringLiteral("/docs/");
    EXPECT_EQ(ReadAll(docs + QStringLiteral("a.pdf")), a);
    EXPECT_TRUE(QFile::exists(docs + QStringLiteral("deep/b.bin")));
    // adb puts a pushed folder inside the target when the target already exists as a folder. Had
    // docs itself been the target, the second round would have made docs/docs.
    EXPECT_FALSE(QFileInfo::exists(docs + QStringLiteral("docs")));
}

// A folder push fails by adb's own words, and when adb pushed fewer files than the folder
// holds (it leaves out what is no file to it, such as a FIFO).
TEST_F(JobsSimTest, AFolderPushFailsWithAdbsWordsOrItsCount) {
    ASSERT_TRUE(Start(1)) << qPrintable(Sim.ErrorText());
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("docs/a.pdf"), TestBytes(100, 1)).isEmpty());
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("pipes/q.txt"), QByteArray("q")).isEmpty());
    // The FIFO is made in the library itself, next to q.txt, so pipes holds two entries of which
    // adb can push one. encodeName turns the QString into the bytes the file system call expects.
    ASSERT_EQ(mkfifo(QFile::encodeName(LibraryFileDir() + QStringLiteral("pipes/fifo")).constData(),
                     0644),
              0);
    // A file where the tablet would need the folder.
    const QString sync = Sim.SdcardDir(0) + SyncName + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(sync));
    {
        // Opening for writing creates the empty file, and the end of the block closes it before
        // the job starts.
        QFile blocker(sync + QStringLiteral("docs"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    ASSERT_TRUE(
        RunJob({TJobKind::Send, {QStringLiteral("docs"), QStringLiteral("pipes")}}, Devices()));

    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 3);
    // Making the sync folder succeeds although it is already there.
    EXPECT_TRUE(tasks[0].Succeeded);
    EXPECT_EQ(tasks[1].TaskFile, QStringLiteral("docs"));
    EXPECT_FALSE(tasks[1].Succeeded);
    EXPECT_TRUE(tasks[1].TaskReason.startsWith(QStringLiteral("adb: error: failed to copy")))
        << qPrintable(tasks[1].TaskReason);
    EXPECT_EQ(tasks[2].TaskFile, QStringLiteral("pipes"));
    EXPECT_FALSE(tasks[2].Succeeded);
    // One file pushed of two entries: q.txt went over and the FIFO still counts towards the total.
    // The reason is compared by its start, since adb's own output comes after the counts.
    const QString counted =
        TTavLanguage::Format(language()->SYSTEM_TASK_REASON_PUSH_COUNT(),
                             {QStringLiteral("1"), QStringLiteral("2"), QString()});
    EXPECT_TRUE(tasks[2].TaskReason.startsWith(counted)) << qPrintable(tasks[2].TaskReason);
    EXPECT_TRUE(tasks[2].TaskReason.contains(QStringLiteral("skipping special file")))
        << qPrintable(tasks[2].TaskReason);
}

TEST_F(JobsSimTest, PushStopsAtARefusedSyncFolderAndReportsMissingEntries) {
    ASSERT_TRUE(Start(2)) << qPrintable(Sim.ErrorText());
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("notes.txt"), TestBytes(1000, 4)).isEmpty());
    // Made directly as a folder with nothing in it. It is present in the library, so unlike
    // gone.txt it gets a task on each tablet.
    ASSERT_TRUE(QDir().mkpath(LibraryFileDir() + QStringLiteral("empty")));
    // Affects the first tablet alone, so the second shows that a refusal on one doesn't spread.
    Sim.Tablet(0).SetMkdirDenied(true);

    const QStringList names{QStringLiteral("notes.txt"), QStringLiteral("gone.txt"),
                            QStringLiteral("empty")};
    const TDeviceList devices = Devices();
    ASSERT_TRUE(RunJob({TJobKind::Send, names}, devices));

    const QList<TTaskInfo> tasks = Tasks();
    // One task for gone.txt, then three on each of the two tablets: the sync folder, notes.txt and
    // empty.
    ASSERT_EQ(tasks.size(), 1 + 3 + 3);
    EXPECT_EQ(tasks[0].TaskFile, QStringLiteral("gone.txt"));
    EXPECT_EQ(tasks[0].TaskName,
              TTavLanguage::Format(language()->SYSTEM_PROMPT_DETECT_FILE_EXISTS(),
                                   {QStringLiteral("gone.txt")}));
    EXPECT_FALSE(tasks[0].Succeeded);

    // The refusing tablet: its sync-folder task failed with the tablet's words, nothing was
    // pushed to it, and its entries' tasks, made waiting at the start, failed saying why.
    const QList<TTaskInfo> refused = TasksOf(tasks, 1);
    ASSERT_EQ(refused.size(), 3);
    EXPECT_EQ(refused[0].TaskFile, SyncName);
    EXPECT_FALSE(refused[0].Succeeded);
    EXPECT_TRUE(refused[0].TaskReason.contains(QStringLiteral("Permission denied")))
        << qPrintable(refused[0].TaskReason);
    // mid(1) skips the sync folder's own task. The refusal's text is handed on to both entries,
    // even to the empty folder, for which there is nothing to push.
    for (const TTaskInfo &entry : refused.mid(1)) {
        EXPECT_TRUE(entry.Finished());
        EXPECT_FALSE(entry.Succeeded);
        EXPECT_TRUE(entry.TaskReason.contains(QStringLiteral("Permission denied")))
            << qPrintable(entry.TaskReason);
    }
    EXPECT_FALSE(QFile::exists(Sim.SdcardDir(0) + SyncName + QStringLiteral("/notes.txt")));
    EXPECT_FALSE(devices[0]->InJob);

    // The other one: the folder, the file, and the empty folder that needs no push.
    const QList<TTaskInfo> other = TasksOf(tasks, 2);
    ASSERT_EQ(other.size(), 3);
    for (const TTaskInfo &task : other)
        EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskName + task.TaskReason);
    EXPECT_EQ(other[2].TaskFile, QStringLiteral("empty"));
}

// adb's install, finding the tablet gone when it wants to run "pm install" after its push,
// waits for the tablet without end unless it is stopped.
TEST_F(JobsSimTest, TabletGoneBetweenPushAndPackageManagerFailsItsInstall) {
    ASSERT_TRUE(Start(2)) << qPrintable(Sim.ErrorText());
    const QString alpha =
        AddLibraryApk(QStringLiteral("alpha.apk"), QStringLiteral("com.ex.alpha"));
    // Lets the APK's copy arrive and then drops the tablet, so adb meets the missing tablet just
    // at its package manager step.
    Sim.Tablet(0).UnplugAfterNextPush();

    // That the job ends is itself part of the check: an install left waiting for the lost tablet
    // would keep it running.
    ASSERT_TRUE(RunJob({TJobKind::Install, {alpha}}, Devices()));
    const QList<TTaskInfo> gone = TasksOf(Tasks(), 1);
    ASSERT_EQ(gone.size(), 1);
    EXPECT_TRUE(gone[0].Finished());
    EXPECT_FALSE(gone[0].Succeeded);
    const QList<TTaskInfo> other = TasksOf(Tasks(), 2);
    ASSERT_EQ(other.size(), 1);
    EXPECT_TRUE(other[0].Succeeded) << qPrintable(other[0].TaskReason);
}

TEST_F(JobsSimTest, UnpluggedTabletFailsItsRemainingInstallsAndOthersFinish) {
    std::vector<TSimTabletProfile> profiles(3);
    ASSERT_TRUE(Start(profiles)) << qPrintable(Sim.ErrorText());
    QStringList names;
    for (const char *name : {"one", "two", "three"})
        names.append(AddLibraryApk(QString::fromLatin1(name) + QStringLiteral(".apk"),
                                   QStringLiteral("com.ex.") + QString::fromLatin1(name)));
    // Every shell command on the first tablet takes a while, so it is still inside its second
    // install when the cable goes.
    Sim.Tablet(0).SetCommandDelay(400ms);

    StartJob({TJobKind::Install, names}, Devices());
    // Waits for the first install to finish and no longer. The emptiness test has to come first,
    // as own[0] doesn't exist in an empty list.
    ASSERT_TRUE(WaitFor([&] {
        const QList<TTaskInfo> own = TasksOf(Tasks(), 1);
        return !own.isEmpty() && own[0].Finished();
    }));
    Sim.Tablet(0).Unplug();
    ASSERT_TRUE(Jobs.Wait(120s));

    const QList<TTaskInfo> tasks = Tasks();
    const QList<TTaskInfo> gone = TasksOf(tasks, 1);
    ASSERT_EQ(gone.size(), 3);
    EXPECT_TRUE(gone[0].Succeeded);
    // The second install is cut off midway and the third finds no tablet. Both must end as failed
    // tasks and not stay unfinished.
    EXPECT_FALSE(gone[1].Succeeded);
    EXPECT_FALSE(gone[2].Succeeded);
    // These are the numbers used by TasksOf, so they stand for the second and third tablet, which
    // kept their cables.
    for (int t : {2, 3}) {
        const QList<TTaskInfo> own = TasksOf(tasks, t);
        ASSERT_EQ(own.size(), 3);
        for (const TTaskInfo &task : own)
            EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskName + task.TaskReason);
    }
}

TEST_F(JobsSimTest, UnpluggedTabletFailsItsRemainingPushesAndOthersFinish) {
    ASSERT_TRUE(Start(2)) << qPrintable(Sim.ErrorText());
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("part%1.bin").arg(i);
        ASSERT_FALSE(AddLibraryFile(name, TestBytes(512 * 1024, i)).isEmpty());
        names.append(name);
    }
    // Half a second per file on the first tablet.
    Sim.Tablet(0).SetRateLimit(1024 * 1024);

    StartJob({TJobKind::Send, names}, Devices());
    ASSERT_TRUE(WaitFor([&] {
        const QList<TTaskInfo> own = TasksOf(Tasks(), 1);
        // own[0] is the sync folder's task, so own[1] is the first file. The size is tested before
        // indexing.
        return own.size() >= 2 && own[1].Finished();
    }));
    Sim.Tablet(0).Unplug();
    ASSERT_TRUE(Jobs.Wait(120s));

    const QList<TTaskInfo> tasks = Tasks();
    const QList<TTaskInfo> gone = TasksOf(tasks, 1);
    // The sync folder and three files. The first two tasks were done before the unplugging and
    // keep their success.
    ASSERT_EQ(gone.size(), 4);
    EXPECT_TRUE(gone[0].Succeeded);
    EXPECT_TRUE(gone[1].Succeeded);
    // A push adb reports as failed is a failed task.
    EXPECT_FALSE(gone[2].Succeeded);
    EXPECT_FALSE(gone[3].Succeeded);
    // The last file's push comes after the tablet was lost, and its task still has to carry a
    // reason.
    EXPECT_FALSE(gone[3].TaskReason.isEmpty());
    const QList<TTaskInfo> other = TasksOf(tasks, 2);
    ASSERT_EQ(other.size(), 4);
    for (const TTaskInfo &task : other)
        EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskName + task.TaskReason);
}

TEST_F(JobsSimTest, EntryTakenOutOfTheLibraryDuringThePushFails) {
    ASSERT_TRUE(Start(1)) << qPrintable(Sim.ErrorText());
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("big.bin"), TestBytes(512 * 1024, 5)).isEmpty());
    // AddLibraryFile returns a path, which the removal below uses, while the job is given the
    // plain name. AddLibraryApk's result, in contrast, is passed to jobs as the name itself.
    const QString later = AddLibraryFile(QStringLiteral("later.txt"), QByteArray("later"));
    ASSERT_FALSE(later.isEmpty());
    // Half a second for the first file, while the second leaves the library.
    Sim.Tablet(0).SetRateLimit(1024 * 1024);

    StartJob({TJobKind::Send, {QStringLiteral("big.bin"), QStringLiteral("later.txt")}}, Devices());
    // Waits for the tasks to exist, not to finish. By then the job has accepted later.txt as
    // present, and the slow big.bin ahead of it leaves time to remove it before its turn.
    ASSERT_TRUE(WaitFor([&] { return TasksOf(Tasks(), 1).size() >= 2; }));
    ASSERT_TRUE(QFile::remove(later));
    ASSERT_TRUE(Jobs.Wait(120s));

    const QList<TTaskInfo> own = TasksOf(Tasks(), 1);
    // later.txt counts among the tablet's tasks, next to the sync folder and big.bin, because it
    // was in the library when the job began.
    ASSERT_EQ(own.size(), 3);
    EXPECT_TRUE(own[1].Succeeded) << qPrintable(own[1].TaskReason);
    // Nothing was pushed for it, so it is no success.
    EXPECT_EQ(own[2].TaskFile, QStringLiteral("later.txt"));
    EXPECT_FALSE(own[2].Succeeded);
    EXPECT_FALSE(QFile::exists(Sim.SdcardDir(0) + SyncName + QStringLiteral("/later.txt")));
}

TEST_F(JobsSimTest, UninstallsFromEveryTabletAndFailsWhereAPackageIsMissing) {
    // Two tablets hold both packages to be removed plus one to be kept. The third lacks com.ex.b,
    // so exactly one of the six uninstalls has to fail.
    TSimTabletProfile full;
    full.Packages = {QStringLiteral("com.ex.a"), QStringLiteral("com.ex.b"),
                     QStringLiteral("com.ex.keep")};
    TSimTabletProfile partial;
    partial.Packages = {QStringLiteral("com.ex.a")};
    ASSERT_TRUE(Start({full, full, partial})) << qPrintable(Sim.ErrorText());

    const TDeviceList devices = Devices();
    TDoneProbe done;
    StartJob({TJobKind::Uninstall, {QStringLiteral("com.ex.a"), QStringLiteral("com.ex.b")}},
             devices, 0, done.Handler());
    ASSERT_TRUE(Jobs.Wait(120s));

    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 6);
    // Tasks are grouped by tablet with two packages each, so i / 2 is the tablet and i % 2 the
    // package. For i = 5 that is com.ex.b on "Tab 3", the one that isn't installed.
    for (int i = 0; i < 6; ++i) {
        const QString package = i % 2 ? QStringLiteral("com.ex.b") : QStringLiteral("com.ex.a");
        const QString name = QStringLiteral("Tab %1").arg(i / 2 + 1);
        EXPECT_EQ(tasks[i].TaskFile, package) << i;
        // Every task names its tablet's place and the tablet.
        EXPECT_EQ(tasks[i].TaskName,
                  PositionPrefix(devices[i / 2]->Position) +
                      TTavLanguage::Format(language()->SYSTEM_PROMPT_UNINSTALL_APP_FROM_DEVICE(),
                                           {package, name}))
            << i;
        EXPECT_EQ(tasks[i].Serial, devices[i / 2]->Serial) << i;
        EXPECT_EQ(tasks[i].Succeeded, i != 5) << i;
    }
    EXPECT_TRUE(tasks[5].TaskReason.contains(QStringLiteral("Failure")))
        << qPrintable(tasks[5].TaskReason);
    EXPECT_EQ(Sim.Tablet(0).InstalledPackages(), QStringList{QStringLiteral("com.ex.keep")});
    // The failure for com.ex.b doesn't undo or prevent the removal of com.ex.a on the same tablet.
    EXPECT_TRUE(Sim.Tablet(2).InstalledPackages().isEmpty());

    // The job gave its tablets back as it ended.
    std::lock_guard guard(done.lock);
    EXPECT_EQ(done.calls, 1);
    for (const TDeviceInfoPtr &device : devices)
        EXPECT_FALSE(device->InJob);
}

TEST_F(JobsSimTest, RecycleEmptiesTheSyncFolderAndFailsForATabletThatIsGone) {
    ASSERT_TRUE(Start(3)) << qPrintable(Sim.ErrorText());
    for (int t = 0; t < 2; ++t) {
        const QString sync = Sim.SdcardDir(t) + SyncName + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(sync + QStringLiteral("docs/deep")));
        QFile file(sync + QStringLiteral("docs/deep/x.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        // A plain * in a shell skips names starting with a dot, and the common .[!.]* still misses
        // "..odd", so the three names need different patterns to be caught.
        for (const char *name : {"top.bin", ".hidden", "..odd"}) {
            QFile top(sync + QLatin1String(name));
            ASSERT_TRUE(top.open(QIODevice::WriteOnly));
        }
        // A hidden folder with something in it, which needs a recursive removal as well as a
        // pattern that matches its name.
        ASSERT_TRUE(QDir().mkpath(sync + QStringLiteral(".thumbnails/x")));
    }
    // Taken before the unplugging, so the lost tablet is still among the job's devices and gets a
    // task that can fail.
    const TDeviceList devices = Devices();
    Sim.Tablet(2).Unplug();
    // Waits until the loss is visible in the tablet's state. Without it the job could start while
    // the tablet still seems to be connected.
    ASSERT_TRUE(Sim.WaitForState(Sim.Serial(2), QString()));

    ASSERT_TRUE(RunJob({TJobKind::Recycle, {}}, devices));

    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 3);
    for (int t = 0; t < 3; ++t) {
        // One task per tablet stands for the folder's whole content, whatever number of entries it
        // has.
        EXPECT_EQ(tasks[t].TaskFile, SyncName + QStringLiteral("/*"));
        EXPECT_EQ(tasks[t].TaskName,
                  PositionPrefix(devices[t]->Position) +
                      TTavLanguage::Format(language()->SYSTEM_PROMPT_DELETE_FILE_FROM_DEVICE(),
                                           {QStringLiteral("Tab %1").arg(t + 1)}));
        EXPECT_EQ(tasks[t].Serial, devices[t]->Serial);
    }
    for (int t = 0; t < 2; ++t) {
        EXPECT_TRUE(tasks[t].Succeeded) << qPrintable(tasks[t].TaskReason);
        const QDir sync(Sim.SdcardDir(t) + SyncName);
        // Just the content goes; the sync folder itself has to stay.
        EXPECT_TRUE(sync.exists());
        // QDir leaves out hidden entries unless asked for them, so without the Hidden flag
        // leftover dot files would go unnoticed. Without NoDotAndDotDot the folder would never
        // count as empty.
        EXPECT_TRUE(sync.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
    EXPECT_FALSE(tasks[2].Succeeded);
    EXPECT_FALSE(tasks[2].TaskReason.isEmpty());
}

// Whatever went wrong, a failed task says why: a name the library lacks, and a push whose
// adb server went away (the client then ends without a word).
TEST_F(JobsSimTest, EveryFailedTaskSaysWhy) {
    ASSERT_TRUE(Start(1)) << qPrintable(Sim.ErrorText());
    const QString big = QStringLiteral("big.bin");
    ASSERT_FALSE(AddLibraryFile(big, TestBytes(4 * 1024 * 1024, 7)).isEmpty());
    // In bytes per second: 4 MiB at 200000 takes about 21 seconds, long enough to restart the
    // server in the middle of the push.
    Sim.Tablet(0).SetRateLimit(200000);

    // Leaves one task, at index 0. The second job adds lost.txt at 1, the sync folder at 2 and
    // big.bin at 3, and the checks below rely on these places.
    StartJob({TJobKind::Install, {QStringLiteral("gone.apk")}}, Devices());
    ASSERT_TRUE(Jobs.Wait(60s));
    StartJob({TJobKind::Send, {big, QStringLiteral("lost.txt")}}, Devices());
    // The sync folder is made and the file is on its way.
    ASSERT_TRUE(WaitFor(
        [&] {
            const QList<TTaskInfo> tasks = Tasks();
            return tasks.size() == 4 && tasks[2].Finished() && !tasks[3].Finished();
        },
        60s));
    const QString arriving = Sim.SdcardDir(0) + SyncName + QStringLiteral("/big.bin");
    // An unfinished task alone could mean that adb hasn't sent anything yet. Bytes in the target
    // file show that the transfer is under way.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(arriving).size() > 0; }, 30s));
    // The server goes (and comes back) while adb pushes through it.
    ASSERT_TRUE(Sim.RestartServer());
    ASSERT_TRUE(Jobs.Wait(60s));

    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 4);
    EXPECT_EQ(tasks[0].TaskReason,
              TTavLanguage::Format(language()->SYSTEM_TASK_REASON_NOT_IN_LIBRARY(),
                                   {QStringLiteral("gone.apk")}));
    EXPECT_EQ(tasks[1].TaskReason,
              TTavLanguage::Format(language()->SYSTEM_TASK_REASON_NOT_IN_LIBRARY(),
                                   {QStringLiteral("lost.txt")}));
    EXPECT_EQ(tasks[3].TaskFile, big);
    for (const TTaskInfo &task : tasks) {
        EXPECT_TRUE(task.Finished());
        // Either the task succeeded or it has a reason; the sync folder's task passes by its
        // success.
        EXPECT_TRUE(task.Succeeded || !task.TaskReason.isEmpty()) << qPrintable(task.TaskFile);
    }
    EXPECT_FALSE(tasks[3].Succeeded);
}

// Read-only storage and a refused power-off print their error on the tablet's shell; adb
// itself reports nothing.
TEST_F(JobsSimTest, RecycleAndShutdownFailWithTheTabletsOwnWords) {
    ASSERT_TRUE(Start(2)) << qPrintable(Sim.ErrorText());
    const QString sync = Sim.SdcardDir(0) + SyncName + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(sync));
    // One file for rm to fail on. The second tablet gets no such file and no error, and serves as
    // the comparison.
    QFile file(sync + QStringLiteral("a"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Sim.Tablet(0).SetRmError(QStringLiteral("Read-only file system"));
    Sim.Tablet(0).SetRebootDenied(true);

    // The two jobs run one after the other, so tasks 0 and 1 are the recycling of the two tablets
    // and tasks 2 and 3 their shutdown.
    ASSERT_TRUE(RunJob({TJobKind::Recycle, {}}, Devices()));
    ASSERT_TRUE(RunJob({TJobKind::Shutdown, {}}, Devices()));

    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 4);
    EXPECT_FALSE(tasks[0].Succeeded);
    // Compared in full: the reason is the tablet's line as printed, with its own path under
    // /sdcard and nothing added.
    EXPECT_EQ(tasks[0].TaskReason,
              QStringLiteral("rm: /sdcard/%1/a: Read-only file system").arg(SyncName));
    EXPECT_TRUE(QFile::exists(sync + QStringLiteral("a")));
    // The test put nothing into this tablet's sync folder, and having nothing to delete counts as
    // success.
    EXPECT_TRUE(tasks[1].Succeeded) << qPrintable(tasks[1].TaskReason);
    EXPECT_FALSE(tasks[2].Succeeded);
    EXPECT_EQ(tasks[2].TaskReason, QStringLiteral("reboot: Operation not permitted"));
    EXPECT_TRUE(Sim.Tablet(0).IsPowered());
    EXPECT_TRUE(tasks[3].Succeeded) << qPrintable(tasks[3].TaskReason);
    EXPECT_FALSE(Sim.Tablet(1).IsPowered());
}

TEST_F(JobsSimTest, ShutdownSwitchesTabletsOffAndFailsForATabletThatIsGone) {
    ASSERT_TRUE(Start(3)) << qPrintable(Sim.ErrorText());
    // As in the recycle test, the list is taken while the three tablets are still connected, so
    // the one unplugged next stays part of the job.
    const TDeviceList devices = Devices();
    Sim.Tablet(1).Unplug();
    ASSERT_TRUE(Sim.WaitForState(Sim.Serial(1), QString()));

    ASSERT_TRUE(RunJob({TJobKind::Shutdown, {}}, devices));

    const QList<TTaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 3);
    for (int t = 0; t < 3; ++t) {
        // A shutdown concerns no file, so the task carries the language's word for the action in
        // its place.
        EXPECT_EQ(tasks[t].TaskFile, language()->SYSTEM_PROMPT_SHUTDOWN());
        EXPECT_EQ(tasks[t].TaskName,
                  PositionPrefix(devices[t]->Position) +
                      TTavLanguage::Format(language()->SYSTEM_PROMPT_SHUTDOWN_DEVICE(),
                                           {QStringLiteral("Tab %1").arg(t + 1)}));
        EXPECT_EQ(tasks[t].Serial, devices[t]->Serial);
    }
    EXPECT_TRUE(tasks[0].Succeeded) << qPrintable(tasks[0].TaskReason);
    EXPECT_FALSE(tasks[1].Succeeded);
    EXPECT_TRUE(tasks[2].Succeeded) << qPrintable(tasks[2].TaskReason);
    EXPECT_FALSE(Sim.Tablet(0).IsPowered());
    EXPECT_FALSE(Sim.Tablet(2).IsPowered());
    // The loss of a tablet may show in its state some time after the power is off, so this waits
    // for it and doesn't ask just once.
    EXPECT_TRUE(Sim.WaitForState(Sim.Serial(0), QString()));
    EXPECT_TRUE(Sim.WaitForState(Sim.Serial(2), QString()));
}

// The plan knows how many tasks its run makes (the command line's progress counts on it),
// and they are all there as soon as the job has started: a name the library lacks is one
// task of the job, every other is one per tablet.
TEST_F(JobsSimTest, ThePlansTaskCountIsWhatItsRunMakesFromTheStart) {
    TSimTabletProfile profile;
    profile.Packages = {QStringLiteral("com.ex.old")};
    ASSERT_TRUE(Start({profile, profile})) << qPrintable(Sim.ErrorText());
    const QString alpha =
        AddLibraryApk(QStringLiteral("alpha.apk"), QStringLiteral("com.ex.alpha"));
    ASSERT_FALSE(alpha.isEmpty());
    ASSERT_FALSE(AddLibraryFile(QStringLiteral("notes.txt"), QByteArray("n")).isEmpty());

    // Counts are written as missing names plus tablets times tasks. For the Send row that is 1 for
    // lost.txt and, on each of 2 tablets, the sync folder and notes.txt: 5. Package names aren't
    // looked up in the library, so com.ex.none gets a task on both tablets and no task of its own
    // ahead of them.
    const struct {
        TJobChoice Choice;
        int Tasks;
    } cases[] = {
        {{TJobKind::Install, {alpha, QStringLiteral("gone.apk")}}, 1 + 2},
        {{TJobKind::Install, {QStringLiteral("gone.apk")}}, 1},
        {{TJobKind::Send, {QStringLiteral("lost.txt"), QStringLiteral("notes.txt")}}, 1 + 2 * 2},
        {{TJobKind::Uninstall, {QStringLiteral("com.ex.old"), QStringLiteral("com.ex.none")}},
         2 * 2},
        {{TJobKind::Recycle, {}}, 2},
        // Last: the tablets are off afterwards.
        {{TJobKind::Shutdown, {}}, 2},
    };
    for (const auto &c : cases) {
        // Planned inside the loop, with the devices asked for anew, so each plan starts from what
        // the jobs before it have left.
        const TJobPlan plan = Plan(c.Choice, Devices());
        EXPECT_EQ(plan.TaskCount(), c.Tasks) << int(c.Choice.Kind);
        // The log holds the tasks of the earlier cases too, so each case is measured from its own
        // starting point.
        const qsizetype before = Tasks().size();
        Jobs.Start(plan, Log, Turns);
        // Checked before the wait: the tasks have to be in the log when Start returns, not appear
        // as the work proceeds.
        EXPECT_EQ(Tasks().size() - before, c.Tasks) << int(c.Choice.Kind);
        ASSERT_TRUE(Jobs.Wait(60s));
        const QList<TTaskInfo> made = Tasks().mid(before);
        // Counted again after the end, to catch tasks added while the job ran.
        EXPECT_EQ(made.size(), c.Tasks) << int(c.Choice.Kind);
        for (const TTaskInfo &task : made)
            EXPECT_TRUE(task.Finished()) << qPrintable(task.TaskName);
    }
    // The missing names failed, the rest (but the package the tablets lack) succeeded.
    for (const TTaskInfo &task : Tasks()) {
        const bool missing = task.TaskFile == QStringLiteral("gone.apk") ||
                             task.TaskFile == QStringLiteral("lost.txt") ||
                             task.TaskFile == QStringLiteral("com.ex.none");
        EXPECT_EQ(task.Succeeded, !missing) << qPrintable(task.TaskName + task.TaskReason);
        // Tablet and Serial are either both set, for work on a tablet, or both empty, for a name
        // missing from the library.
        EXPECT_EQ(task.Tablet.isEmpty(), task.Serial.isEmpty()) << qPrintable(task.TaskName);
    }
}

} // namespace

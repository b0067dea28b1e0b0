#include "jobs/TaskInfo.h"
#include "jobs/TaskLog.h"

#include "common/TavLanguage.h"

#include <gtest/gtest.h>

namespace {

const TTaskTexts Chinese{QStringLiteral("正在执行"), QStringLiteral("任务完成"),
                         QStringLiteral("成功"), QStringLiteral("失败"), QStringLiteral("等待中")};
const TTaskTexts English{QStringLiteral("Running"), QStringLiteral("Finished"),
                         QStringLiteral("Succeeded"), QStringLiteral("Failed"),
                         QStringLiteral("Waiting")};

class TaskInfoTest : public ::testing::Test {
protected:
    void TearDown() override { SetTaskTexts(Chinese); }
    // A task of the job as a whole, executing.
    TTaskInfoPtr NewTask(const QString &file, const QString &name) {
        const TTaskInfoPtr task = log.NewWaiting(file, name, QString(), QString(), 0, 0);
        log.Start(task);
        return task;
    }

    TTaskLog log;
};

TEST_F(TaskInfoTest, StartsWithTheBuiltInTexts) {
    // The built-in texts hold until the main window applies a language.
    const TTaskTexts texts = TaskTexts();
    EXPECT_EQ(texts.TaskStateExecuteText, Chinese.TaskStateExecuteText);
    EXPECT_EQ(texts.TaskStateFinishedText, Chinese.TaskStateFinishedText);
    EXPECT_EQ(texts.TaskResultSucceededText, Chinese.TaskResultSucceededText);
    EXPECT_EQ(texts.TaskResultFailedText, Chinese.TaskResultFailedText);
}

TEST_F(TaskInfoTest, NewTaskRunsUntilFinished) {
    SetTaskTexts(English);
    const TTaskInfoPtr task = NewTask(QStringLiteral("game.apk"), QStringLiteral("[1] install"));
    QList<TTaskInfo> rows = log.Copy();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].TaskFile, QStringLiteral("game.apk"));
    EXPECT_EQ(rows[0].TaskName, QStringLiteral("[1] install"));
    EXPECT_EQ(rows[0].TaskState, QStringLiteral("Running"));
    EXPECT_TRUE(rows[0].TaskResult.isEmpty());
    EXPECT_FALSE(rows[0].Finished());

    log.Finish(task, false, QStringLiteral("Failure [INSTALL_FAILED_OLDER_SDK]\n"));
    rows = log.Copy();
    EXPECT_EQ(rows[0].TaskState, QStringLiteral("Finished"));
    EXPECT_EQ(rows[0].TaskResult, QStringLiteral("Failed"));
    EXPECT_EQ(rows[0].TaskReason, QStringLiteral("Failure [INSTALL_FAILED_OLDER_SDK]"));
    EXPECT_TRUE(rows[0].Finished());
    EXPECT_FALSE(rows[0].Succeeded);

    // A success keeps no reason, whatever the tool printed.
    const TTaskInfoPtr other = NewTask(QStringLiteral("b.apk"), QStringLiteral("[2] install"));
    log.Finish(other, true, QStringLiteral("Performing Push Install"));
    rows = log.Copy();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].TaskFile, QStringLiteral("b.apk"));
    EXPECT_EQ(rows[1].TaskResult, QStringLiteral("Succeeded"));
    EXPECT_TRUE(rows[1].TaskReason.isEmpty());
}

TEST_F(TaskInfoTest, LanguageSwitchKeepsTextsAndFinishedTasksStayRemovable) {
    SetTaskTexts(Chinese);
    const TTaskInfoPtr before = NewTask(QStringLiteral("a"), QStringLiteral("a"));
    log.Finish(before, true);
    const TTaskInfoPtr runningAcross = NewTask(QStringLiteral("b"), QStringLiteral("b"));

    SetTaskTexts(English);
    const TTaskInfoPtr after = NewTask(QStringLiteral("c"), QStringLiteral("c"));
    log.Finish(after, false);
    const TTaskInfoPtr running = NewTask(QStringLiteral("d"), QStringLiteral("d"));

    QList<TTaskInfo> rows = log.Copy();
    ASSERT_EQ(rows.size(), 4);
    // Texts stay those of the language in force when they were set.
    EXPECT_EQ(rows[0].TaskState, Chinese.TaskStateFinishedText);
    EXPECT_EQ(rows[0].TaskResult, Chinese.TaskResultSucceededText);
    EXPECT_EQ(rows[1].TaskState, Chinese.TaskStateExecuteText);
    EXPECT_EQ(rows[2].TaskState, English.TaskStateFinishedText);
    EXPECT_EQ(rows[2].TaskResult, English.TaskResultFailedText);

    // Every finished task goes, the one finished under the former language too; running
    // tasks stay in their order and can still be finished afterwards.
    EXPECT_EQ(log.RemoveFinished(), 2);
    rows = log.Copy();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].TaskFile, QStringLiteral("b"));
    EXPECT_EQ(rows[1].TaskFile, QStringLiteral("d"));

    log.Finish(runningAcross, true);
    rows = log.Copy();
    EXPECT_EQ(rows[0].TaskState, English.TaskStateFinishedText);
    EXPECT_EQ(rows[0].TaskResult, English.TaskResultSucceededText);
    EXPECT_EQ(log.RemoveFinished(), 1);
    EXPECT_EQ(log.Copy().size(), 1);
    EXPECT_EQ(log.RemoveFinished(), 0);
}

TEST_F(TaskInfoTest, ApplyTaskTextsReadsTheCatalogue) {
    TTavLanguage language(QStringLiteral("/nonexistent/"));
    SetTaskTexts(English);
    ApplyTaskTexts(language);
    EXPECT_EQ(TaskTexts().TaskStateFinishedText, Chinese.TaskStateFinishedText);
    EXPECT_EQ(TaskTexts().TaskResultFailedText, Chinese.TaskResultFailedText);
}

// Waiting tasks come first, start one by one, and those never started end as failed; a
// finished one is left as it is.
TEST_F(TaskInfoTest, WaitingTasksStartAndTheRestFinishAsStopped) {
    SetTaskTexts(English);
    int changes = 0;
    QObject::connect(&log, &TTaskLog::Changed, &log, [&] { ++changes; });
    const TTaskInfoPtr a = log.NewWaiting(QStringLiteral("a.apk"), QStringLiteral("[1] a"),
                                          QStringLiteral("K1"), QStringLiteral("S1"), 1, 7);
    const TTaskInfoPtr b = log.NewWaiting(QStringLiteral("b.apk"), QStringLiteral("[1] b"),
                                          QStringLiteral("K1"), QStringLiteral("S1"), 1, 7);
    QList<TTaskInfo> rows = log.Copy();
    EXPECT_EQ(rows[0].State, TTaskState::Waiting);
    EXPECT_EQ(rows[0].TaskState, English.TaskStateWaitingText);
    EXPECT_EQ(rows[0].Tablet, QStringLiteral("K1"));
    EXPECT_EQ(rows[0].Serial, QStringLiteral("S1"));
    EXPECT_EQ(rows[0].Job, 7u);
    log.Start(a);
    EXPECT_EQ(log.Copy()[0].TaskState, English.TaskStateExecuteText);
    log.Finish(a, true);
    log.Start(a); // a finished task stays finished
    log.FinishUnfinished({a, b}, QStringLiteral("stopped"));
    rows = log.Copy();
    EXPECT_TRUE(rows[0].Succeeded);
    EXPECT_EQ(rows[0].TaskState, English.TaskStateFinishedText);
    EXPECT_TRUE(rows[1].Finished());
    EXPECT_FALSE(rows[1].Succeeded);
    EXPECT_EQ(rows[1].TaskReason, QStringLiteral("stopped"));
    // Every change is told once; what changed nothing is not.
    EXPECT_EQ(changes, 5);
    log.FinishUnfinished({a, b}, QStringLiteral("again"));
    EXPECT_EQ(log.RemoveFinished(), 2);
    EXPECT_EQ(log.RemoveFinished(), 0);
    EXPECT_EQ(changes, 6);
}

// What a tile shows: the last job that had tasks for the tablet, as a table of task lists.
TEST(TabletJobStates, FromTheTaskList) {
    const auto task = [](const char *tablet, quint64 job, TTaskState state, bool ok = true,
                         const char *reason = "") {
        TTaskInfo t;
        t.Tablet = QString::fromLatin1(tablet);
        t.Job = job;
        t.State = state;
        t.Succeeded = ok;
        t.TaskName = QStringLiteral("[1] x");
        t.TaskReason = QString::fromLatin1(reason);
        return t;
    };
    using S = TTabletJobState;
    constexpr auto W = TTaskState::Waiting, E = TTaskState::Execute, F = TTaskState::Finished;
    const struct {
        const char *name;
        QList<TTaskInfo> tasks;
        S::TState state;
        int done, total;
        const char *reason;
    } cases[] = {
        {"no task", {task("S2", 1, F)}, S::None, 0, 0, ""},
        {"all waiting", {task("S1", 1, W), task("S1", 1, W)}, S::Waiting, 0, 2, ""},
        {"second of three",
         {task("S1", 1, F), task("S1", 1, E), task("S1", 1, W)},
         S::Working,
         1,
         3,
         ""},
        {"all done", {task("S1", 1, F), task("S1", 1, F)}, S::Succeeded, 2, 2, ""},
        {"one failed",
         {task("S1", 1, F), task("S1", 1, F, false, "Failure [X]")},
         S::Failed,
         2,
         2,
         "[1] x: Failure [X]"},
        {"a later job counts",
         {task("S1", 1, F, false, "old"), task("S1", 2, W), task("S2", 3, F)},
         S::Waiting,
         0,
         1,
         ""},
        {"job-wide task without tablet",
         {task("", 4, F, false), task("S1", 4, F)},
         S::Succeeded,
         1,
         1,
         ""},
    };
    for (const auto &c : cases) {
        const S state = TabletJobState(c.tasks, QStringLiteral("S1"));
        EXPECT_EQ(state.State, c.state) << c.name;
        EXPECT_EQ(state.Done, c.done) << c.name;
        EXPECT_EQ(state.Total, c.total) << c.name;
        EXPECT_EQ(state.Reason, QString::fromLatin1(c.reason)) << c.name;
    }
}

// A failure stays open on its tablet, whatever its key, until the same work succeeds there or
// the operator clears it; other work, a stop and the removal of finished tasks leave it.
TEST_F(TaskInfoTest, FailuresStayOpenUntilTheSameWorkSucceedsOnTheSameTablet) {
    const auto finish = [&](const char *key, const char *identity, const char *work, bool ok,
                            quint64 job, bool stopped = false) {
        const TTaskInfoPtr task = log.NewWaiting(
            QString::fromLatin1(work), QStringLiteral("[1] ") + QString::fromLatin1(work),
            QString::fromLatin1(key), QStringLiteral("S1"), 1, job,
            {QString::fromLatin1(identity), QString::fromLatin1(work), 0});
        log.Start(task);
        log.Finish(task, ok, QStringLiteral("Failure [X]"), stopped);
    };
    const auto open = [&] {
        QStringList list;
        for (const TOpenFailure &failure : log.OpenFailures())
            list.append(failure.Identity + u' ' + failure.Work + u' ' +
                        QString::number(failure.Job) + u' ' + failure.Reason);
        return list;
    };
    finish("1", "S1@1-1.1", "0:a.apk", false, 1);
    finish("1", "S1@1-1.1", "2:b.txt", true, 2);        // other work
    finish("2", "S2@1-1.2", "0:a.apk", true, 2);        // another tablet
    finish("1", "S1@1-1.1", "0:a.apk", false, 3, true); // stopped: no verdict
    // A stopped task says so in its result.
    EXPECT_EQ(log.Copy().at(3).TaskResult, TTavLanguage::Current()->SYSTEM_TASK_RESULT_STOPPED());
    EXPECT_EQ(log.RemoveFinished(), 4);
    EXPECT_EQ(open(), QStringList{QStringLiteral("S1@1-1.1 0:a.apk 1 Failure [X]")});
    // The same tablet back under a new transport id fails again: still one, the newer one.
    finish("9", "S1@1-1.1", "0:a.apk", false, 4);
    EXPECT_EQ(open(), QStringList{QStringLiteral("S1@1-1.1 0:a.apk 4 Failure [X]")});
    finish("9", "S1@1-1.1", "0:a.apk", true, 5);
    EXPECT_TRUE(open().isEmpty());

    finish("9", "S1@1-1.1", "1:com.a", false, 6);
    int changes = 0;
    QObject::connect(&log, &TTaskLog::Changed, &log, [&] { ++changes; });
    log.ClearFailures();
    log.ClearFailures();
    EXPECT_TRUE(open().isEmpty());
    EXPECT_EQ(changes, 1);
}

// A job's progress: its own tasks, the bytes moved of those still to move (what failed is no
// longer to move, a transfer under way is estimated from the finished ones' rate), and the
// time left; a tablet's share of it.
TEST(JobProgress, TasksBytesAndTimeLeft) {
    const auto task = [](const char *tablet, quint64 job, TTaskState state, qint64 bytes,
                         qint64 started, qint64 finished, bool ok = true) {
        TTaskInfo t;
        t.Tablet = QString::fromLatin1(tablet);
        t.Job = job;
        t.State = state;
        t.Succeeded = ok;
        t.Bytes = bytes;
        t.StartedMs = started;
        t.FinishedMs = finished;
        return t;
    };
    constexpr auto W = TTaskState::Waiting, E = TTaskState::Execute, F = TTaskState::Finished;
    const QList<TTaskInfo> tasks = {
        task("A", 1, F, 0, 1000, 1000),           // an earlier job: not counted
        task("A", 2, F, 0, 1000, 1100),           // the sync folder
        task("A", 2, F, 4000, 1100, 3100),        // 4000 bytes in 2 s
        task("A", 2, E, 4000, 3100, 0),           // a second second under way
        task("B", 2, F, 4000, 1000, 1500, false), // failed: no longer to move
        task("B", 2, W, 8000, 0, 0),
    };
    const qint64 now = 4100; // 3.1 s after the first start
    const TJobProgress job = JobProgress(tasks, 2, now);
    EXPECT_EQ(job.Done, 3);
    EXPECT_EQ(job.Total, 5);
    EXPECT_EQ(job.BytesTotal, 16000);
    EXPECT_EQ(job.BytesDone, 4000 + 2000); // 1 s of the running one at 2000 bytes/s
    // 6000 bytes in 3.1 s: 10000 more take about 5.2 s.
    EXPECT_EQ(job.SecondsLeft, 6);
    EXPECT_TRUE(job.Running());

    const TJobProgress a = JobProgress(tasks, 2, now, QStringLiteral("A"));
    EXPECT_EQ(a.Done, 2);
    EXPECT_EQ(a.Total, 3);
    EXPECT_EQ(a.BytesDone, 6000);
    EXPECT_EQ(a.BytesTotal, 8000);
    EXPECT_EQ(TabletJobState(tasks, QStringLiteral("A"), now).Share, 75);
    // Nothing finished yet: nothing to estimate from.
    const QList<TTaskInfo> starting = {task("A", 3, E, 4000, 1000, 0), task("B", 3, W, 4000, 0, 0)};
    EXPECT_EQ(JobProgress(starting, 3, 5000).BytesDone, 0);
    EXPECT_EQ(JobProgress(starting, 3, 5000).SecondsLeft, -1);
    // Work that moves nothing is estimated by its tasks.
    const QList<TTaskInfo> uninstall = {task("A", 4, F, 0, 1000, 2000),
                                        task("B", 4, E, 0, 1000, 0)};
    EXPECT_EQ(JobProgress(uninstall, 4, 3000).SecondsLeft, 2);
    EXPECT_EQ(CurrentJob(tasks), 2u);
    EXPECT_EQ(CurrentJob(QList<TTaskInfo>{task("A", 5, F, 0, 1, 1)} + tasks), 2u);

    EXPECT_EQ(BytesText(800180000), QStringLiteral("763 MB"));
    EXPECT_EQ(BytesText(5138022), QStringLiteral("4.9 MB"));
    EXPECT_EQ(BytesText(999), QStringLiteral("999 B"));
}

TEST(TaskNames, PositionPrefix) {
    EXPECT_EQ(PositionPrefix(3), QStringLiteral("[3] "));
}

} // namespace

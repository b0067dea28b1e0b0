#include "jobs/JobThread.h"
#include "jobs/TaskInfo.h"

#include "common/TavLanguage.h"

#include <gtest/gtest.h>

namespace {

const TTaskTexts Chinese{QStringLiteral("正在执行"), QStringLiteral("任务完成"),
                         QStringLiteral("成功"), QStringLiteral("失败")};
const TTaskTexts English{QStringLiteral("Running"), QStringLiteral("Finished"),
                         QStringLiteral("Succeeded"), QStringLiteral("Failed")};

class TaskInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard guard(TaskLock);
        TaskList.clear();
    }
    void TearDown() override {
        SetTaskTexts(Chinese);
        std::lock_guard guard(TaskLock);
        TaskList.clear();
    }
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
    QList<TTaskInfo> rows = CopyTaskList();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].TaskFile, QStringLiteral("game.apk"));
    EXPECT_EQ(rows[0].TaskName, QStringLiteral("[1] install"));
    EXPECT_EQ(rows[0].TaskState, QStringLiteral("Running"));
    EXPECT_TRUE(rows[0].TaskResult.isEmpty());
    EXPECT_FALSE(rows[0].Finished());

    FinishTask(task, false, QStringLiteral("Failure [INSTALL_FAILED_OLDER_SDK]\n"));
    rows = CopyTaskList();
    EXPECT_EQ(rows[0].TaskState, QStringLiteral("Finished"));
    EXPECT_EQ(rows[0].TaskResult, QStringLiteral("Failed"));
    EXPECT_EQ(rows[0].TaskReason, QStringLiteral("Failure [INSTALL_FAILED_OLDER_SDK]"));
    EXPECT_TRUE(rows[0].Finished());
    EXPECT_FALSE(rows[0].Succeeded);

    // A success keeps no reason, whatever the tool printed.
    const TTaskInfoPtr other = NewTask(QStringLiteral("b.apk"), QStringLiteral("[2] install"));
    FinishTask(other, true, QStringLiteral("Performing Push Install"));
    rows = CopyTaskList();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].TaskFile, QStringLiteral("b.apk"));
    EXPECT_EQ(rows[1].TaskResult, QStringLiteral("Succeeded"));
    EXPECT_TRUE(rows[1].TaskReason.isEmpty());
}

TEST_F(TaskInfoTest, LanguageSwitchKeepsTextsAndFinishedTasksStayRemovable) {
    SetTaskTexts(Chinese);
    const TTaskInfoPtr before = NewTask(QStringLiteral("a"), QStringLiteral("a"));
    FinishTask(before, true);
    const TTaskInfoPtr runningAcross = NewTask(QStringLiteral("b"), QStringLiteral("b"));

    SetTaskTexts(English);
    const TTaskInfoPtr after = NewTask(QStringLiteral("c"), QStringLiteral("c"));
    FinishTask(after, false);
    const TTaskInfoPtr running = NewTask(QStringLiteral("d"), QStringLiteral("d"));

    QList<TTaskInfo> rows = CopyTaskList();
    ASSERT_EQ(rows.size(), 4);
    // Texts stay those of the language in force when they were set.
    EXPECT_EQ(rows[0].TaskState, Chinese.TaskStateFinishedText);
    EXPECT_EQ(rows[0].TaskResult, Chinese.TaskResultSucceededText);
    EXPECT_EQ(rows[1].TaskState, Chinese.TaskStateExecuteText);
    EXPECT_EQ(rows[2].TaskState, English.TaskStateFinishedText);
    EXPECT_EQ(rows[2].TaskResult, English.TaskResultFailedText);

    // Every finished task goes, the one finished under the former language too; running
    // tasks stay in their order and can still be finished afterwards.
    EXPECT_EQ(RemoveFinishedTasks(), 2);
    rows = CopyTaskList();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].TaskFile, QStringLiteral("b"));
    EXPECT_EQ(rows[1].TaskFile, QStringLiteral("d"));

    FinishTask(runningAcross, true);
    rows = CopyTaskList();
    EXPECT_EQ(rows[0].TaskState, English.TaskStateFinishedText);
    EXPECT_EQ(rows[0].TaskResult, English.TaskResultSucceededText);
    EXPECT_EQ(RemoveFinishedTasks(), 1);
    EXPECT_EQ(CopyTaskList().size(), 1);
    EXPECT_EQ(RemoveFinishedTasks(), 0);
}

TEST_F(TaskInfoTest, ApplyTaskTextsReadsTheCatalogue) {
    TTavLanguage language(QStringLiteral("/nonexistent/"));
    SetTaskTexts(English);
    ApplyTaskTexts(language);
    EXPECT_EQ(TaskTexts().TaskStateFinishedText, Chinese.TaskStateFinishedText);
    EXPECT_EQ(TaskTexts().TaskResultFailedText, Chinese.TaskResultFailedText);
}

TEST(TaskNames, PositionPrefix) {
    EXPECT_EQ(PositionPrefix(3), QStringLiteral("[3] "));
}

} // namespace

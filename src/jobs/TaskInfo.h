#pragma once

// Task records of the batch jobs: one per piece of work the operator may want to check (one
// APK on one tablet, one entry pushed to one tablet, one tablet switched off ...), kept in
// one process-wide list that the task view shows.

#include <QList>
#include <QString>

#include <memory>
#include <mutex>

class TTavLanguage;

enum class TTaskState { Execute, Finished };

// All fields are guarded by TaskLock.
class TTaskInfo {
public:
    QString TaskFile;
    QString TaskName;
    // Display texts of the language in force when they were set; a later language switch
    // does not change them.
    QString TaskState;
    QString TaskResult;
    // The tool's own words when the task failed, for example adb's "Failure [...]" line.
    QString TaskReason;

    // What the texts say, as values: a task finished under another language is still
    // finished.
    TTaskState State = TTaskState::Execute;
    bool Succeeded = false;

    bool Finished() const { return State == TTaskState::Finished; }
};

using TTaskInfoPtr = std::shared_ptr<TTaskInfo>;

// The lock and the list are never destroyed: a worker still inside an adb command when the
// program leaves may finish its task afterwards.
extern std::mutex &TaskLock;
// In creation order. Guarded by TaskLock.
extern QList<TTaskInfoPtr> &TaskList;

// The four display texts, copied from the language catalogue whenever the main window applies
// a language. Start with the built-in texts.
struct TTaskTexts {
    QString TaskStateExecuteText;
    QString TaskStateFinishedText;
    QString TaskResultSucceededText;
    QString TaskResultFailedText;
};
TTaskTexts TaskTexts();
void SetTaskTexts(const TTaskTexts &texts);
// SYSTEM.TASK_STATE_EXECUTE, SYSTEM.TASK_STATE_FINISHED, SYSTEM.TASK_RESULT_SUCCESSED and
// SYSTEM.TASK_RESULT_FAILED of the given catalogue.
void ApplyTaskTexts(const TTavLanguage &language);

// Appends a record in the executing state, with file and name set in the same hold of the
// lock, so no reader ever sees the record without them. The caller finishes it exactly once
// with FinishTask.
TTaskInfoPtr NewTask(const QString &taskFile, const QString &taskName);

// Sets result, reason and the finished state in one hold of TaskLock.
void FinishTask(const TTaskInfoPtr &task, bool success, const QString &reason = QString());

// Removes every finished record, whatever language its texts are in; running ones stay.
// Returns how many were removed.
int RemoveFinishedTasks();

// A copy of every record, in list order, taken under TaskLock (for the task view).
QList<TTaskInfo> CopyTaskList();

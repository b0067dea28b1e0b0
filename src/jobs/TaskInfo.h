#pragma once

// Task records of the batch jobs: one per piece of work the operator may want to check (one
// APK on one tablet, one entry pushed to one tablet, one tablet switched off ...), kept in
// one process-wide list that the task view shows.

#include <QList>
#include <QString>

#include <memory>
#include <mutex>

class TTavLanguage;

// A job makes its tasks waiting when it starts, so the total is known from the first second.
enum class TTaskState { Waiting, Execute, Finished };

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

    // The tablet the task is for ("" for a task of the job as a whole, such as an APK missing
    // from the library), its position, and the job it belongs to (TJobThread::Id).
    QString Serial;
    QString Tablet; // the tablet's key in its cart (TDeviceInfo::Key)
    int Position = 0;
    quint64 Job = 0;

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
    QString TaskStateWaitingText;
};
TTaskTexts TaskTexts();
void SetTaskTexts(const TTaskTexts &texts);
// SYSTEM.TASK_STATE_EXECUTE, SYSTEM.TASK_STATE_FINISHED, SYSTEM.TASK_RESULT_SUCCESSED,
// SYSTEM.TASK_RESULT_FAILED and SYSTEM.TASK_STATE_WAITING of the given catalogue.
void ApplyTaskTexts(const TTavLanguage &language);

// Appends a record in the executing state, with file and name set in the same hold of the
// lock, so no reader ever sees the record without them. The caller finishes it exactly once
// with FinishTask.
TTaskInfoPtr NewTask(const QString &taskFile, const QString &taskName);

// A task of one tablet's part of job, in the waiting state until StartTask.
// tablet: the tablet's key, its serial when empty.
TTaskInfoPtr NewWaitingTask(const QString &taskFile, const QString &taskName, const QString &serial,
                            int position, quint64 job, const QString &tablet = QString());
// Waiting to executing.
void StartTask(const TTaskInfoPtr &task);

// Sets result, reason and the finished state in one hold of TaskLock.
void FinishTask(const TTaskInfoPtr &task, bool success, const QString &reason = QString());

// Finishes, as failed with reason, every task of tasks that has not finished (a worker that
// was stopped before it came to them).
void FinishUnfinished(const QList<TTaskInfoPtr> &tasks, const QString &reason);

// Removes every finished record, whatever language its texts are in; running ones stay.
// Returns how many were removed.
int RemoveFinishedTasks();

// A copy of every record, in list order, taken under TaskLock (for the task view).
QList<TTaskInfo> CopyTaskList();

// What one tablet's tile shows of the last job that had tasks for it.
struct TTabletJobState {
    enum TState { None, Waiting, Working, Succeeded, Failed };
    TState State = None;
    quint64 Job = 0;
    int Done = 0;   // its tasks of that job finished so far
    int Total = 0;  // its tasks of that job
    QString Reason; // the first failed task's name and reason
};
// From a copy of the task list (CopyTaskList), for the tablet of that key.
TTabletJobState TabletJobState(const QList<TTaskInfo> &tasks, const QString &tablet);

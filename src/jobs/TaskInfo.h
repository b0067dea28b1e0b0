#pragma once

// Task records of the batch jobs: one per piece of work the operator may want to check (one
// APK on one tablet, one entry pushed to one tablet, one tablet switched off ...), kept in
// the task log of their cart (TTaskLog) that the task view shows.

#include <QList>
#include <QString>

#include <memory>

class TTavLanguage;

// A job makes its tasks waiting when it starts, so the total is known from the first second.
enum class TTaskState { Waiting, Execute, Finished };

// All fields are guarded by the lock of the task log holding the record.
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

    // The tablet the task is for: its key (what the tiles look it up by), its serial ("" for
    // both in a task of the job as a whole, such as an APK missing from the library), its
    // position, and the job it belongs to (the id TJobExecutor::Start gave).
    QString Tablet;
    QString Serial;
    int Position = 0;
    quint64 Job = 0;

    // What the texts say, as values: a task finished under another language is still
    // finished.
    TTaskState State = TTaskState::Execute;
    bool Succeeded = false;

    bool Finished() const { return State == TTaskState::Finished; }
};

using TTaskInfoPtr = std::shared_ptr<TTaskInfo>;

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

// What one tablet's tile shows of the last job that had tasks for it.
struct TTabletJobState {
    enum TState { None, Waiting, Working, Succeeded, Failed };
    TState State = None;
    quint64 Job = 0;
    int Done = 0;   // its tasks of that job finished so far
    int Total = 0;  // its tasks of that job
    QString Reason; // the first failed task's name and reason
};
// From a copy of a task log (TTaskLog::Copy), for the tablet of that key.
TTabletJobState TabletJobState(const QList<TTaskInfo> &tasks, const QString &tabletKey);

// "[3] ": the prefix of per-tablet task names ("[–] " for a tablet without a number).
QString PositionPrefix(int position);

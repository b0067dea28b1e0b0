#pragma once

// Task records of the batch jobs: one per piece of work the operator may want to check (one
// APK on one tablet, one entry pushed to one tablet, one tablet switched off ...), kept in
// the task log of their cart (TTaskLog) that the task view shows.

#include <QList>
#include <QString>

#include <memory>

class TTavLanguage;
struct TDeviceInfo;

// A job makes its tasks waiting when it starts, so the total is known from the first second.
enum class TTaskState { Waiting, Execute, Finished };

// All fields are guarded by the lock of the task log holding the record.
class TTaskInfo {
public:
    // The cart of the tablet ("local" for this PC's), as its task log names it.
    QString Cart;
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

    // The tablet as it stays across a re-plug (TabletIdentity), and what the task does there
    // ("kind:file"): a failure stays open until the same work succeeds on the same tablet.
    QString Identity;
    QString Work;
    // What the task moves to the tablet (0 for work that moves nothing), and when it started
    // and ended on TaskClockMs (0 while it has not).
    qint64 Bytes = 0;
    qint64 StartedMs = 0;
    qint64 FinishedMs = 0;

    // What the texts say, as values: a task finished under another language is still
    // finished.
    TTaskState State = TTaskState::Execute;
    bool Succeeded = false;
    // Ended by a stop of its job, not by the tablet: no failure of the tablet.
    bool Stopped = false;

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
    enum TState { None, Waiting, Working, Succeeded, Failed, Stopped };
    TState State = None;
    quint64 Job = 0;
    int Done = 0;   // its tasks of that job finished so far
    int Total = 0;  // its tasks of that job
    QString Reason; // the first failed task's name and reason
    // Its own share of the job's bytes while it works, in percent (-1: it moves nothing).
    int Share = -1;

    bool operator==(const TTabletJobState &) const = default;
};
// From a copy of a task log (TTaskLog::Copy), for the tablet of that key.
TTabletJobState TabletJobState(const QList<TTaskInfo> &tasks, const QString &tabletKey,
                               qint64 nowMs = 0);

// A task that failed on a tablet and has not succeeded there since.
struct TOpenFailure {
    QString Identity;
    QString Work;
    quint64 Job = 0;
    QString TaskName;
    QString Reason;
};

// The tablet's serial and its USB path: what stays when adb gives a re-plugged tablet a new
// transport id.
QString TabletIdentity(const TDeviceInfo &device);

// The milliseconds of a steady clock that the tasks' times are taken on.
qint64 TaskClockMs();

// How far one job has come: its own tasks, the bytes moved of those to move (a transfer
// under way estimated from the rate of those that finished), and the seconds left (-1 while
// nothing tells).
struct TJobProgress {
    quint64 Job = 0;
    int Done = 0;
    int Total = 0;
    qint64 BytesDone = 0;
    qint64 BytesTotal = 0;
    int SecondsLeft = -1;
    bool Running() const { return Done < Total; }
};
// The job still running that started last, else the last job; 0 for an empty log.
quint64 CurrentJob(const QList<TTaskInfo> &tasks);
// tabletKey "": the whole job; else that tablet's share of it.
TJobProgress JobProgress(const QList<TTaskInfo> &tasks, quint64 job, qint64 nowMs,
                         const QString &tabletKey = QString());
// "763 MB", "4.9 MB", "58 GB": three figures at most.
QString BytesText(qint64 bytes);
// "40 s", "4 min", "1 h 5 min" in the current language.
QString DurationText(int seconds);
// "Job 3: 12 of 87 tasks · 1.2 GB of 58 GB · about 4 min left" in the current language.
QString JobProgressText(const TJobProgress &progress);

// "[3] ": the prefix of per-tablet task names ("[–] " for a tablet without a number).
QString PositionPrefix(int position);

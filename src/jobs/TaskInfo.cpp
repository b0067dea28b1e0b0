#include "jobs/TaskInfo.h"

#include "common/TavLanguage.h"

std::mutex &TaskLock = *new std::mutex;
QList<TTaskInfoPtr> &TaskList = *new QList<TTaskInfoPtr>;

namespace {

TTaskTexts TextsOf(const TTavLanguage &language) {
    return {language.SYSTEM_TASK_STATE_EXECUTE(), language.SYSTEM_TASK_STATE_FINISHED(),
            language.SYSTEM_TASK_RESULT_SUCCESSED(), language.SYSTEM_TASK_RESULT_FAILED(),
            language.SYSTEM_TASK_STATE_WAITING()};
}

// Guarded by TaskLock, like the records that take their texts from it. Until a language is
// applied: the built-in texts, those of a catalogue without a file.
TTaskTexts &CurrentTexts() {
    static TTaskTexts *texts = new TTaskTexts(TextsOf(TTavLanguage(QString())));
    return *texts;
}

} // namespace

TTaskTexts TaskTexts() {
    std::lock_guard guard(TaskLock);
    return CurrentTexts();
}

void SetTaskTexts(const TTaskTexts &texts) {
    std::lock_guard guard(TaskLock);
    CurrentTexts() = texts;
}

void ApplyTaskTexts(const TTavLanguage &language) {
    SetTaskTexts(TextsOf(language));
}

TTaskInfoPtr NewTask(const QString &taskFile, const QString &taskName) {
    auto task = std::make_shared<TTaskInfo>();
    std::lock_guard guard(TaskLock);
    task->TaskFile = taskFile;
    task->TaskName = taskName;
    task->TaskState = CurrentTexts().TaskStateExecuteText;
    TaskList.append(task);
    return task;
}

TTaskInfoPtr NewWaitingTask(const QString &taskFile, const QString &taskName, const QString &serial,
                            int position, quint64 job, const QString &tablet) {
    auto task = std::make_shared<TTaskInfo>();
    std::lock_guard guard(TaskLock);
    task->TaskFile = taskFile;
    task->TaskName = taskName;
    task->Serial = serial;
    task->Tablet = tablet.isEmpty() ? serial : tablet;
    task->Position = position;
    task->Job = job;
    task->State = TTaskState::Waiting;
    task->TaskState = CurrentTexts().TaskStateWaitingText;
    TaskList.append(task);
    return task;
}

void StartTask(const TTaskInfoPtr &task) {
    std::lock_guard guard(TaskLock);
    if (task->State != TTaskState::Waiting)
        return;
    task->State = TTaskState::Execute;
    task->TaskState = CurrentTexts().TaskStateExecuteText;
}

void FinishUnfinished(const QList<TTaskInfoPtr> &tasks, const QString &reason) {
    for (const TTaskInfoPtr &task : tasks) {
        bool finished;
        {
            std::lock_guard guard(TaskLock);
            finished = task->Finished();
        }
        if (!finished)
            FinishTask(task, false, reason);
    }
}

void FinishTask(const TTaskInfoPtr &task, bool success, const QString &reason) {
    std::lock_guard guard(TaskLock);
    const TTaskTexts &texts = CurrentTexts();
    task->TaskResult = success ? texts.TaskResultSucceededText : texts.TaskResultFailedText;
    task->TaskReason = success ? QString() : reason.trimmed();
    task->Succeeded = success;
    task->TaskState = texts.TaskStateFinishedText;
    task->State = TTaskState::Finished;
}

int RemoveFinishedTasks() {
    std::lock_guard guard(TaskLock);
    return int(TaskList.removeIf([](const TTaskInfoPtr &task) { return task->Finished(); }));
}

QList<TTaskInfo> CopyTaskList() {
    std::lock_guard guard(TaskLock);
    QList<TTaskInfo> copy;
    copy.reserve(TaskList.size());
    for (const TTaskInfoPtr &task : TaskList)
        copy.append(*task);
    return copy;
}

TTabletJobState TabletJobState(const QList<TTaskInfo> &tasks, const QString &tablet) {
    TTabletJobState state;
    for (const TTaskInfo &task : tasks)
        if (task.Tablet == tablet && task.Job > state.Job)
            state.Job = task.Job;
    if (state.Job == 0 || tablet.isEmpty())
        return {};
    bool started = false;
    bool failed = false;
    for (const TTaskInfo &task : tasks) {
        if (task.Tablet != tablet || task.Job != state.Job)
            continue;
        ++state.Total;
        if (task.State != TTaskState::Waiting)
            started = true;
        if (!task.Finished())
            continue;
        ++state.Done;
        if (!task.Succeeded && !failed) {
            failed = true;
            state.Reason = task.TaskReason.isEmpty()
                               ? task.TaskName
                               : task.TaskName + QStringLiteral(": ") + task.TaskReason;
        }
    }
    if (state.Done == state.Total)
        state.State = failed ? TTabletJobState::Failed : TTabletJobState::Succeeded;
    else
        state.State = started ? TTabletJobState::Working : TTabletJobState::Waiting;
    return state;
}

#include "jobs/TaskLog.h"

TTaskInfoPtr TTaskLog::NewWaiting(const QString &taskFile, const QString &taskName,
                                  const QString &tablet, const QString &serial, int position,
                                  quint64 job) {
    auto task = std::make_shared<TTaskInfo>();
    task->TaskState = TaskTexts().TaskStateWaitingText;
    {
        std::lock_guard guard(lock);
        task->TaskFile = taskFile;
        task->TaskName = taskName;
        task->Tablet = tablet;
        task->Serial = serial;
        task->Position = position;
        task->Job = job;
        task->State = TTaskState::Waiting;
        tasks.append(task);
    }
    emit Changed();
    return task;
}

void TTaskLog::Start(const TTaskInfoPtr &task) {
    const QString executing = TaskTexts().TaskStateExecuteText;
    {
        std::lock_guard guard(lock);
        if (task->State != TTaskState::Waiting)
            return;
        task->State = TTaskState::Execute;
        task->TaskState = executing;
    }
    emit Changed();
}

namespace {

void FinishRecord(TTaskInfo &task, const TTaskTexts &texts, bool ok, const QString &reason) {
    task.TaskResult = ok ? texts.TaskResultSucceededText : texts.TaskResultFailedText;
    task.TaskReason = ok ? QString() : reason.trimmed();
    task.Succeeded = ok;
    task.TaskState = texts.TaskStateFinishedText;
    task.State = TTaskState::Finished;
}

} // namespace

void TTaskLog::Finish(const TTaskInfoPtr &task, bool ok, const QString &reason) {
    const TTaskTexts texts = TaskTexts();
    {
        std::lock_guard guard(lock);
        FinishRecord(*task, texts, ok, reason);
    }
    emit Changed();
}

void TTaskLog::FinishUnfinished(const QList<TTaskInfoPtr> &unfinished, const QString &reason) {
    const TTaskTexts texts = TaskTexts();
    bool changed = false;
    {
        std::lock_guard guard(lock);
        for (const TTaskInfoPtr &task : unfinished) {
            if (task->Finished())
                continue;
            FinishRecord(*task, texts, false, reason);
            changed = true;
        }
    }
    if (changed)
        emit Changed();
}

int TTaskLog::RemoveFinished() {
    qsizetype removed = 0;
    {
        std::lock_guard guard(lock);
        removed = tasks.removeIf([](const TTaskInfoPtr &task) { return task->Finished(); });
    }
    if (removed > 0)
        emit Changed();
    return int(removed);
}

QList<TTaskInfo> TTaskLog::Copy() const {
    std::lock_guard guard(lock);
    QList<TTaskInfo> copy;
    copy.reserve(tasks.size());
    for (const TTaskInfoPtr &task : tasks)
        copy.append(*task);
    return copy;
}

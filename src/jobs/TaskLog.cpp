#include "jobs/TaskLog.h"

#include "common/TavLanguage.h"

void TTaskLog::SetCart(const QString &cartName) {
    cart = cartName;
}

void TTaskLog::SetFailureCause(std::function<QString()> cause) {
    failureCause = std::move(cause);
}

QString TTaskLog::WithCause(const QString &reason) const {
    const QString cause = failureCause ? failureCause() : QString();
    if (cause.isEmpty())
        return reason;
    return reason.trimmed().isEmpty() ? cause
                                      : cause + QStringLiteral(" (") + reason.trimmed() + u')';
}

TTaskInfoPtr TTaskLog::NewWaiting(const QString &taskFile, const QString &taskName,
                                  const QString &tablet, const QString &serial, int position,
                                  quint64 job, const TTaskExtra &extra) {
    auto task = std::make_shared<TTaskInfo>();
    task->TaskState = TaskTexts().TaskStateWaitingText;
    {
        std::lock_guard guard(lock);
        task->Cart = cart;
        task->TaskFile = taskFile;
        task->TaskName = taskName;
        task->Tablet = tablet;
        task->Serial = serial;
        task->Position = position;
        task->Job = job;
        task->Identity = extra.Identity;
        task->Work = extra.Work;
        task->Bytes = extra.Bytes;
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
        task->StartedMs = TaskClockMs();
    }
    emit Changed();
}

namespace {

void FinishRecord(TTaskInfo &task, const TTaskTexts &texts, bool ok, const QString &reason,
                  bool stopped, const QString &stoppedText) {
    stopped = stopped && !ok;
    task.TaskResult =
        ok ? texts.TaskResultSucceededText : (stopped ? stoppedText : texts.TaskResultFailedText);
    task.TaskReason = ok ? QString() : reason.trimmed();
    task.Succeeded = ok;
    task.Stopped = stopped;
    task.TaskState = texts.TaskStateFinishedText;
    task.State = TTaskState::Finished;
    task.FinishedMs = TaskClockMs();
    if (task.StartedMs == 0)
        task.StartedMs = task.FinishedMs;
}

} // namespace

void TTaskLog::Settle(const TTaskInfo &task) {
    if (task.Identity.isEmpty() || task.Stopped)
        return;
    failures.removeIf([&](const TOpenFailure &open) {
        return open.Identity == task.Identity && open.Work == task.Work;
    });
    if (!task.Succeeded)
        failures.append({task.Identity, task.Work, task.Job, task.TaskName, task.TaskReason});
}

void TTaskLog::Finish(const TTaskInfoPtr &task, bool ok, const QString &reason, bool stopped) {
    const TTaskTexts texts = TaskTexts();
    const QString stoppedText = TTavLanguage::Current()->SYSTEM_TASK_RESULT_STOPPED();
    const QString why = ok || stopped ? reason : WithCause(reason);
    {
        std::lock_guard guard(lock);
        FinishRecord(*task, texts, ok, why, stopped, stoppedText);
        Settle(*task);
    }
    emit Changed();
}

void TTaskLog::FinishUnfinished(const QList<TTaskInfoPtr> &unfinished, const QString &reason,
                                bool stopped) {
    const TTaskTexts texts = TaskTexts();
    const QString stoppedText = TTavLanguage::Current()->SYSTEM_TASK_RESULT_STOPPED();
    const QString why = stopped ? reason : WithCause(reason);
    bool changed = false;
    {
        std::lock_guard guard(lock);
        for (const TTaskInfoPtr &task : unfinished) {
            if (task->Finished())
                continue;
            FinishRecord(*task, texts, false, why, stopped, stoppedText);
            Settle(*task);
            changed = true;
        }
    }
    if (changed)
        emit Changed();
}

QList<TOpenFailure> TTaskLog::OpenFailures() const {
    std::lock_guard guard(lock);
    return failures;
}

void TTaskLog::ClearFailures() {
    {
        std::lock_guard guard(lock);
        if (failures.isEmpty())
            return;
        failures.clear();
    }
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

#include "jobs/TaskInfo.h"

#include "common/TavLanguage.h"
#include "common/TavLanguageEntries.h"

#include <cstring>

std::mutex &TaskLock = *new std::mutex;
QList<TTaskInfoPtr> &TaskList = *new QList<TTaskInfoPtr>;

namespace {

// The catalogue's built-in text of an entry, without needing a catalogue object.
QString BuiltInText(const char *section, const char *key) {
#define SLATEHUB_BUILT_IN(s, k, text)                                                              \
    if (std::strcmp(section, #s) == 0 && std::strcmp(key, #k) == 0)                                \
        return QString::fromUtf8(text);
    SLATEHUB_LANGUAGE_ENTRIES(SLATEHUB_BUILT_IN)
#undef SLATEHUB_BUILT_IN
    return QString();
}

// Guarded by TaskLock, like the records that take their texts from it.
TTaskTexts &CurrentTexts() {
    static TTaskTexts *texts = new TTaskTexts{
        BuiltInText("SYSTEM", "TASK_STATE_EXECUTE"),
        BuiltInText("SYSTEM", "TASK_STATE_FINISHED"),
        BuiltInText("SYSTEM", "TASK_RESULT_SUCCESSED"),
        BuiltInText("SYSTEM", "TASK_RESULT_FAILED"),
    };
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
    SetTaskTexts({language.SYSTEM_TASK_STATE_EXECUTE(), language.SYSTEM_TASK_STATE_FINISHED(),
                  language.SYSTEM_TASK_RESULT_SUCCESSED(), language.SYSTEM_TASK_RESULT_FAILED()});
}

TTaskInfoPtr NewTask() {
    return NewTask(QString(), QString());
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

void SetTaskText(const TTaskInfoPtr &task, const QString &taskFile, const QString &taskName) {
    std::lock_guard guard(TaskLock);
    task->TaskFile = taskFile;
    task->TaskName = taskName;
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

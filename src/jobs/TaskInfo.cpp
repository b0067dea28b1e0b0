#include "jobs/TaskInfo.h"

#include "common/TavLanguage.h"
#include "device/DeviceParse.h"

#include <mutex>

namespace {

TTaskTexts TextsOf(const TTavLanguage &language) {
    return {language.SYSTEM_TASK_STATE_EXECUTE(), language.SYSTEM_TASK_STATE_FINISHED(),
            language.SYSTEM_TASK_RESULT_SUCCESSED(), language.SYSTEM_TASK_RESULT_FAILED(),
            language.SYSTEM_TASK_STATE_WAITING()};
}

// Never destroyed: a worker still inside an adb command when the program leaves may finish
// its task afterwards.
std::mutex &TextsLock() {
    static std::mutex *lock = new std::mutex;
    return *lock;
}

// Guarded by TextsLock. Until a language is applied: the built-in texts, those of a
// catalogue without a file.
TTaskTexts &CurrentTexts() {
    static TTaskTexts *texts = new TTaskTexts(TextsOf(TTavLanguage(QString())));
    return *texts;
}

} // namespace

TTaskTexts TaskTexts() {
    std::lock_guard guard(TextsLock());
    return CurrentTexts();
}

void SetTaskTexts(const TTaskTexts &texts) {
    std::lock_guard guard(TextsLock());
    CurrentTexts() = texts;
}

void ApplyTaskTexts(const TTavLanguage &language) {
    SetTaskTexts(TextsOf(language));
}

TTabletJobState TabletJobState(const QList<TTaskInfo> &tasks, const QString &tabletKey) {
    TTabletJobState state;
    for (const TTaskInfo &task : tasks)
        if (task.Tablet == tabletKey && task.Job > state.Job)
            state.Job = task.Job;
    if (state.Job == 0 || tabletKey.isEmpty())
        return {};
    bool started = false;
    bool failed = false;
    for (const TTaskInfo &task : tasks) {
        if (task.Tablet != tabletKey || task.Job != state.Job)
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

QString PositionPrefix(int position) {
    return QStringLiteral("[%1] ").arg(PositionText(position));
}

#include "jobs/TaskInfo.h"

#include "common/TavLanguage.h"
#include "device/Device.h"
#include "device/DeviceParse.h"

#include <chrono>
#include <cmath>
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

TTabletJobState TabletJobState(const QList<TTaskInfo> &tasks, const QString &tabletKey,
                               qint64 nowMs) {
    TTabletJobState state;
    for (const TTaskInfo &task : tasks)
        if (task.Tablet == tabletKey && task.Job > state.Job)
            state.Job = task.Job;
    if (state.Job == 0 || tabletKey.isEmpty())
        return {};
    bool started = false;
    bool failed = false;
    bool stopped = false;
    for (const TTaskInfo &task : tasks) {
        if (task.Tablet != tabletKey || task.Job != state.Job)
            continue;
        ++state.Total;
        if (task.State != TTaskState::Waiting)
            started = true;
        if (!task.Finished())
            continue;
        ++state.Done;
        if (task.Stopped)
            stopped = true;
        else if (!task.Succeeded && !failed) {
            failed = true;
            state.Reason = task.TaskReason.isEmpty()
                               ? task.TaskName
                               : task.TaskName + QStringLiteral(": ") + task.TaskReason;
        }
    }
    if (state.Done == state.Total)
        state.State = failed    ? TTabletJobState::Failed
                      : stopped ? TTabletJobState::Stopped
                                : TTabletJobState::Succeeded;
    else
        state.State = started ? TTabletJobState::Working : TTabletJobState::Waiting;
    if (state.State == TTabletJobState::Working) {
        const TJobProgress own =
            JobProgress(tasks, state.Job, nowMs > 0 ? nowMs : TaskClockMs(), tabletKey);
        if (own.BytesTotal > 0)
            state.Share = int(own.BytesDone * 100 / own.BytesTotal);
    }
    return state;
}

QString TabletIdentity(const TDeviceInfo &device) {
    return device.Serial + u'@' + device.UsbPath;
}

qint64 TaskClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

quint64 CurrentJob(const QList<TTaskInfo> &tasks) {
    quint64 last = 0;
    quint64 running = 0;
    for (const TTaskInfo &task : tasks) {
        last = qMax(last, task.Job);
        if (!task.Finished())
            running = qMax(running, task.Job);
    }
    return running > 0 ? running : last;
}

TJobProgress JobProgress(const QList<TTaskInfo> &tasks, quint64 job, qint64 nowMs,
                         const QString &tabletKey) {
    TJobProgress progress;
    progress.Job = job;
    // The rate of one transfer, from those of the whole job that succeeded: a tablet's own
    // first transfer is estimated from the others'.
    qint64 movedBytes = 0;
    qint64 movedMs = 0;
    qint64 firstStart = 0;
    for (const TTaskInfo &task : tasks) {
        if (task.Job != job)
            continue;
        if (task.StartedMs > 0 && (firstStart == 0 || task.StartedMs < firstStart))
            firstStart = task.StartedMs;
        if (task.Finished() && task.Succeeded && task.Bytes > 0 && task.StartedMs > 0) {
            movedBytes += task.Bytes;
            movedMs += qMax<qint64>(1, task.FinishedMs - task.StartedMs);
        }
    }
    const double perTransfer = movedMs > 0 ? double(movedBytes) / double(movedMs) : 0.0;
    for (const TTaskInfo &task : tasks) {
        if (task.Job != job || (!tabletKey.isEmpty() && task.Tablet != tabletKey))
            continue;
        ++progress.Total;
        if (task.Finished()) {
            ++progress.Done;
            // What failed or was stopped is no longer to move.
            if (task.Succeeded) {
                progress.BytesDone += task.Bytes;
                progress.BytesTotal += task.Bytes;
            }
            continue;
        }
        progress.BytesTotal += task.Bytes;
        if (task.State == TTaskState::Execute && task.Bytes > 0 && task.StartedMs > 0 &&
            perTransfer > 0)
            // Never the whole of it: only the tablet's answer says it arrived.
            progress.BytesDone += qMin(qint64(task.Bytes * 0.95),
                                       qint64(perTransfer * double(nowMs - task.StartedMs)));
    }
    if (!progress.Running()) {
        progress.SecondsLeft = 0;
        return progress;
    }
    const qint64 elapsed = firstStart > 0 ? nowMs - firstStart : 0;
    if (elapsed <= 0)
        return progress;
    if (progress.BytesTotal > 0) {
        if (progress.BytesDone > 0)
            progress.SecondsLeft =
                int(std::ceil(double(progress.BytesTotal - progress.BytesDone) * double(elapsed) /
                              double(progress.BytesDone) / 1000.0));
    } else if (progress.Done > 0) {
        progress.SecondsLeft = int(std::ceil(double(progress.Total - progress.Done) *
                                             double(elapsed) / progress.Done / 1000.0));
    }
    return progress;
}

QString BytesText(qint64 bytes) {
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(qMax<qint64>(0, bytes));
    int unit = 0;
    while (value >= 1000.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    // Three figures at most: "4.9 MB", "763 MB", "58 GB".
    const int decimals = unit == 0 || value >= 10.0 ? 0 : 1;
    return QString::number(value, 'f', decimals) + u' ' + QLatin1String(units[unit]);
}

QString DurationText(int seconds) {
    const auto language = TTavLanguage::Current();
    if (seconds < 60)
        return TTavLanguage::Format(language->SYSTEM_DURATION_SECONDS(),
                                    {QString::number(qMax(1, seconds))});
    const int minutes = (seconds + 30) / 60;
    if (minutes < 60)
        return TTavLanguage::Format(language->SYSTEM_DURATION_MINUTES(),
                                    {QString::number(minutes)});
    return TTavLanguage::Format(language->SYSTEM_DURATION_HOURS(),
                                {QString::number(minutes / 60), QString::number(minutes % 60)});
}

QString JobProgressText(const TJobProgress &progress) {
    const auto language = TTavLanguage::Current();
    QString text =
        TTavLanguage::Format(language->SYSTEM_JOB_PROGRESS(),
                             {QString::number(progress.Job), QString::number(progress.Done),
                              QString::number(progress.Total)});
    if (progress.BytesTotal > 0)
        text += QStringLiteral(" · ") + TTavLanguage::Format(language->SYSTEM_JOB_PROGRESS_BYTES(),
                                                             {BytesText(progress.BytesDone),
                                                              BytesText(progress.BytesTotal)});
    if (progress.Running())
        text +=
            QStringLiteral(" · ") +
            (progress.SecondsLeft >= 0 ? TTavLanguage::Format(language->SYSTEM_JOB_PROGRESS_LEFT(),
                                                              {DurationText(progress.SecondsLeft)})
                                       : language->SYSTEM_JOB_PROGRESS_ESTIMATING());
    return text;
}

QString PositionPrefix(int position) {
    return QStringLiteral("[%1] ").arg(PositionText(position));
}

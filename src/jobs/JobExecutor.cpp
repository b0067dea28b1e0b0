#include "jobs/JobExecutor.h"

#include "common/Log.h"
#include "common/TavLanguage.h"
#include "device/DeviceHold.h"
#include "device/DeviceRegistry.h"

#include <vector>

struct TJobExecutor::TJob {
    std::stop_source Source;
    std::shared_ptr<TTurnScheduler> Turns;
    std::function<void()> OnDone;
    int Left = 0; // workers not yet ended; guarded by the executor's lock
};

namespace {

// One tablet's steps in order, until one is stopped or fails for the rest.
void RunSteps(const TTabletPlan &tablet, const QList<TTaskInfoPtr> &tasks, TTaskLog &log,
              TTurnScheduler &turns, std::stop_token stop, QString *laterReason) {
    for (qsizetype i = 0; i < tablet.Steps.size() && i < tasks.size(); ++i) {
        if (stop.stop_requested())
            return;
        const TJobStep &step = tablet.Steps.at(i);
        const TTaskInfoPtr &task = tasks.at(i);
        const TStepRun run{tablet.Device, turns, stop, [&] { log.Start(task); }};
        const std::optional<TStepResult> result = step.Run(run);
        if (!result)
            return;
        // A command the stop cut off failed through no fault of the tablet.
        log.Finish(task, result->Ok, result->Reason, !result->Ok && stop.stop_requested());
        if (!result->Ok && step.LaterStepsFailWith) {
            *laterReason = step.LaterStepsFailWith(result->Reason);
            return;
        }
    }
}

} // namespace

TJobExecutor::TJobExecutor() : workers(QStringLiteral("Job work thread"), lcJobs) {}

TJobExecutor::~TJobExecutor() {
    Close(std::chrono::hours(24 * 365));
}

quint64 TJobExecutor::Start(TJobPlan plan, std::shared_ptr<TTaskLog> log,
                            std::shared_ptr<TTurnScheduler> turns, std::function<void()> onDone) {
    if (!log)
        log = std::make_shared<TTaskLog>();
    if (!turns)
        turns = std::make_shared<TTurnScheduler>();
    plan.Tablets.removeIf([](const TTabletPlan &tablet) { return !tablet.Device; });

    auto job = std::make_shared<TJob>();
    job->Turns = turns;
    job->OnDone = std::move(onDone);
    // A job without tablets still ends on a worker of its own, as every other job does.
    job->Left = int(std::max<qsizetype>(1, plan.Tablets.size()));
    quint64 id = 0;
    {
        std::lock_guard guard(lock);
        id = ++lastId;
        if (closed)
            job->Source.request_stop();
        jobs.emplace(id, job);
    }

    TDeviceList devices;
    for (const TTabletPlan &tablet : std::as_const(plan.Tablets))
        devices.append(tablet.Device);
    TDeviceHold hold(devices);

    // Every task now, so the total is right from the first second.
    for (const TJobFailure &failure : std::as_const(plan.Failures)) {
        const TTaskInfoPtr task =
            log->NewWaiting(failure.File, failure.Name, QString(), QString(), 0, id);
        log->Start(task);
        log->Finish(task, false, failure.Reason);
    }
    // Recycle and shutdown name no file; the shutdown's caption follows the language.
    const bool fileNamesWork = plan.Kind != TJobKind::Recycle && plan.Kind != TJobKind::Shutdown;
    const QString kind = QString::number(int(plan.Kind)) + u':';
    std::vector<QList<TTaskInfoPtr>> tasks;
    for (const TTabletPlan &tablet : std::as_const(plan.Tablets)) {
        QList<TTaskInfoPtr> own;
        const QString identity = TabletIdentity(*tablet.Device);
        for (const TJobStep &step : tablet.Steps)
            own.append(log->NewWaiting(
                step.File, step.Name, tablet.Tablet, tablet.Device->Serial, tablet.Device->Position,
                id, {identity, kind + (fileNamesWork ? step.File : QString()), step.Bytes}));
        tasks.push_back(std::move(own));
    }

    if (plan.Tablets.isEmpty()) {
        workers.Start([this, id](std::stop_token) { Ended(id); }, job->Source);
        return id;
    }

    // Dealt out in turn over the root ports: the first workers to ask for turns must not all
    // hang on one hub, which would take every turn before the others had started.
    std::vector<bool> handedOut(size_t(plan.Tablets.size()), false);
    for (const TDeviceInfoPtr &device : TDeviceRegistry::DealtOverRootPorts(devices)) {
        qsizetype index = 0;
        while (plan.Tablets.at(index).Device != device || handedOut[size_t(index)])
            ++index;
        handedOut[size_t(index)] = true;
        auto tablet = std::make_shared<TTabletPlan>(std::move(plan.Tablets[index]));
        auto own = std::make_shared<TDeviceHold>(hold.TakeAt(hold.Devices().indexOf(device)));
        workers.Start(
            [this, id, tablet, own, log, turns, mine = tasks[size_t(index)]](std::stop_token stop) {
                // However the steps end, their tasks are finished and the tablet goes back
                // before anyone hears that the worker ended.
                QString laterReason;
                struct TEnd {
                    std::function<void()> Run;
                    ~TEnd() { Run(); }
                } end{[&] {
                    log->FinishUnfinished(
                        mine,
                        laterReason.isEmpty()
                            ? TTavLanguage::Current()->SYSTEM_TASK_REASON_STOPPED()
                            : laterReason,
                        laterReason.isEmpty());
                    own->Release();
                    Ended(id);
                }};
                RunSteps(*tablet, mine, *log, *turns, stop, &laterReason);
            },
            job->Source);
    }
    return id;
}

void TJobExecutor::Ended(quint64 id) {
    std::function<void()> onDone;
    {
        std::lock_guard guard(lock);
        const auto at = jobs.find(id);
        if (at == jobs.end() || --at->second->Left > 0)
            return;
        onDone = std::move(at->second->OnDone);
        jobs.erase(at);
    }
    if (onDone)
        onDone();
}

int TJobExecutor::Running() const {
    return workers.Running();
}

void TJobExecutor::Stop(quint64 job) {
    std::shared_ptr<TTurnScheduler> turns;
    {
        std::lock_guard guard(lock);
        const auto at = jobs.find(job);
        if (at == jobs.end())
            return;
        at->second->Source.request_stop();
        turns = at->second->Turns;
    }
    turns->WakeAll();
}

void TJobExecutor::StopAll() {
    std::vector<std::shared_ptr<TTurnScheduler>> woken;
    {
        std::lock_guard guard(lock);
        for (const auto &[id, job] : jobs) {
            job->Source.request_stop();
            woken.push_back(job->Turns);
        }
    }
    for (const auto &turns : woken)
        turns->WakeAll();
}

bool TJobExecutor::Wait(std::chrono::milliseconds deadline) {
    return workers.Wait(deadline);
}

bool TJobExecutor::Close(std::chrono::milliseconds deadline) {
    {
        std::lock_guard guard(lock);
        closed = true;
    }
    StopAll();
    return Wait(deadline);
}

#pragma once

#include "common/Worker.h"
#include "device/Turns.h"
#include "jobs/JobPlan.h"
#include "jobs/TaskLog.h"

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

// Runs job plans, one worker per tablet of a plan, whatever the job: a tablet that hangs
// delays only itself. The executor's own group of workers holds every one of them, so the
// executor's stop and wait reach exactly the jobs it started. Its destructor stops them all
// and waits for them.
class TJobExecutor {
public:
    TJobExecutor();
    ~TJobExecutor();
    TJobExecutor(const TJobExecutor &) = delete;
    TJobExecutor &operator=(const TJobExecutor &) = delete;

    // Takes the plan's tablets into the job (TDeviceHold), makes every task of the plan in
    // log at once (the failures finished, the rest waiting), then starts one worker per
    // tablet, dealt out over the root ports. Each worker runs its tablet's steps in order,
    // taking transfer turns from turns, finishes as stopped what it did not come to, and
    // gives its tablet back as it ends. onDone is called once, on the last worker's thread,
    // when the job has ended (it must not wait for this executor). Returns the job's id,
    // unique in this executor and rising (TTaskInfo::Job). After Close a job's workers stop
    // at once.
    quint64 Start(TJobPlan plan, std::shared_ptr<TTaskLog> log,
                  std::shared_ptr<TTurnScheduler> turns, std::function<void()> onDone = {});

    // Workers running now, over all jobs.
    int Running() const;
    // Asks the workers of that job (of every job) to stop: the adb command each runs is ended
    // at once, a worker waiting for a turn gives up, and none starts a further step.
    void Stop(quint64 job);
    void StopAll();
    // Waits until no worker runs; false when the deadline passed first. Never from a worker.
    bool Wait(std::chrono::milliseconds deadline);
    // Closing the program: every job stops, later ones stop at once; waits for the workers.
    bool Close(std::chrono::milliseconds deadline);

private:
    struct TJob;
    void Ended(quint64 id);

    mutable std::mutex lock;
    std::map<quint64, std::shared_ptr<TJob>> jobs; // those with a worker still running
    quint64 lastId = 0;
    bool closed = false;
    // Last: destroyed first, so no worker is left that could reach the members above.
    TWorkerGroup workers;
};

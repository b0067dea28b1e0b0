#pragma once

// The shape every batch job shares: a worker thread that frees itself when its run ends,
// tested for termination (and, where the job says so, for AppClosing) between commands,
// and tracked in a process-wide registry so the program can close without freeing anything
// a worker still uses.

#include "device/DeviceHold.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

// Every job and per-tablet worker runs in one process-wide group of workers (common/Worker.h).
class TWorkerThread {
public:
    TWorkerThread() = default;
    virtual ~TWorkerThread() = default;
    TWorkerThread(const TWorkerThread &) = delete;
    TWorkerThread &operator=(const TWorkerThread &) = delete;

    // Runs the worker on a thread of its own at a low priority. The thread owns it from here
    // on and frees it when the run ends; the weak handle lets a holder ask it to stop.
    static std::weak_ptr<TWorkerThread> Start(std::unique_ptr<TWorkerThread> worker);

    // Asks the worker to stop: the adb command it is running is ended at once, and the worker
    // stops at its next test.
    void Terminate();
    bool Terminated() const { return stopSource.stop_requested(); }

    // ---- Every running worker (every job and per-tablet worker) -------------------------
    static int RunningWorkers();
    // Asks every running worker to stop (see Terminate).
    static void TerminateAll();
    // Waits until no worker runs and every ended thread is joined (never call it from a
    // worker: it would wait for itself). False when the deadline passed first; the workers
    // still running then keep what they use alive (task list, device records), so leaving
    // the process is safe, just abrupt for them.
    static bool WaitForWorkers(std::chrono::milliseconds deadline);
    // For closing the program: sets AppClosing, stops every worker and waits for them.
    static bool CloseWorkers(std::chrono::milliseconds deadline);

protected:
    virtual void Execute() = 0;

    // The test of the install and push jobs: termination requested or the program closing.
    bool Stopping() const;
    // Hand it to every adb command the worker runs, so that Terminate ends that command.
    std::stop_token StopToken() const { return stopSource.get_token(); }

private:
    std::stop_source stopSource;
};

// A job over tablets. It takes them when it is made (TDeviceHold) and gives back each one
// when the work on it has ended: the job's own at the end of its run, a per-tablet worker's
// at the end of that worker. Create it, optionally set OnDone, hand it to Start.
class TJobThread : public TWorkerThread {
public:
    explicit TJobThread(TDeviceList devices)
        : hold(std::move(devices)), devices(hold.Devices()), id(++lastId) {}

    // Unique in the process, rising: the job of a task record (TTaskInfo::Job).
    quint64 Id() const { return id; }

    // Called once on the job's own thread when its run has ended, after it gave back the
    // tablets it still held.
    std::function<void()> OnDone;

protected:
    void Execute() final;
    // The job's own work over devices.
    virtual void Run() = 0;
    // Starts one worker per tablet, made by make with the hold on that tablet, until the job
    // is stopping. The tablets never handed to a worker go back with the job's hold.
    void StartPerDevice(const std::function<std::unique_ptr<TWorkerThread>(TDeviceHold)> &make);

    // Makes the tasks of every tablet waiting: names(device) gives each task's file and name.
    // Called at the start of Run, so the task view's total is right from the first second.
    using TTaskNames = QList<std::pair<QString, QString>>;
    void MakeWaitingTasks(const std::function<TTaskNames(const TDeviceInfo &)> &names);
    // The waiting tasks of device, in the order made.
    QList<std::shared_ptr<class TTaskInfo>> TasksOf(const TDeviceInfoPtr &device) const;
    // Finishes, as stopped, the tasks of the tablets never handed to a worker.
    void FinishTasksNotHandedOut();

    TDeviceHold hold;
    const TDeviceList devices; // the tablets taken, in the order given

private:
    const quint64 id;
    static inline std::atomic<quint64> lastId{0};
    std::vector<std::pair<TDeviceInfoPtr, QList<std::shared_ptr<class TTaskInfo>>>> tasks;
    std::vector<TDeviceInfoPtr> handedOut;
};

// ---- Limit on adb runs of the install and push workers -----------------------------------

// The most turns that were out at once, counted since the last ResetMostRunning.
struct TTurnFigures {
    int Overall = 0;
    std::map<int, int> ByRootPort; // root-hub port (0: unknown) -> most out at once there
    // The most a root port held, counted only at the moments it was given a turn while
    // tablets on another root port were waiting.
    int WhileOthersWaited = 0;
};

// One turn to run an adb transfer, shared by the per-tablet workers of every running install
// and push job. With a limit of n >= 1 at most n turns are out at once counting every running
// worker. The tablets behind one root-hub port share its bandwidth, so a free turn goes to
// the root port that has waiters and the fewest turns out, ties to the one whose waiter came
// first, and within a root port in arrival order. A limit below 1 waits for nobody (its runs
// still count against the limits of others).
class TAdbTurn {
public:
    // Waits for a turn for a tablet on rootPort (0: not known, a group of its own); gives up
    // (ok() false) when the worker is asked to stop meanwhile.
    TAdbTurn(int limit, int rootPort, const std::function<bool()> &stopping);
    ~TAdbTurn();
    TAdbTurn(const TAdbTurn &) = delete;
    TAdbTurn &operator=(const TAdbTurn &) = delete;

    bool ok() const { return held; }

    // Turns out right now, across all jobs.
    static int Running();
    // Workers waiting for a turn right now.
    static int Waiting();
    static TTurnFigures MostRunning();
    // Starts the figures again from the turns out now.
    static void ResetMostRunning();
    // Wakes every waiter so it can test whether it should stop.
    static void WakeAll();

private:
    bool held = false;
    int rootPort = 0;
};

// ---- Task texts --------------------------------------------------------------------------

// "[3] ": the prefix of per-tablet task names ("[–] " for a tablet without a number).
QString PositionPrefix(int position);

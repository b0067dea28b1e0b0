#include "jobs/JobThread.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "common/Worker.h"
#include "device/Device.h"
#include "device/DeviceParse.h"
#include "device/DeviceRegistry.h"
#include "jobs/TaskInfo.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Never destroyed: a worker past the close deadline may still be running.
TWorkerGroup &Workers() {
    static TWorkerGroup *workers = new TWorkerGroup(QStringLiteral("Job work thread"), lcJobs);
    return *workers;
}

} // namespace

std::weak_ptr<TWorkerThread> TWorkerThread::Start(std::unique_ptr<TWorkerThread> worker) {
    std::shared_ptr<TWorkerThread> self(std::move(worker));
    std::weak_ptr<TWorkerThread> handle = self;
    const std::stop_source source = self->stopSource;
    // The worker is freed on its own thread when Execute returns (the group drops the work).
    Workers().Start([self = std::move(self)](std::stop_token) mutable { self->Execute(); }, source);
    return handle;
}

void TWorkerThread::Terminate() {
    stopSource.request_stop();
    TAdbTurn::WakeAll();
}

bool TWorkerThread::Stopping() const {
    return Terminated() || AppClosing.load();
}

int TWorkerThread::RunningWorkers() {
    return Workers().Running();
}

void TWorkerThread::TerminateAll() {
    Workers().RequestStop();
    TAdbTurn::WakeAll();
}

bool TWorkerThread::WaitForWorkers(std::chrono::milliseconds deadline) {
    return Workers().Wait(deadline);
}

bool TWorkerThread::CloseWorkers(std::chrono::milliseconds deadline) {
    AppClosing = true;
    TerminateAll();
    return WaitForWorkers(deadline);
}

void TJobThread::StartPerDevice(
    const std::function<std::unique_ptr<TWorkerThread>(TDeviceHold)> &make) {
    // Dealt out in turn over the root ports: the first workers to ask for adb turns must not
    // all hang on one hub, which would take every turn before the others had started.
    for (const TDeviceInfoPtr &device : TDeviceRegistry::DealtOverRootPorts(hold.Devices())) {
        if (Stopping())
            break;
        TDeviceHold tablet = hold.TakeAt(hold.Devices().indexOf(device));
        handedOut.push_back(tablet.Devices().value(0));
        Start(make(std::move(tablet)));
    }
}

void TJobThread::MakeWaitingTasks(const std::function<TTaskNames(const TDeviceInfo &)> &names) {
    for (const TDeviceInfoPtr &device : devices) {
        QList<TTaskInfoPtr> made;
        const QString prefix = PositionPrefix(device->Position);
        for (const auto &[file, name] : names(*device))
            made.append(NewWaitingTask(file, prefix + name, device->Serial, device->Position, id,
                                       device->Key()));
        tasks.emplace_back(device, std::move(made));
    }
}

QList<TTaskInfoPtr> TJobThread::TasksOf(const TDeviceInfoPtr &device) const {
    for (const auto &[owner, made] : tasks)
        if (owner == device)
            return made;
    return {};
}

void TJobThread::FinishTasksNotHandedOut() {
    const QString stopped = TTavLanguage::Current()->SYSTEM_TASK_REASON_STOPPED();
    for (const auto &[owner, made] : tasks)
        if (std::find(handedOut.begin(), handedOut.end(), owner) == handedOut.end())
            FinishUnfinished(made, stopped);
}

void TJobThread::Execute() {
    Run();
    // What the job's own thread did not come to (stopped), and the tablets it never handed
    // to a worker: their waiting tasks end as stopped, none is left waiting.
    FinishTasksNotHandedOut();
    hold.Release();
    if (OnDone)
        OnDone();
}

// ---- TAdbTurn ------------------------------------------------------------------------------

namespace {

struct TWaiter {
    std::uint64_t Ticket;
    int RootPort;
};

struct TTurns {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    std::map<int, int> runningByPort;
    std::uint64_t nextTicket = 1; // 0 stands for none
    std::vector<TWaiter> waiters; // in arrival order
    TTurnFigures most;

    int RunningOn(int port) const {
        const auto at = runningByPort.find(port);
        return at == runningByPort.end() ? 0 : at->second;
    }

    // The waiter whose turn is next: the earliest one of the root port with the fewest turns
    // out.
    std::uint64_t Next() const {
        const TWaiter *best = nullptr;
        int bestRunning = 0;
        for (const TWaiter &waiter : waiters) {
            const int onPort = RunningOn(waiter.RootPort);
            if (!best || onPort < bestRunning) {
                best = &waiter;
                bestRunning = onPort;
            }
        }
        return best ? best->Ticket : 0;
    }

    void Take(int port) {
        ++running;
        const int onPort = ++runningByPort[port];
        most.Overall = std::max(most.Overall, running);
        most.ByRootPort[port] = std::max(most.ByRootPort[port], onPort);
        const bool othersWait =
            std::any_of(waiters.begin(), waiters.end(),
                        [port](const TWaiter &w) { return w.RootPort != port; });
        if (othersWait)
            most.WhileOthersWaited = std::max(most.WhileOthersWaited, onPort);
    }
};

TTurns &Turns() {
    static TTurns *turns = new TTurns;
    return *turns;
}

} // namespace

TAdbTurn::TAdbTurn(int limit, int rootPort, const std::function<bool()> &stopping)
    : rootPort(rootPort) {
    TTurns &turns = Turns();
    std::unique_lock guard(turns.lock);
    if (limit < 1) {
        turns.Take(rootPort);
        held = true;
        return;
    }
    const std::uint64_t ticket = turns.nextTicket++;
    turns.waiters.push_back({ticket, rootPort});
    const auto leave = [&] {
        std::erase_if(turns.waiters, [ticket](const TWaiter &w) { return w.Ticket == ticket; });
    };
    for (;;) {
        if (stopping()) {
            leave();
            break;
        }
        if (turns.running < limit && turns.Next() == ticket) {
            leave();
            turns.Take(rootPort);
            held = true;
            break;
        }
        // Woken by every release and stop request; the timeout only covers AppClosing set
        // without a call that wakes us.
        turns.changed.wait_for(guard, std::chrono::milliseconds(200));
    }
    guard.unlock();
    // Another waiter may be next now (or the next one left).
    turns.changed.notify_all();
}

TAdbTurn::~TAdbTurn() {
    if (!held)
        return;
    TTurns &turns = Turns();
    {
        std::lock_guard guard(turns.lock);
        --turns.running;
        if (--turns.runningByPort[rootPort] == 0)
            turns.runningByPort.erase(rootPort);
    }
    turns.changed.notify_all();
}

int TAdbTurn::Running() {
    TTurns &turns = Turns();
    std::lock_guard guard(turns.lock);
    return turns.running;
}

int TAdbTurn::Waiting() {
    TTurns &turns = Turns();
    std::lock_guard guard(turns.lock);
    return int(turns.waiters.size());
}

TTurnFigures TAdbTurn::MostRunning() {
    TTurns &turns = Turns();
    std::lock_guard guard(turns.lock);
    return turns.most;
}

void TAdbTurn::ResetMostRunning() {
    TTurns &turns = Turns();
    std::lock_guard guard(turns.lock);
    turns.most = TTurnFigures{};
    turns.most.Overall = turns.running;
    turns.most.ByRootPort = turns.runningByPort;
}

void TAdbTurn::WakeAll() {
    TTurns &turns = Turns();
    { std::lock_guard guard(turns.lock); }
    turns.changed.notify_all();
}

// ---- Texts -----------------------------------------------------------------------------

QString PositionPrefix(int position) {
    return QStringLiteral("[%1] ").arg(PositionText(position));
}

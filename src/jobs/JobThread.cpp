#include "jobs/JobThread.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "common/Worker.h"
#include "device/Device.h"
#include "device/DeviceParse.h"

#include <condition_variable>
#include <deque>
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
    while (!hold.IsEmpty() && !Stopping())
        Start(make(hold.TakeAt(0)));
}

void TJobThread::Execute() {
    Run();
    hold.Release();
    if (OnDone)
        OnDone();
}

// ---- TAdbTurn ------------------------------------------------------------------------------

namespace {

struct TTurns {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    std::uint64_t nextTicket = 0;
    std::deque<std::uint64_t> queue;
};

TTurns &Turns() {
    static TTurns *turns = new TTurns;
    return *turns;
}

} // namespace

TAdbTurn::TAdbTurn(int limit, const std::function<bool()> &stopping) {
    TTurns &turns = Turns();
    std::unique_lock guard(turns.lock);
    if (limit < 1) {
        ++turns.running;
        held = true;
        return;
    }
    const std::uint64_t ticket = turns.nextTicket++;
    turns.queue.push_back(ticket);
    for (;;) {
        if (stopping()) {
            std::erase(turns.queue, ticket);
            break;
        }
        if (turns.queue.front() == ticket && turns.running < limit) {
            turns.queue.pop_front();
            ++turns.running;
            held = true;
            break;
        }
        // Woken by every release and stop request; the timeout only covers AppClosing set
        // without a call that wakes us.
        turns.changed.wait_for(guard, std::chrono::milliseconds(200));
    }
    guard.unlock();
    // The next in line may be free to go now (or the head left the queue).
    turns.changed.notify_all();
}

TAdbTurn::~TAdbTurn() {
    if (!held)
        return;
    TTurns &turns = Turns();
    {
        std::lock_guard guard(turns.lock);
        --turns.running;
    }
    turns.changed.notify_all();
}

int TAdbTurn::Running() {
    TTurns &turns = Turns();
    std::lock_guard guard(turns.lock);
    return turns.running;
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

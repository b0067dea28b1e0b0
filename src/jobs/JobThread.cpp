#include "jobs/JobThread.h"

#include "common/Global.h"
#include "common/TavFunction.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Never destroyed: a worker past the close deadline may still unregister itself.
struct TRegistry {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::shared_ptr<TWorkerThread>> running;
    // Threads whose run has ended but that nobody has joined yet.
    std::vector<std::thread> ended;
    // Threads handed out but not yet moved to ended, by their ids.
    std::vector<std::pair<std::thread::id, std::thread>> live;
};

TRegistry &Registry() {
    static TRegistry *registry = new TRegistry;
    return *registry;
}

void JoinEnded(std::vector<std::thread> threads) {
    for (std::thread &thread : threads)
        if (thread.joinable())
            thread.join();
}

} // namespace

std::weak_ptr<TWorkerThread> TWorkerThread::Start(std::unique_ptr<TWorkerThread> worker) {
    std::shared_ptr<TWorkerThread> self(std::move(worker));
    std::weak_ptr<TWorkerThread> handle = self;
    TRegistry &registry = Registry();
    std::vector<std::thread> toJoin;
    {
        std::lock_guard guard(registry.lock);
        registry.running.push_back(self);
        // Held until the thread is filed under live, so it cannot end before.
        std::thread thread(&TWorkerThread::Run, self);
        registry.live.emplace_back(thread.get_id(), std::move(thread));
        toJoin.swap(registry.ended);
    }
    JoinEnded(std::move(toJoin));
    return handle;
}

void TWorkerThread::Run(std::shared_ptr<TWorkerThread> self) {
    LowerThreadPriority();
    try {
        self->Execute();
    } catch (const std::exception &e) {
        OutputDebugString(QStringLiteral("Job work thread error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        OutputDebugString(QStringLiteral("Job work thread error: unknown"));
    }
    TRegistry &registry = Registry();
    std::shared_ptr<TWorkerThread> last;
    {
        std::lock_guard guard(registry.lock);
        auto &running = registry.running;
        for (auto it = running.begin(); it != running.end(); ++it) {
            if (it->get() == self.get()) {
                last = std::move(*it);
                running.erase(it);
                break;
            }
        }
    }
    // The worker is freed here, on its own thread, before anyone hears it has ended.
    last.reset();
    self.reset();
    {
        std::lock_guard guard(registry.lock);
        const auto me = std::this_thread::get_id();
        for (auto it = registry.live.begin(); it != registry.live.end(); ++it) {
            if (it->first == me) {
                registry.ended.push_back(std::move(it->second));
                registry.live.erase(it);
                break;
            }
        }
    }
    registry.changed.notify_all();
}

void TWorkerThread::Terminate() {
    terminated = true;
    TAdbTurn::WakeAll();
}

bool TWorkerThread::Stopping() const {
    return Terminated() || AppClosing.load();
}

int TWorkerThread::RunningWorkers() {
    TRegistry &registry = Registry();
    std::lock_guard guard(registry.lock);
    return int(registry.live.size());
}

void TWorkerThread::TerminateAll() {
    TRegistry &registry = Registry();
    std::lock_guard guard(registry.lock);
    for (const auto &worker : registry.running)
        worker->terminated = true;
    TAdbTurn::WakeAll();
}

bool TWorkerThread::WaitForWorkers(std::chrono::milliseconds deadline) {
    TRegistry &registry = Registry();
    std::vector<std::thread> toJoin;
    {
        std::unique_lock guard(registry.lock);
        if (!registry.changed.wait_for(guard, deadline, [&] { return registry.live.empty(); }))
            return false;
        toJoin.swap(registry.ended);
    }
    JoinEnded(std::move(toJoin));
    return true;
}

bool TWorkerThread::CloseWorkers(std::chrono::milliseconds deadline) {
    AppClosing = true;
    TerminateAll();
    return WaitForWorkers(deadline);
}

void TJobThread::StartPerDevice(
    const std::function<std::unique_ptr<TWorkerThread>(TDeviceInfoPtr)> &make) {
    qsizetype dispatched = 0;
    for (; dispatched < devices.size(); ++dispatched) {
        if (Stopping())
            break;
        Start(make(devices.at(dispatched)));
    }
    for (qsizetype i = dispatched; i < devices.size(); ++i)
        devices.at(i)->InJob = false;
}

void TJobThread::Execute() {
    Run();
    if (OnDone)
        OnDone(std::move(devices));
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

QString FormatText(const QString &format, const QStringList &args) {
    QString out;
    out.reserve(format.size() + 32);
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'%' && i + 1 < format.size()) {
            const QChar conversion = format.at(i + 1);
            if (conversion == u'%') {
                out.append(u'%');
                ++i;
                continue;
            }
            if (conversion == u's' || conversion == u'd') {
                if (next < args.size())
                    out.append(args.at(next));
                ++next;
                ++i;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

QString PositionPrefix(int position) {
    return QStringLiteral("[%1] ").arg(position);
}

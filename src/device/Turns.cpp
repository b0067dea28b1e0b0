#include "device/Turns.h"

#include <algorithm>
#include <chrono>

int TTurnScheduler::RunningOn(const QString &port) const {
    const auto at = runningByPort.find(port);
    return at == runningByPort.end() ? 0 : at->second;
}

// The waiter whose turn is next: the earliest one of the root port with the fewest turns out.
std::uint64_t TTurnScheduler::Next() const {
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

// Whether the waiter of that ticket, on that root port, is to take a turn now.
bool TTurnScheduler::MayTake(std::uint64_t ticket, const QString &port, int limit) const {
    const auto first = std::find_if(waiters.begin(), waiters.end(),
                                    [&port](const TWaiter &w) { return w.RootPort == port; });
    if (first != waiters.end() && first->Ticket == ticket && RunningOn(port) < TurnsThatFillAPort)
        return true;
    return running < limit && Next() == ticket;
}

void TTurnScheduler::Take(const QString &port) {
    ++running;
    const int onPort = ++runningByPort[port];
    most.Overall = std::max(most.Overall, running);
    most.ByRootPort[port] = std::max(most.ByRootPort[port], onPort);
    bool othersWait = false;
    bool othersUnfilled = false;
    for (const TWaiter &waiter : waiters) {
        if (waiter.RootPort == port)
            continue;
        othersWait = true;
        othersUnfilled = othersUnfilled || RunningOn(waiter.RootPort) < TurnsThatFillAPort;
    }
    if (othersWait)
        most.WhileOthersWaited = std::max(most.WhileOthersWaited, onPort);
    if (othersUnfilled)
        most.WhileOthersUnfilled = std::max(most.WhileOthersUnfilled, onPort);
}

int TTurnScheduler::Running() const {
    std::lock_guard guard(lock);
    return running;
}

int TTurnScheduler::Waiting() const {
    std::lock_guard guard(lock);
    return int(waiters.size());
}

TTurnFigures TTurnScheduler::MostRunning() const {
    std::lock_guard guard(lock);
    return most;
}

void TTurnScheduler::ResetMostRunning() {
    std::lock_guard guard(lock);
    most = TTurnFigures{};
    most.Overall = running;
    most.ByRootPort = runningByPort;
}

void TTurnScheduler::WakeAll() {
    { std::lock_guard guard(lock); }
    changed.notify_all();
}

TAdbTurn::TAdbTurn(TTurnScheduler &turns, int limit, const QString &rootPortKey,
                   const std::function<bool()> &stopping)
    : turns(turns), rootPort(rootPortKey) {
    std::unique_lock guard(turns.lock);
    if (limit < 1) {
        turns.Take(rootPort);
        held = true;
        return;
    }
    const std::uint64_t ticket = turns.nextTicket++;
    turns.waiters.push_back({ticket, rootPort});
    const auto leave = [&] {
        std::erase_if(turns.waiters,
                      [ticket](const TTurnScheduler::TWaiter &w) { return w.Ticket == ticket; });
    };
    for (;;) {
        if (stopping()) {
            leave();
            break;
        }
        if (turns.MayTake(ticket, rootPort, limit)) {
            leave();
            turns.Take(rootPort);
            held = true;
            break;
        }
        // Woken by every release and by WakeAll; the timeout covers a stop told without it.
        turns.changed.wait_for(guard, std::chrono::milliseconds(200));
    }
    guard.unlock();
    // Another waiter may be next now (or the next one left).
    turns.changed.notify_all();
}

TAdbTurn::~TAdbTurn() {
    if (!held)
        return;
    {
        std::lock_guard guard(turns.lock);
        --turns.running;
        if (--turns.runningByPort[rootPort] == 0)
            turns.runningByPort.erase(rootPort);
    }
    turns.changed.notify_all();
}

#pragma once

// The limit on adb transfers of one cart: the install and push steps of every job running
// on it take turns from one scheduler. Work on the tablet itself (a shell command, the package
// manager) takes none.

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

// The most turns that were out at once, counted since the last ResetMostRunning.
struct TTurnFigures {
    int Overall = 0;
    std::map<QString, int> ByRootPort; // root-port key ("": unknown) -> most out at once there
    // The most a root port held, counted only at the moments it was given a turn while
    // tablets on another root port were waiting.
    int WhileOthersWaited = 0;
    // The same, counted only while a waiter's root port had fewer than TurnsThatFillAPort out.
    int WhileOthersUnfilled = 0;
};

// Two streams fill a USB 2.0 root port: one tablet alone takes a little less than the port
// carries (30 of 35 MiB/s), and a third stream only shares the same bytes out.
inline constexpr int TurnsThatFillAPort = 2;

// The tablets behind one root-hub port share its bandwidth, and a port stands idle while any
// of its tablets waits with fewer than TurnsThatFillAPort turns out there. So a root port's first
// waiter takes a turn whenever its port has fewer than that out, whatever the limit; beyond
// that, with a limit of n >= 1, a turn is given only while fewer than n are out over the whole
// scheduler (the filling turns count), to the root port that has waiters and the fewest turns
// out, ties to the one whose waiter came first. Within a root port turns go in arrival order.
// A limit below 1 waits for nobody (its runs still count against the limits of others).
class TTurnScheduler {
public:
    TTurnScheduler() = default;
    TTurnScheduler(const TTurnScheduler &) = delete;
    TTurnScheduler &operator=(const TTurnScheduler &) = delete;

    // Turns out right now.
    int Running() const;
    // Waiters for a turn right now.
    int Waiting() const;
    TTurnFigures MostRunning() const;
    // Starts the figures again from the turns out now.
    void ResetMostRunning();
    // Wakes every waiter so it can test whether it should stop.
    void WakeAll();

private:
    friend class TAdbTurn;
    struct TWaiter {
        std::uint64_t Ticket;
        QString RootPort;
    };

    // All below with lock held.
    int RunningOn(const QString &port) const;
    std::uint64_t Next() const;
    bool MayTake(std::uint64_t ticket, const QString &port, int limit) const;
    void Take(const QString &port);

    mutable std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    std::map<QString, int> runningByPort;
    std::uint64_t nextTicket = 1; // 0 stands for none
    std::vector<TWaiter> waiters; // in arrival order
    TTurnFigures most;
};

// One turn to run an adb transfer, held for the life of the object.
class TAdbTurn {
public:
    // Waits for a turn of turns for a tablet on the root port of that key ("": not known, a
    // group of its own); gives up (ok() false) when stopping() says so meanwhile. Whoever
    // makes stopping() true wakes the waiters with TTurnScheduler::WakeAll.
    TAdbTurn(TTurnScheduler &turns, int limit, const QString &rootPortKey,
             const std::function<bool()> &stopping);
    ~TAdbTurn();
    TAdbTurn(const TAdbTurn &) = delete;
    TAdbTurn &operator=(const TAdbTurn &) = delete;

    bool ok() const { return held; }

private:
    TTurnScheduler &turns;
    const QString rootPort;
    bool held = false;
};

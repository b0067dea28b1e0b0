#pragma once

#include "common/Log.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

// The one way this program runs work off the UI thread. An owner starts its workers through a
// group; each worker runs on a thread of its own at a lowered priority and gets a stop token.
// A thread whose work ended waits IdleThreadKept for the group's next work before it ends.
// A stop request reaches the work and, through the tool runner, the tool it is running, which
// is ended at once. The group joins its threads: nobody frees what a worker still uses.
//
// Groups in the program: the registry's passes and captures, the jobs and their
// per-tablet workers (one group per job executor), the window's locate command, the detail
// window's package listing, the command line's parallel reads.
class TWorkerGroup {
public:
    // An exception that escapes a worker is written to category (the owner's module) behind
    // name.
    using TCategory = const QLoggingCategory &(*)();
    explicit TWorkerGroup(QString name, TCategory category = lcCommon);
    // Stops every worker and waits for all of them.
    ~TWorkerGroup();
    TWorkerGroup(const TWorkerGroup &) = delete;
    TWorkerGroup &operator=(const TWorkerGroup &) = delete;

    // Starts work on a new thread. The work's token is that of source (a new one unless the
    // caller keeps one to stop this worker alone).
    void Start(std::function<void(std::stop_token)> work, std::stop_source source = {});
    // Asks every worker running now to stop (later ones are not affected).
    void RequestStop();
    // Waits until no worker runs and joins their threads, the idle ones too; false when the
    // deadline passed first (the threads still at work are then left running). Never from
    // one of the group's own workers: it would wait for itself.
    bool Wait(std::chrono::milliseconds deadline = std::chrono::hours(24 * 365));
    // Workers started and not yet ended.
    int Running() const;

    static constexpr std::chrono::seconds IdleThreadKept{5};

private:
    struct TEntry;
    void Serve(TEntry &entry);
    // Joins the threads that ended of themselves.
    void JoinEnded(std::unique_lock<std::mutex> &guard);

    const QString name;
    const TCategory category;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<std::shared_ptr<TEntry>> entries;
};

// Runs work(i, stop) for every i below count on at most threads workers of group at once
// (every i on a worker of its own when threads < 1), and waits for them. source stops them.
template <typename Work>
void ForEachInParallel(TWorkerGroup &group, qsizetype count, int threads, Work work,
                       std::stop_source source = {}) {
    if (count <= 0)
        return;
    const qsizetype workers = threads < 1 ? count : std::min<qsizetype>(threads, count);
    auto next = std::make_shared<std::atomic<qsizetype>>(0);
    for (qsizetype w = 0; w < workers; ++w) {
        group.Start(
            [&work, next, count](std::stop_token stop) {
                for (qsizetype i = (*next)++; i < count && !stop.stop_requested(); i = (*next)++)
                    work(i, stop);
            },
            source);
    }
    group.Wait();
}

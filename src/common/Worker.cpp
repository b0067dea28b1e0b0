#include "common/Worker.h"

#include "common/Global.h"
#include "common/TavFunction.h"

#include <exception>
#include <thread>

// One thread of the group. Between works it waits a while for the next one: a new thread
// costs its stack's mapping and unmapping, which every thread of the process waits for, and
// the registry's captures start hundreds a second on a full set of carts.
struct TWorkerGroup::TEntry {
    std::stop_source Source;
    std::function<void(std::stop_token)> Work; // the next work, set by Start
    std::condition_variable WorkGiven;
    std::thread Thread;
    bool Ended = false;  // its work ended; it waits for another (an idle thread)
    bool Leave = false;  // told to end, or ended of itself after waiting long enough
    bool Exited = false; // its thread function returned
};

TWorkerGroup::TWorkerGroup(QString name, TCategory category)
    : name(std::move(name)), category(category) {}

TWorkerGroup::~TWorkerGroup() {
    RequestStop();
    Wait();
}

void TWorkerGroup::Start(std::function<void(std::stop_token)> work, std::stop_source source) {
    std::unique_lock guard(lock);
    JoinEnded(guard);
    for (const auto &entry : entries) {
        if (entry->Ended && !entry->Leave) {
            entry->Source = std::move(source);
            entry->Work = std::move(work);
            entry->Ended = false;
            entry->WorkGiven.notify_one();
            return;
        }
    }
    auto entry = std::make_shared<TEntry>();
    entry->Source = std::move(source);
    entry->Work = std::move(work);
    entries.push_back(entry);
    // Held until the thread is filed in its entry, so the thread cannot end before.
    entry->Thread = std::thread([this, entry] { Serve(*entry); });
}

void TWorkerGroup::Serve(TEntry &entry) {
    LowerThreadPriority();
    std::unique_lock guard(lock);
    for (;;) {
        std::function<void(std::stop_token)> work = std::move(entry.Work);
        entry.Work = nullptr;
        const std::stop_token stop = entry.Source.get_token();
        guard.unlock();
        try {
            work(stop);
        } catch (const std::exception &e) {
            LogWarning(category(),
                       QStringLiteral("%1 error: %2").arg(name, QString::fromUtf8(e.what())));
        } catch (...) {
            LogWarning(category(), QStringLiteral("%1 error: unknown").arg(name));
        }
        // What the work holds is freed here, on its own thread, before anyone hears it ended.
        work = nullptr;
        guard.lock();
        entry.Ended = true;
        changed.notify_all();
        entry.WorkGiven.wait_for(guard, IdleThreadKept,
                                 [&] { return entry.Leave || !entry.Ended; });
        if (entry.Ended) {
            entry.Leave = true;
            entry.Exited = true;
            return;
        }
    }
}

void TWorkerGroup::JoinEnded(std::unique_lock<std::mutex> &guard) {
    std::vector<std::shared_ptr<TEntry>> ended;
    std::erase_if(entries, [&](const std::shared_ptr<TEntry> &entry) {
        if (!entry->Exited)
            return false;
        ended.push_back(entry);
        return true;
    });
    if (ended.empty())
        return;
    guard.unlock();
    for (const auto &entry : ended)
        if (entry->Thread.joinable())
            entry->Thread.join();
    guard.lock();
}

void TWorkerGroup::RequestStop() {
    std::lock_guard guard(lock);
    for (const auto &entry : entries)
        if (!entry->Ended)
            entry->Source.request_stop();
}

bool TWorkerGroup::Wait(std::chrono::milliseconds deadline) {
    std::unique_lock guard(lock);
    const bool allEnded = changed.wait_for(guard, deadline, [this] {
        for (const auto &entry : entries)
            if (!entry->Ended)
                return false;
        return true;
    });
    // The idle threads end too, so that a group waited for holds no thread.
    std::vector<std::shared_ptr<TEntry>> idle;
    std::erase_if(entries, [&](const std::shared_ptr<TEntry> &entry) {
        if (!entry->Ended)
            return false;
        entry->Leave = true;
        entry->WorkGiven.notify_one();
        idle.push_back(entry);
        return true;
    });
    guard.unlock();
    for (const auto &entry : idle)
        if (entry->Thread.joinable())
            entry->Thread.join();
    return allEnded;
}

int TWorkerGroup::Running() const {
    std::lock_guard guard(lock);
    int running = 0;
    for (const auto &entry : entries)
        running += entry->Ended ? 0 : 1;
    return running;
}

#include "common/Worker.h"

#include "common/Global.h"
#include "common/TavFunction.h"

#include <exception>
#include <thread>

struct TWorkerGroup::TEntry {
    std::stop_source Source;
    std::thread Thread;
    bool Ended = false;
};

TWorkerGroup::TWorkerGroup(QString name, TCategory category)
    : name(std::move(name)), category(category) {}

TWorkerGroup::~TWorkerGroup() {
    RequestStop();
    Wait();
}

void TWorkerGroup::Start(std::function<void(std::stop_token)> work, std::stop_source source) {
    auto entry = std::make_shared<TEntry>();
    entry->Source = std::move(source);
    std::unique_lock guard(lock);
    JoinEnded(guard);
    entries.push_back(entry);
    // Held until the thread is filed in its entry, so the thread cannot end before.
    entry->Thread = std::thread([this, entry, work = std::move(work)]() mutable {
        LowerThreadPriority();
        try {
            work(entry->Source.get_token());
        } catch (const std::exception &e) {
            LogWarning(category(),
                       QStringLiteral("%1 error: %2").arg(name, QString::fromUtf8(e.what())));
        } catch (...) {
            LogWarning(category(), QStringLiteral("%1 error: unknown").arg(name));
        }
        // What the work holds is freed here, on its own thread, before anyone hears it ended.
        work = nullptr;
        {
            std::lock_guard ended(lock);
            entry->Ended = true;
        }
        changed.notify_all();
    });
}

void TWorkerGroup::JoinEnded(std::unique_lock<std::mutex> &guard) {
    std::vector<std::shared_ptr<TEntry>> ended;
    std::erase_if(entries, [&](const std::shared_ptr<TEntry> &entry) {
        if (!entry->Ended)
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
    JoinEnded(guard);
    return allEnded;
}

int TWorkerGroup::Running() const {
    std::lock_guard guard(lock);
    int running = 0;
    for (const auto &entry : entries)
        running += entry->Ended ? 0 : 1;
    return running;
}

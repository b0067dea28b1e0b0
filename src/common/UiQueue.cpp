#include "common/UiQueue.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <utility>

void TUiQueue::Post(std::function<void()> call) {
    {
        std::lock_guard guard(lock);
        calls.push_back(std::move(call));
        if (std::exchange(drainPosted, true))
            return;
    }
    QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
}

bool TUiQueue::PostAndWait(const std::function<void()> &call, std::stop_token stop) {
    if (QThread::currentThread() == thread()) {
        if (stop.stop_requested())
            return false;
        call();
        return true;
    }
    struct TState {
        std::mutex lock;
        std::condition_variable wake;
        bool running = false;
        bool done = false;
        bool abandoned = false;
    };
    auto state = std::make_shared<TState>();
    Post([state, call, stop] {
        {
            std::lock_guard guard(state->lock);
            if (state->abandoned || stop.stop_requested())
                return;
            state->running = true;
        }
        call();
        {
            std::lock_guard guard(state->lock);
            state->running = false;
            state->done = true;
        }
        state->wake.notify_all();
    });
    std::stop_callback wakeOnStop(stop, [state] {
        { std::lock_guard guard(state->lock); }
        state->wake.notify_all();
    });
    std::unique_lock guard(state->lock);
    state->wake.wait(guard,
                     [&] { return state->done || (stop.stop_requested() && !state->running); });
    if (!state->done)
        state->abandoned = true;
    return state->done;
}

void TUiQueue::Drain() {
    QElapsedTimer spent;
    spent.start();
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard guard(lock);
            if (calls.empty()) {
                drainPosted = false;
                return;
            }
            if (spent.elapsed() >= DrainBudgetMs) {
                // Still marked as posted: the rest waits for this next Drain.
                QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
                return;
            }
            call = std::move(calls.front());
            calls.pop_front();
        }
        call();
    }
}

#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

// The one way back from a worker to the UI thread: calls handed from any thread to the thread
// this object lives in, run there in the order they were posted. The calls travel through a
// std::mutex of ours rather than inside Qt's event objects, so what a worker hands over is
// plainly ordered before the call (and tools such as ThreadSanitizer, which cannot see into
// Qt's own locks, see it too).
class TUiQueue : public QObject {
    Q_OBJECT
public:
    explicit TUiQueue(QObject *parent = nullptr) : QObject(parent) {}

    void Post(std::function<void()> call);

    // Runs call on the queue's thread and waits until it has run. Gives up (false) when stop
    // is requested before the call has started; a call that comes too late then does nothing,
    // so it may use what the waiter holds on its stack. On the queue's own thread the call runs
    // at once (unless stop is requested).
    bool PostAndWait(const std::function<void()> &call, std::stop_token stop);

    // Runs the calls posted so far, for up to DrainBudgetMs; what is left runs at the next
    // turn of the event loop, so a burst of calls (80 tablets arriving at once) never holds
    // the window's input and timers back for long.
    Q_INVOKABLE void Drain();
    static constexpr int DrainBudgetMs = 8;

private:
    std::mutex lock;
    std::deque<std::function<void()>> calls;
    bool drainPosted = false; // under lock: one Drain on its way is enough
};

#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Calls handed from any thread to the thread this object lives in, run there in the order
// they were posted. The calls travel through a std::mutex of ours rather than inside Qt's
// event objects, so what a worker hands over is plainly ordered before the call (and tools
// such as ThreadSanitizer, which cannot see into Qt's own locks, see it too).
class TUiQueue : public QObject {
    Q_OBJECT
public:
    explicit TUiQueue(QObject *parent = nullptr) : QObject(parent) {}

    void Post(std::function<void()> call);

    Q_INVOKABLE void Drain();

private:
    std::mutex lock;
    std::deque<std::function<void()>> calls;
};

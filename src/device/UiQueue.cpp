#include "device/UiQueue.h"

#include <QMetaObject>

void TUiQueue::Post(std::function<void()> call) {
    {
        std::lock_guard guard(lock);
        calls.push_back(std::move(call));
    }
    QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
}

void TUiQueue::Drain() {
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard guard(lock);
        ready.swap(calls);
    }
    for (const auto &call : ready)
        call();
}

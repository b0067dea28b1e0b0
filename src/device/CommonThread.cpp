#include "device/CommonThread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

TCommonThread::TCommonThread(QObject *parent) : QThread(parent) {}

TCommonThread::~TCommonThread() {
    RequestStop();
    wait();
}

void TCommonThread::Start() {
    start(QThread::LowestPriority);
}

void TCommonThread::RequestStop() {
    {
        std::lock_guard guard(state->lock);
        state->stop = true;
        stopRequested = true;
    }
    state->wake.notify_all();
    requestInterruption();
}

bool TCommonThread::SleepInterval() {
    std::unique_lock guard(state->lock);
    return !state->wake.wait_for(guard, std::chrono::milliseconds(std::max(0, Interval)),
                                 [this] { return state->stop; });
}

bool TCommonThread::RunOnApplicationThread() {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread()) {
        OnExecute();
        return true;
    }
    // A queued call and a wait that a stop request also ends: the owner may ask this worker
    // to stop from the very thread it is waiting for. A call that comes too late does nothing.
    auto done = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        app,
        [shared = state, work = OnExecute, done] {
            {
                std::lock_guard guard(shared->lock);
                if (shared->stop)
                    return;
            }
            work();
            {
                std::lock_guard guard(shared->lock);
                *done = true;
            }
            shared->wake.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock guard(state->lock);
    state->wake.wait(guard, [&] { return *done || state->stop; });
    return *done;
}

void TCommonThread::run() {
    // Qt's priorities do not reach Linux's normal scheduler; the thread's nice value does
    // (and the tools it starts inherit it).
    const pid_t tid = pid_t(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, id_t(tid), getpriority(PRIO_PROCESS, id_t(tid)) + 2);

    int count = 0;
    while (!stopRequested) {
        if (Enabled && (RunCount == -1 || count < RunCount)) {
            if (!Paused) {
                if (OnExecute) {
                    if (Synchronized) {
                        if (!RunOnApplicationThread())
                            return;
                    } else {
                        OnExecute();
                    }
                }
                ++count;
            }
            if (!SleepInterval())
                return;
        } else {
            if (OnFinish)
                OnFinish();
            return;
        }
    }
}

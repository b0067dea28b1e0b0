#include "device/CommonThread.h"

#include "device/UiQueue.h"

#include "common/TavFunction.h"

#include <QCoreApplication>
#include <QThread>

TCommonThread::TCommonThread() {
    if (QCoreApplication *app = QCoreApplication::instance()) {
        appQueue = std::make_unique<TUiQueue>();
        if (appQueue->thread() != app->thread())
            appQueue->moveToThread(app->thread());
    }
}

TCommonThread::~TCommonThread() {
    RequestStop();
    if (thread.joinable())
        thread.join();
}

void TCommonThread::Start() {
    if (!thread.joinable())
        thread = std::thread([this] { Run(); });
}

void TCommonThread::RequestStop() {
    {
        std::lock_guard guard(state->lock);
        state->stop = true;
    }
    state->wake.notify_all();
}

bool TCommonThread::StopRequested() const {
    std::lock_guard guard(state->lock);
    return state->stop;
}

bool TCommonThread::Wait(std::chrono::milliseconds deadline) {
    {
        std::unique_lock guard(state->lock);
        if (!state->wake.wait_for(guard, deadline, [this] { return state->ended; }))
            return false;
    }
    if (thread.joinable())
        thread.join();
    return true;
}

bool TCommonThread::IsFinished() const {
    std::lock_guard guard(state->lock);
    return state->ended;
}

bool TCommonThread::SleepInterval() {
    std::unique_lock guard(state->lock);
    return !state->wake.wait_for(guard, std::chrono::milliseconds(std::max(0, Interval)),
                                 [this] { return state->stop; });
}

bool TCommonThread::RunOnApplicationThread() {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !appQueue || app->thread() == QThread::currentThread()) {
        OnExecute();
        return true;
    }
    // A call and a wait that a stop request also ends: the owner may ask this worker to stop
    // from the very thread it is waiting for. A call that comes too late does nothing.
    auto done = std::make_shared<bool>(false);
    appQueue->Post([shared = state, work = OnExecute, done] {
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
    });
    std::unique_lock guard(state->lock);
    state->wake.wait(guard, [&] { return *done || state->stop; });
    return *done;
}

void TCommonThread::Run() {
    LowerThreadPriority();

    int count = 0;
    while (!StopRequested()) {
        if (Enabled && (RunCount == -1 || count < RunCount)) {
            if (!Paused) {
                if (OnExecute) {
                    if (Synchronized) {
                        if (!RunOnApplicationThread())
                            break;
                    } else {
                        OnExecute();
                    }
                }
                ++count;
            }
            if (!SleepInterval())
                break;
        } else {
            if (OnFinish)
                OnFinish();
            break;
        }
    }
    {
        std::lock_guard guard(state->lock);
        state->ended = true;
    }
    state->wake.notify_all();
    if (OnExit)
        OnExit();
}

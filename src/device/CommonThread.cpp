#include "device/CommonThread.h"

#include "common/UiQueue.h"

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
    group.Wait();
}

void TCommonThread::Start() {
    if (group.Running() == 0 && !IsFinished())
        group.Start([this](std::stop_token) { Run(); }, source);
}

void TCommonThread::RequestStop() {
    {
        std::lock_guard guard(lock);
        source.request_stop();
    }
    wake.notify_all();
}

bool TCommonThread::StopRequested() const {
    return source.stop_requested();
}

bool TCommonThread::Wait(std::chrono::milliseconds deadline) {
    {
        std::unique_lock guard(lock);
        if (!wake.wait_for(guard, deadline, [this] { return ended; }))
            return false;
    }
    group.Wait();
    return true;
}

bool TCommonThread::IsFinished() const {
    std::lock_guard guard(lock);
    return ended;
}

bool TCommonThread::SleepInterval() {
    std::unique_lock guard(lock);
    return !wake.wait_for(guard, std::chrono::milliseconds(std::max(0, Interval)),
                          [this] { return source.stop_requested(); });
}

bool TCommonThread::RunOnApplicationThread() {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !appQueue || app->thread() == QThread::currentThread()) {
        OnExecute();
        return true;
    }
    // The owner may ask this worker to stop from the very thread it is waiting for.
    return appQueue->PostAndWait(OnExecute, source.get_token());
}

void TCommonThread::Run() {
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
        std::lock_guard guard(lock);
        ended = true;
    }
    wake.notify_all();
    if (OnExit)
        OnExit();
}

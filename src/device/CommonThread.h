#pragma once

#include "common/Worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class TUiQueue;

// A worker that repeats one piece of work RunCount times (-1: without end), pausing Interval
// ms after every pass, on its own thread at the lowest priority, or on the thread of
// QCoreApplication when Synchronized (the worker waits for each pass there).
//
// Its owner keeps it: RequestStop() asks it to end before its next pass (it also cuts a pause
// or a wait for the application thread short), Wait() waits for its end, and the destructor
// does both. Nothing frees a running worker behind its owner's back. A stop request also
// reaches the tool a pass is running, through StopToken().
class TCommonThread {
public:
    TCommonThread();
    ~TCommonThread();
    TCommonThread(const TCommonThread &) = delete;
    TCommonThread &operator=(const TCommonThread &) = delete;

    // Set before Start(). Enabled and Paused may also change while it runs.
    int Interval = 100;
    bool Synchronized = true;
    std::atomic<bool> Enabled{true};
    std::atomic<bool> Paused{false};
    int RunCount = -1;
    std::function<void()> OnExecute;
    // Called once on the worker when the passes are used up or Enabled is false; not after
    // RequestStop().
    std::function<void()> OnFinish;
    // Called last on the worker, however the run ended (owners use it to collect the worker).
    std::function<void()> OnExit;

    void Start(); // at the lowest priority
    void RequestStop();
    bool StopRequested() const;
    // Stopped by RequestStop(): hand it to the tools a pass runs.
    std::stop_token StopToken() const { return source.get_token(); }
    // True once the run has ended (the thread is then joined); false when the deadline passed.
    bool Wait(std::chrono::milliseconds deadline = std::chrono::hours(24 * 365));
    bool IsFinished() const;

private:
    void Run();
    bool SleepInterval();
    bool RunOnApplicationThread();

    std::stop_source source;
    mutable std::mutex lock;
    std::condition_variable wake;
    bool ended = false;
    std::unique_ptr<TUiQueue> appQueue; // lives on the application thread
    TWorkerGroup group{QStringLiteral("Common work thread"), lcDevice};
};

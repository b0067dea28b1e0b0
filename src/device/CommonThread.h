#pragma once

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// A worker that repeats one piece of work RunCount times (-1: without end), pausing Interval
// ms after every pass, on its own thread at the lowest priority, or on the thread of
// QCoreApplication when Synchronized (the worker waits for each pass there).
//
// Its owner keeps it: RequestStop() asks it to end before its next pass (it also cuts a pause
// or a wait for the UI thread short), and the destructor asks and waits. Nothing frees a
// running worker behind its owner's back.
class TCommonThread : public QThread {
    Q_OBJECT
public:
    explicit TCommonThread(QObject *parent = nullptr);
    ~TCommonThread() override;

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

    void Start(); // at the lowest priority
    void RequestStop();
    bool StopRequested() const { return stopRequested; }

protected:
    void run() override;

private:
    bool SleepInterval();
    bool RunOnApplicationThread();

    // Shared with calls queued to the application thread, which may outlive the worker.
    struct TState {
        std::mutex lock;
        std::condition_variable wake;
        bool stop = false;
    };
    std::shared_ptr<TState> state = std::make_shared<TState>();
    std::atomic<bool> stopRequested{false};
};

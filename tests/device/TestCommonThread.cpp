#include "device/CommonThread.h"

#include "../support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

TEST(CommonThread, Defaults) {
    TCommonThread thread;
    EXPECT_EQ(thread.Interval, 100);
    EXPECT_TRUE(thread.Synchronized);
    EXPECT_TRUE(thread.Enabled);
    EXPECT_FALSE(thread.Paused);
    EXPECT_EQ(thread.RunCount, -1);
}

TEST(CommonThread, OneShotOnTheWorkerThenEnds) {
    TCommonThread thread;
    thread.RunCount = 1;
    thread.Synchronized = false;
    std::atomic<int> calls{0};
    std::atomic<bool> onWorker{false};
    std::atomic<bool> finished{false};
    thread.OnExecute = [&] {
        ++calls;
        onWorker = QThread::currentThread() != QCoreApplication::instance()->thread();
    };
    thread.OnFinish = [&] { finished = true; };
    thread.Start();
    ASSERT_TRUE(thread.Wait(std::chrono::milliseconds(5000)));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onWorker);
    EXPECT_TRUE(finished);
}

TEST(CommonThread, RepeatsWithItsIntervalThenFinishesOnce) {
    TCommonThread thread;
    thread.RunCount = 3;
    thread.Interval = 50;
    thread.Synchronized = false;
    std::mutex lock;
    std::vector<qint64> times;
    std::atomic<int> finishes{0};
    QElapsedTimer clock;
    clock.start();
    thread.OnExecute = [&] {
        std::lock_guard guard(lock);
        times.push_back(clock.elapsed());
    };
    thread.OnFinish = [&] { ++finishes; };
    thread.Start();
    ASSERT_TRUE(thread.Wait(std::chrono::milliseconds(5000)));
    ASSERT_EQ(times.size(), 3u);
    EXPECT_GE(times[1] - times[0], 45);
    EXPECT_GE(times[2] - times[1], 45);
    EXPECT_EQ(finishes, 1);
}

TEST(CommonThread, SynchronizedRunsOnTheApplicationThread) {
    TCommonThread thread;
    thread.RunCount = 2;
    thread.Interval = 0;
    std::atomic<int> onMain{0};
    thread.OnExecute = [&] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++onMain;
    };
    thread.Start();
    EXPECT_TRUE(WaitFor([&] { return thread.IsFinished(); }, std::chrono::seconds(5)));
    EXPECT_EQ(onMain, 2);
}

TEST(CommonThread, PausedSkipsTheWorkAndStopEndsWithoutFinish) {
    TCommonThread thread;
    thread.Interval = 10;
    thread.Synchronized = false;
    thread.Paused = true;
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    thread.OnExecute = [&] { ++calls; };
    thread.OnFinish = [&] { finished = true; };
    thread.RunCount = 2;
    thread.Start();
    EXPECT_FALSE(
        thread.Wait(std::chrono::milliseconds(200))); // paused passes do not count: it keeps going
    EXPECT_EQ(calls, 0);
    thread.Paused = false;
    ASSERT_TRUE(thread.Wait(std::chrono::milliseconds(5000))); // now the two passes run and it ends
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(finished);

    TCommonThread endless;
    endless.Interval = 60000;
    endless.Synchronized = false;
    endless.OnFinish = [&] { finished = false; };
    endless.Start();
    endless.RequestStop(); // cuts the long pause short
    ASSERT_TRUE(endless.Wait(std::chrono::milliseconds(5000)));
    EXPECT_TRUE(finished);
}

TEST(CommonThread, DisabledFinishesAtOnce) {
    TCommonThread thread;
    thread.Enabled = false;
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    thread.OnExecute = [&] { ++calls; };
    thread.OnFinish = [&] { finished = true; };
    thread.Start();
    ASSERT_TRUE(thread.Wait(std::chrono::milliseconds(5000)));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(finished);
}

// The owner may stop a synchronized worker from the very thread the worker waits for.
TEST(CommonThread, StopWhileWaitingForTheApplicationThread) {
    std::atomic<int> calls{0};
    {
        TCommonThread thread;
        thread.OnExecute = [&] { ++calls; };
        thread.Start();
        // No events are processed here, so the worker waits for its first call (or has not
        // started); the destructor asks it to stop and waits for it without deadlock.
    }
    QCoreApplication::processEvents(); // the late call does nothing
    EXPECT_EQ(calls, 0);
}

} // namespace

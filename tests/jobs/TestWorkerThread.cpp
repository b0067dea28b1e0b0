#include "jobs/JobThread.h"

#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "common/Global.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Runs a function on a worker thread and counts itself alive.
class TProbeWorker : public TWorkerThread {
public:
    TProbeWorker(std::function<void(TProbeWorker &)> body, std::atomic<int> *alive)
        : body(std::move(body)), alive(alive) {
        ++*alive;
    }
    ~TProbeWorker() override { --*alive; }
    bool StoppingNow() const { return Stopping(); }

protected:
    void Execute() override { body(*this); }

private:
    std::function<void(TProbeWorker &)> body;
    std::atomic<int> *alive;
};

class TProbeJob : public TJobThread {
public:
    TProbeJob(TDeviceList devices, std::atomic<bool> *freed)
        : TJobThread(std::move(devices)), freed(freed) {}
    ~TProbeJob() override { *freed = true; }

protected:
    void Run() override {}

private:
    std::atomic<bool> *freed;
};

// Hands its tablets to per-tablet workers and notes the root port of each, in order.
class TDealingJob : public TJobThread {
public:
    TDealingJob(TDeviceList devices, std::vector<int> *order, std::atomic<int> *alive)
        : TJobThread(std::move(devices)), order(order), alive(alive) {}

protected:
    void Run() override {
        StartPerDevice([this](TDeviceHold tablet) {
            order->push_back(tablet.Devices().value(0)->RootPort);
            return std::make_unique<TProbeWorker>([](TProbeWorker &) {}, alive);
        });
    }

private:
    std::vector<int> *order;
    std::atomic<int> *alive;
};

class WorkerThreadTest : public ::testing::Test {
protected:
    void TearDown() override {
        TWorkerThread::TerminateAll();
        EXPECT_TRUE(TWorkerThread::WaitForWorkers(20s));
        AppClosing = false;
    }
};

TEST_F(WorkerThreadTest, JobGivesItsTabletsBackThenCallsOnDoneOnItsThreadAndFreesItself) {
    TDeviceList devices{std::make_shared<TDeviceInfo>(), std::make_shared<TDeviceInfo>()};
    std::atomic<bool> freed{false};
    std::mutex lock;
    bool heldAtDone = true;
    std::thread::id doneThread;

    auto job = std::make_unique<TProbeJob>(devices, &freed);
    for (const TDeviceInfoPtr &device : devices)
        EXPECT_TRUE(device->InJob); // taken when the job is made
    job->OnDone = [&] {
        std::lock_guard guard(lock);
        heldAtDone = devices[0]->InJob || devices[1]->InJob;
        doneThread = std::this_thread::get_id();
    };
    TWorkerThread::Start(std::move(job));
    ASSERT_TRUE(TWorkerThread::WaitForWorkers(20s));

    EXPECT_TRUE(freed);
    std::lock_guard guard(lock);
    EXPECT_FALSE(heldAtDone);
    EXPECT_NE(doneThread, std::this_thread::get_id());
    EXPECT_EQ(TWorkerThread::RunningWorkers(), 0);
}

TEST_F(WorkerThreadTest, CloseStopsWaitingWorkersAndWaitsForThem) {
    std::atomic<int> alive{0};
    std::atomic<int> gaveUp{0};
    std::atomic<bool> release{false};

    // One worker holds the only turn until told to let go; three more queue behind it.
    auto holder = [&](TProbeWorker &self) {
        TAdbTurn turn(1, 0, [&] { return self.StoppingNow(); });
        ASSERT_TRUE(turn.ok());
        while (!release)
            std::this_thread::yield();
    };
    TWorkerThread::Start(std::make_unique<TProbeWorker>(holder, &alive));
    ASSERT_TRUE(WaitFor([] { return TAdbTurn::Running() == 1; }));
    for (int i = 0; i < 3; ++i) {
        TWorkerThread::Start(std::make_unique<TProbeWorker>(
            [&](TProbeWorker &self) {
                TAdbTurn turn(1, 0, [&] { return self.StoppingNow(); });
                if (!turn.ok())
                    ++gaveUp;
            },
            &alive));
    }
    EXPECT_EQ(TWorkerThread::RunningWorkers(), 4);

    // The holder is "inside its command": closing waits for it, the waiters leave at once.
    std::thread closer([&] { EXPECT_TRUE(TWorkerThread::CloseWorkers(20s)); });
    ASSERT_TRUE(WaitFor([&] { return gaveUp == 3; }));
    EXPECT_TRUE(AppClosing);
    // A waiter counts itself as given up just before its thread ends.
    EXPECT_TRUE(WaitFor([&] { return alive == 1; }));
    release = true;
    closer.join();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(TWorkerThread::RunningWorkers(), 0);
    EXPECT_EQ(TAdbTurn::Running(), 0);
}

TEST_F(WorkerThreadTest, TurnsNeverExceedTheLimitAndEveryoneGetsOne) {
    struct Case {
        int limit;
        int workers;
        int expectedPeak; // upper bound on turns out at once
    };
    for (const Case c : {Case{2, 6, 2}, Case{1, 4, 1}, Case{3, 3, 3}}) {
        std::atomic<int> alive{0};
        std::atomic<int> inside{0};
        std::atomic<int> peak{0};
        std::atomic<int> done{0};
        for (int i = 0; i < c.workers; ++i) {
            TWorkerThread::Start(std::make_unique<TProbeWorker>(
                [&](TProbeWorker &self) {
                    for (int round = 0; round < 20; ++round) {
                        TAdbTurn turn(c.limit, 0, [&] { return self.StoppingNow(); });
                        ASSERT_TRUE(turn.ok());
                        const int now = ++inside;
                        int seen = peak;
                        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                        }
                        std::this_thread::yield();
                        --inside;
                    }
                    ++done;
                },
                &alive));
        }
        ASSERT_TRUE(TWorkerThread::WaitForWorkers(20s));
        EXPECT_EQ(done, c.workers) << c.limit;
        EXPECT_LE(peak, c.expectedPeak) << c.limit;
        EXPECT_GE(peak, 1);
    }
}

// Limit 2, root ports 1 and 2: port 1's two turns are out and its next two tablets wait
// when one of port 2 comes. Port 2 goes first, then port 1's waiters in arrival order.
TEST_F(WorkerThreadTest, AFreeTurnGoesToTheRootPortWithWaitersAndTheFewestTurns) {
    std::atomic<int> alive{0};
    std::mutex lock;
    QStringList order;
    std::map<QString, std::atomic<bool>> release;
    for (const char *name : {"A3", "A4", "B1"})
        release[QString::fromLatin1(name)] = false;
    const auto waiter = [&](const QString &name, int rootPort) {
        TWorkerThread::Start(std::make_unique<TProbeWorker>(
            [&, name, rootPort](TProbeWorker &self) {
                TAdbTurn turn(2, rootPort, [&] { return self.StoppingNow(); });
                ASSERT_TRUE(turn.ok());
                {
                    std::lock_guard guard(lock);
                    order.append(name);
                }
                while (!release.at(name) && !self.StoppingNow())
                    std::this_thread::yield();
            },
            &alive));
    };
    // A list of its own, made under the lock: a shared copy would be detached by the next
    // append on a worker while this thread lets go of it.
    const auto granted = [&] {
        std::lock_guard guard(lock);
        return QStringList(order.cbegin(), order.cend());
    };

    TAdbTurn::ResetMostRunning();
    auto a1 = std::make_unique<TAdbTurn>(2, 1, [] { return false; });
    auto a2 = std::make_unique<TAdbTurn>(2, 1, [] { return false; });
    waiter(QStringLiteral("A3"), 1);
    ASSERT_TRUE(WaitFor([] { return TAdbTurn::Waiting() == 1; }));
    waiter(QStringLiteral("A4"), 1);
    ASSERT_TRUE(WaitFor([] { return TAdbTurn::Waiting() == 2; }));
    waiter(QStringLiteral("B1"), 2);
    ASSERT_TRUE(WaitFor([] { return TAdbTurn::Waiting() == 3; }));

    a1.reset();
    ASSERT_TRUE(WaitFor([&] { return granted().size() == 1; }));
    EXPECT_EQ(granted(), QStringList{QStringLiteral("B1")});
    a2.reset();
    ASSERT_TRUE(WaitFor([&] { return granted().size() == 2; }));
    release[QStringLiteral("B1")] = true;
    ASSERT_TRUE(WaitFor([&] { return granted().size() == 3; }));
    EXPECT_EQ(granted(),
              (QStringList{QStringLiteral("B1"), QStringLiteral("A3"), QStringLiteral("A4")}));
    release[QStringLiteral("A3")] = true;
    release[QStringLiteral("A4")] = true;
    ASSERT_TRUE(TWorkerThread::WaitForWorkers(20s));

    const TTurnFigures most = TAdbTurn::MostRunning();
    EXPECT_EQ(most.Overall, 2);
    EXPECT_EQ(most.ByRootPort.at(1), 2);
    EXPECT_EQ(most.ByRootPort.at(2), 1);
    // B1 was given its turn while port 1 had waiters; nobody else was.
    EXPECT_EQ(most.WhileOthersWaited, 1);
    EXPECT_EQ(TAdbTurn::Running(), 0);
    EXPECT_EQ(TAdbTurn::Waiting(), 0);
}

// The first workers to ask for turns come from every hub: listed hub after hub, the first
// hub's tablets would otherwise take every turn before the others had started.
TEST_F(WorkerThreadTest, TabletsAreHandedOutInTurnOverTheRootPorts) {
    TDeviceList devices;
    for (int port : {1, 1, 1, 1, 2, 2, 3, 0}) {
        auto device = std::make_shared<TDeviceInfo>();
        device->Serial = QStringLiteral("S%1").arg(devices.size());
        device->RootPort = port;
        device->RootPortKey = port ? QStringLiteral("1-%1").arg(port) : QString();
        devices.append(device);
    }
    std::vector<int> order;
    std::atomic<int> alive{0};
    TWorkerThread::Start(std::make_unique<TDealingJob>(devices, &order, &alive));
    ASSERT_TRUE(TWorkerThread::WaitForWorkers(20s));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0, 1, 2, 1, 1}));
    for (const TDeviceInfoPtr &device : devices)
        EXPECT_FALSE(device->InJob);
}

TEST_F(WorkerThreadTest, NoLimitBelowOne) {
    // Five turns out at once under a limit of 0 (and of -1): nobody waits.
    for (const int limit : {0, -1}) {
        std::vector<std::unique_ptr<TAdbTurn>> turns;
        for (int i = 0; i < 5; ++i) {
            turns.push_back(std::make_unique<TAdbTurn>(limit, 0, [] { return false; }));
            EXPECT_TRUE(turns.back()->ok());
        }
        EXPECT_EQ(TAdbTurn::Running(), 5);
    }
    EXPECT_EQ(TAdbTurn::Running(), 0);
}

TEST_F(WorkerThreadTest, TerminateReachesOneWorkerOnly) {
    std::atomic<int> alive{0};
    std::atomic<bool> otherStopped{false};
    std::atomic<bool> release{false};
    auto stopOnRequest = [&](TProbeWorker &self) {
        while (!self.Terminated() && !release)
            std::this_thread::yield();
    };
    const std::weak_ptr<TWorkerThread> first =
        TWorkerThread::Start(std::make_unique<TProbeWorker>(stopOnRequest, &alive));
    TWorkerThread::Start(std::make_unique<TProbeWorker>(
        [&](TProbeWorker &self) {
            stopOnRequest(self);
            otherStopped = self.Terminated();
        },
        &alive));
    if (auto worker = first.lock())
        worker->Terminate();
    ASSERT_TRUE(WaitFor([&] { return TWorkerThread::RunningWorkers() == 1; }));
    EXPECT_EQ(alive, 1);
    release = true;
    ASSERT_TRUE(TWorkerThread::WaitForWorkers(20s));
    EXPECT_FALSE(otherStopped);
    EXPECT_TRUE(first.expired());
}

} // namespace

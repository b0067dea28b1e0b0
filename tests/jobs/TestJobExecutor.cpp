#include "jobs/JobExecutor.h"

#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "common/TavLanguage.h"
#include "device/DeviceRegistry.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using TBody = std::function<std::optional<TStepResult>(const TStepRun &)>;

TDeviceInfoPtr Tablet(const QString &serial, const QString &rootPortKey = QString()) {
    auto device = std::make_shared<TDeviceInfo>();
    device->Serial = serial;
    device->RootPortKey = rootPortKey;
    return device;
}

// A plan of one step per tablet, each running body.
TJobPlan PlanOf(const TDeviceList &devices, const TBody &body) {
    TJobPlan plan;
    for (const TDeviceInfoPtr &device : devices) {
        TJobStep step;
        step.File = device->Serial;
        step.Name = device->Serial;
        step.Run = body;
        plan.Tablets.append({device, device->Serial, {step}});
    }
    return plan;
}

// A step that waits for a turn and, with it, calls hold; no result when it gave up.
TBody InTurn(int limit, std::function<void(const TStepRun &)> hold = {}) {
    return [limit, hold](const TStepRun &run) -> std::optional<TStepResult> {
        TAdbTurn turn(run.Turns, limit, run.Device->RootPortKey,
                      [stop = run.Stop] { return stop.stop_requested(); });
        if (!turn.ok())
            return std::nullopt;
        run.Started();
        if (hold)
            hold(run);
        return TStepResult{true, {}};
    };
}

class JobExecutorTest : public ::testing::Test {
protected:
    std::shared_ptr<TTaskLog> log = std::make_shared<TTaskLog>();
    std::shared_ptr<TTurnScheduler> turns = std::make_shared<TTurnScheduler>();
    TJobExecutor jobs;
};

TEST_F(JobExecutorTest, EachWorkerGivesItsTabletBackAndOnDoneComesOnceAtTheEnd) {
    const TDeviceList devices{Tablet(QStringLiteral("A")), Tablet(QStringLiteral("B"))};
    std::mutex lock;
    std::vector<bool> heldInStep;
    int doneCalls = 0;
    bool heldAtDone = true;
    std::thread::id doneThread;
    jobs.Start(PlanOf(devices,
                      [&](const TStepRun &run) -> std::optional<TStepResult> {
                          std::lock_guard guard(lock);
                          heldInStep.push_back(run.Device->InJob);
                          return TStepResult{true, {}};
                      }),
               log, turns, [&] {
                   std::lock_guard guard(lock);
                   ++doneCalls;
                   heldAtDone = devices[0]->InJob || devices[1]->InJob;
                   doneThread = std::this_thread::get_id();
               });
    ASSERT_TRUE(jobs.Wait(20s));

    std::lock_guard guard(lock);
    EXPECT_EQ(heldInStep, (std::vector<bool>{true, true}));
    EXPECT_EQ(doneCalls, 1);
    EXPECT_FALSE(heldAtDone);
    EXPECT_NE(doneThread, std::this_thread::get_id());
    EXPECT_EQ(jobs.Running(), 0);
    for (const TTaskInfo &task : log->Copy())
        EXPECT_TRUE(task.Succeeded);

    // A job without tablets ends too.
    std::atomic<bool> emptyDone{false};
    jobs.Start(TJobPlan{}, log, turns, [&] { emptyDone = true; });
    ASSERT_TRUE(jobs.Wait(20s));
    EXPECT_TRUE(emptyDone);
}

// A step that stops its tablet's later steps, and a stop before a step started: every task
// ends, none is left waiting.
TEST_F(JobExecutorTest, LaterStepsFailWithTheReasonTheirTabletGives) {
    TJobPlan plan = PlanOf({Tablet(QStringLiteral("A"))},
                           [](const TStepRun &run) -> std::optional<TStepResult> {
                               run.Started();
                               return TStepResult{false, QStringLiteral(" no room \n")};
                           });
    plan.Tablets[0].Steps[0].LaterStepsFailWith = [](const QString &reason) {
        return QStringLiteral("gate: ") + reason.trimmed();
    };
    plan.Tablets[0].Steps.append(plan.Tablets[0].Steps[0]);
    plan.Failures.append(
        {QStringLiteral("x.apk"), QStringLiteral("check"), QStringLiteral("gone")});
    jobs.Start(plan, log, turns);
    ASSERT_TRUE(jobs.Wait(20s));

    const QList<TTaskInfo> tasks = log->Copy();
    ASSERT_EQ(tasks.size(), 3);
    EXPECT_EQ(tasks[0].TaskReason, QStringLiteral("gone"));
    EXPECT_TRUE(tasks[0].Tablet.isEmpty());
    EXPECT_EQ(tasks[1].TaskReason, QStringLiteral("no room"));
    EXPECT_EQ(tasks[2].TaskReason, QStringLiteral("gate: no room"));
    for (const TTaskInfo &task : tasks) {
        EXPECT_TRUE(task.Finished());
        EXPECT_FALSE(task.Succeeded);
    }
}

TEST_F(JobExecutorTest, CloseStopsWaitingWorkersAndWaitsForThem) {
    std::atomic<int> gaveUp{0};
    std::atomic<bool> release{false};
    // One worker holds the only turn until told to let go; three more queue behind it.
    jobs.Start(PlanOf({Tablet(QStringLiteral("H"))}, InTurn(1,
                                                            [&](const TStepRun &) {
                                                                while (!release)
                                                                    std::this_thread::yield();
                                                            })),
               log, turns);
    ASSERT_TRUE(WaitFor([&] { return turns->Running() == 1; }));
    // The port's second turn, which it would get whatever the limit: the rest must queue.
    auto second = std::make_unique<TAdbTurn>(*turns, 1, QString(), [] { return false; });
    TDeviceList waiters;
    for (int i = 0; i < 3; ++i)
        waiters.append(Tablet(QStringLiteral("W%1").arg(i)));
    jobs.Start(PlanOf(waiters,
                      [&](const TStepRun &run) {
                          const auto result = InTurn(1)(run);
                          if (!result)
                              ++gaveUp;
                          return result;
                      }),
               log, turns);
    ASSERT_TRUE(WaitFor([&] { return turns->Waiting() == 3; }));
    EXPECT_EQ(jobs.Running(), 4);
    EXPECT_EQ(turns->Running(), 2);

    // The holder is "inside its command": closing waits for it, the waiters leave at once.
    std::thread closer([&] { EXPECT_TRUE(jobs.Close(20s)); });
    ASSERT_TRUE(WaitFor([&] { return gaveUp == 3; }));
    EXPECT_TRUE(WaitFor([&] { return jobs.Running() == 1; }));
    release = true;
    closer.join();
    second.reset();
    EXPECT_EQ(jobs.Running(), 0);
    EXPECT_EQ(turns->Running(), 0);

    // A job started after the close stops before its first step.
    jobs.Start(PlanOf({Tablet(QStringLiteral("L"))}, InTurn(0)), log, turns);
    ASSERT_TRUE(jobs.Wait(20s));
    const QString stopped = TTavLanguage::Current()->SYSTEM_TASK_REASON_STOPPED();
    const QList<TTaskInfo> tasks = log->Copy();
    ASSERT_EQ(tasks.size(), 5);
    EXPECT_TRUE(tasks[0].Succeeded);
    for (const TTaskInfo &task : tasks.mid(1)) {
        EXPECT_TRUE(task.Finished()) << qPrintable(task.TaskName);
        EXPECT_EQ(task.TaskReason, stopped) << qPrintable(task.TaskName);
    }
}

TEST_F(JobExecutorTest, StopReachesOneJobOnly) {
    std::atomic<bool> release{false};
    const auto untilStoppedOrReleased = [&](const TStepRun &run) -> std::optional<TStepResult> {
        run.Started();
        while (!run.Stop.stop_requested() && !release)
            std::this_thread::yield();
        return TStepResult{!run.Stop.stop_requested(), QStringLiteral("stopped here")};
    };
    const quint64 first =
        jobs.Start(PlanOf({Tablet(QStringLiteral("A"))}, untilStoppedOrReleased), log, turns);
    const quint64 second =
        jobs.Start(PlanOf({Tablet(QStringLiteral("B"))}, untilStoppedOrReleased), log, turns);
    EXPECT_NE(first, second);
    jobs.Stop(first);
    ASSERT_TRUE(WaitFor([&] { return jobs.Running() == 1; }));
    release = true;
    ASSERT_TRUE(jobs.Wait(20s));
    const QList<TTaskInfo> tasks = log->Copy();
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_EQ(tasks[0].Job, first);
    EXPECT_FALSE(tasks[0].Succeeded);
    EXPECT_TRUE(tasks[1].Succeeded);
}

// Over one root port: never more than the limit, or than the turns that fill the port.
TEST_F(JobExecutorTest, TurnsNeverExceedTheLimitAndEveryoneGetsOne) {
    struct Case {
        int limit;
        int workers;
    };
    for (const Case c : {Case{2, 6}, Case{1, 4}, Case{3, 3}}) {
        std::atomic<int> inside{0};
        std::atomic<int> peak{0};
        std::atomic<int> done{0};
        TDeviceList devices;
        for (int i = 0; i < c.workers; ++i)
            devices.append(Tablet(QStringLiteral("T%1").arg(i)));
        jobs.Start(PlanOf(devices,
                          [&](const TStepRun &run) -> std::optional<TStepResult> {
                              for (int round = 0; round < 20; ++round) {
                                  TAdbTurn turn(run.Turns, c.limit, QString(),
                                                [] { return false; });
                                  EXPECT_TRUE(turn.ok());
                                  const int now = ++inside;
                                  int seen = peak;
                                  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                                  }
                                  std::this_thread::yield();
                                  --inside;
                              }
                              ++done;
                              return TStepResult{true, {}};
                          }),
                   log, turns);
        ASSERT_TRUE(jobs.Wait(20s));
        EXPECT_EQ(done, c.workers) << c.limit;
        EXPECT_LE(peak, std::max(c.limit, TurnsThatFillAPort)) << c.limit;
        EXPECT_GE(peak, 1);
    }
}

// Holds the turns a test takes itself, and starts workers that wait for one and keep it until
// released, each recording when it got it.
class TTurnTakers {
public:
    TTurnTakers(TJobExecutor &jobs, std::shared_ptr<TTaskLog> log,
                std::shared_ptr<TTurnScheduler> turns, int limit)
        : jobs(jobs), log(std::move(log)), turns(std::move(turns)), limit(limit) {}
    ~TTurnTakers() { ReleaseAll(); }

    // A turn taken on this thread, which must not have to wait for it.
    void Hold(const QString &rootPort) {
        held.push_back(std::make_unique<TAdbTurn>(*turns, limit, rootPort, [] { return false; }));
    }
    void LetGoHeld(size_t index) { held.at(index).reset(); }

    // A worker named name on that root port; returns once it got its turn or queued.
    void Start(const QString &name, const QString &rootPort) {
        {
            std::lock_guard guard(lock);
            release[name] = false;
        }
        const size_t before = Granted().size();
        const int waiting = turns->Waiting();
        jobs.Start(PlanOf({Tablet(name, rootPort)}, InTurn(limit,
                                                           [this, name](const TStepRun &run) {
                                                               {
                                                                   std::lock_guard guard(lock);
                                                                   order.append(name);
                                                               }
                                                               while (!Released(name) &&
                                                                      !run.Stop.stop_requested())
                                                                   std::this_thread::yield();
                                                           })),
                   log, turns);
        EXPECT_TRUE(WaitFor(
            [&] { return size_t(Granted().size()) > before || turns->Waiting() > waiting; }));
    }
    void Release(const QString &name) {
        std::lock_guard guard(lock);
        release[name] = true;
    }
    void ReleaseAll() {
        {
            std::lock_guard guard(lock);
            for (auto &[name, released] : release)
                released = true;
        }
        held.clear();
        EXPECT_TRUE(jobs.Wait(20s));
    }
    // A list of its own, made under the lock: a shared copy would be detached by the next
    // append on a worker while this thread lets go of it.
    QStringList Granted() const {
        std::lock_guard guard(lock);
        return QStringList(order.cbegin(), order.cend());
    }

private:
    bool Released(const QString &name) const {
        std::lock_guard guard(lock);
        return release.at(name);
    }

    TJobExecutor &jobs;
    std::shared_ptr<TTaskLog> log;
    std::shared_ptr<TTurnScheduler> turns;
    const int limit;
    mutable std::mutex lock;
    QStringList order;
    std::map<QString, bool> release;
    std::vector<std::unique_ptr<TAdbTurn>> held;
};

// At a limit of 1, three root ports with three tablets waiting each: every port gets the
// turns that fill it, and a turn given back goes to the next tablet of its own port.
TEST_F(JobExecutorTest, EveryRootPortWithWaitersGetsTheTurnsThatFillItWhateverTheLimit) {
    TTurnTakers takers(jobs, log, turns, 1);
    turns->ResetMostRunning();
    for (const char *port : {"1", "2", "3"})
        for (int i = 1; i <= 3; ++i)
            takers.Start(QString::fromLatin1(port) + QString::number(i), QString::fromLatin1(port));
    ASSERT_EQ(turns->Running(), 3 * TurnsThatFillAPort);
    EXPECT_EQ(turns->Waiting(), 3);
    EXPECT_EQ(takers.Granted(), (QStringList{"11", "12", "21", "22", "31", "32"}));
    TTurnFigures most = turns->MostRunning();
    EXPECT_EQ(most.Overall, 6);
    for (const char *port : {"1", "2", "3"})
        EXPECT_EQ(most.ByRootPort.at(QString::fromLatin1(port)), TurnsThatFillAPort) << port;

    takers.Release(QStringLiteral("21"));
    ASSERT_TRUE(WaitFor([&] { return takers.Granted().size() == 7; }));
    EXPECT_EQ(takers.Granted().last(), QStringLiteral("23"));
    EXPECT_EQ(turns->Running(), 6);
    takers.ReleaseAll();
    most = turns->MostRunning();
    EXPECT_EQ(most.Overall, 6);
    for (const char *port : {"1", "2", "3"})
        EXPECT_EQ(most.ByRootPort.at(QString::fromLatin1(port)), TurnsThatFillAPort) << port;
    EXPECT_LE(most.WhileOthersUnfilled, TurnsThatFillAPort);
    EXPECT_EQ(turns->Running(), 0);
    EXPECT_EQ(turns->Waiting(), 0);
}

// Beyond the filling turns the limit counts every turn out, and a free one goes to the root
// port with waiters and the fewest turns out, then within a port in arrival order.
TEST_F(JobExecutorTest, BeyondThatAFreeTurnGoesToTheRootPortWithTheFewestTurnsOut) {
    TTurnTakers takers(jobs, log, turns, 7);
    for (const char *port : {"1", "1", "2", "2", "3", "3"})
        takers.Hold(QString::fromLatin1(port));
    ASSERT_EQ(turns->Running(), 6);
    turns->ResetMostRunning();
    // The seventh turn goes at once; after it the limit is reached.
    takers.Start(QStringLiteral("A3"), QStringLiteral("1"));
    EXPECT_EQ(takers.Granted(), QStringList{QStringLiteral("A3")});
    takers.Start(QStringLiteral("A4"), QStringLiteral("1"));
    takers.Start(QStringLiteral("A5"), QStringLiteral("1"));
    takers.Start(QStringLiteral("B3"), QStringLiteral("2"));
    ASSERT_EQ(turns->Waiting(), 3);

    // Port 1 holds three, port 2 two: B3 comes before A4, which came first.
    takers.LetGoHeld(4);
    ASSERT_TRUE(WaitFor([&] { return takers.Granted().size() == 2; }));
    takers.LetGoHeld(5);
    ASSERT_TRUE(WaitFor([&] { return takers.Granted().size() == 3; }));
    EXPECT_EQ(takers.Granted(),
              (QStringList{QStringLiteral("A3"), QStringLiteral("B3"), QStringLiteral("A4")}));
    EXPECT_EQ(turns->Waiting(), 1);
    takers.ReleaseAll();

    const TTurnFigures most = turns->MostRunning();
    EXPECT_EQ(most.Overall, 7);
    EXPECT_EQ(most.ByRootPort.at(QStringLiteral("2")), 3);
    // No port got more while another port's waiter lacked its filling turns.
    EXPECT_EQ(most.WhileOthersUnfilled, 0);
    EXPECT_EQ(turns->Running(), 0);
    EXPECT_EQ(turns->Waiting(), 0);
}

// The first workers to ask for turns come from every hub: listed hub after hub, the first
// hub's tablets would otherwise take every turn before the others had started.
TEST_F(JobExecutorTest, TabletsAreDealtOutInTurnOverTheRootPorts) {
    TDeviceList devices;
    for (const char *port : {"1", "1", "1", "1", "2", "2", "3-1", ""})
        devices.append(
            Tablet(QStringLiteral("S%1").arg(devices.size()), QString::fromLatin1(port)));
    QStringList order;
    for (const TDeviceInfoPtr &device : TDeviceRegistry::DealtOverRootPorts(devices))
        order.append(device->RootPortKey);
    EXPECT_EQ(order, (QStringList{"1", "2", "3-1", "", "1", "2", "1", "1"}));

    jobs.Start(PlanOf(devices, InTurn(0)), log, turns);
    ASSERT_TRUE(jobs.Wait(20s));
    EXPECT_EQ(log->Copy().size(), devices.size());
    for (const TDeviceInfoPtr &device : devices)
        EXPECT_FALSE(device->InJob);
}

TEST_F(JobExecutorTest, NoLimitBelowOne) {
    // Five turns out at once under a limit of 0 (and of -1): nobody waits.
    for (const int limit : {0, -1}) {
        std::vector<std::unique_ptr<TAdbTurn>> held;
        for (int i = 0; i < 5; ++i) {
            held.push_back(
                std::make_unique<TAdbTurn>(*turns, limit, QString(), [] { return false; }));
            EXPECT_TRUE(held.back()->ok());
        }
        EXPECT_EQ(turns->Running(), 5);
    }
    EXPECT_EQ(turns->Running(), 0);
}

} // namespace

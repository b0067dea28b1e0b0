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

    // The holder is "inside its command": closing waits for it, the waiters leave at once.
    std::thread closer([&] { EXPECT_TRUE(jobs.Close(20s)); });
    ASSERT_TRUE(WaitFor([&] { return gaveUp == 3; }));
    EXPECT_TRUE(WaitFor([&] { return jobs.Running() == 1; }));
    release = true;
    closer.join();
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
        EXPECT_LE(peak, c.limit) << c.limit;
        EXPECT_GE(peak, 1);
    }
}

// Limit 2, root ports 1 and 2: port 1's two turns are out and its next two tablets wait
// when one of port 2 comes. Port 2 goes first, then port 1's waiters in arrival order.
TEST_F(JobExecutorTest, AFreeTurnGoesToTheRootPortWithWaitersAndTheFewestTurns) {
    std::mutex lock;
    QStringList order;
    std::map<QString, std::atomic<bool>> release;
    for (const char *name : {"A3", "A4", "B1"})
        release[QString::fromLatin1(name)] = false;
    const auto waiter = [&](const QString &name, const QString &rootPort) {
        jobs.Start(PlanOf({Tablet(name, rootPort)}, InTurn(2,
                                                           [&, name](const TStepRun &run) {
                                                               {
                                                                   std::lock_guard guard(lock);
                                                                   order.append(name);
                                                               }
                                                               while (!release.at(name) &&
                                                                      !run.Stop.stop_requested())
                                                                   std::this_thread::yield();
                                                           })),
                   log, turns);
    };
    // A list of its own, made under the lock: a shared copy would be detached by the next
    // append on a worker while this thread lets go of it.
    const auto granted = [&] {
        std::lock_guard guard(lock);
        return QStringList(order.cbegin(), order.cend());
    };
    const QString one = QStringLiteral("1"), two = QStringLiteral("2");

    turns->ResetMostRunning();
    auto a1 = std::make_unique<TAdbTurn>(*turns, 2, one, [] { return false; });
    auto a2 = std::make_unique<TAdbTurn>(*turns, 2, one, [] { return false; });
    waiter(QStringLiteral("A3"), one);
    ASSERT_TRUE(WaitFor([&] { return turns->Waiting() == 1; }));
    waiter(QStringLiteral("A4"), one);
    ASSERT_TRUE(WaitFor([&] { return turns->Waiting() == 2; }));
    waiter(QStringLiteral("B1"), two);
    ASSERT_TRUE(WaitFor([&] { return turns->Waiting() == 3; }));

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
    ASSERT_TRUE(jobs.Wait(20s));

    const TTurnFigures most = turns->MostRunning();
    EXPECT_EQ(most.Overall, 2);
    EXPECT_EQ(most.ByRootPort.at(one), 2);
    EXPECT_EQ(most.ByRootPort.at(two), 1);
    // B1 was given its turn while port 1 had waiters; nobody else was.
    EXPECT_EQ(most.WhileOthersWaited, 1);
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

#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "common/UiQueue.h"
#include "common/Worker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>
#include <vector>

TEST(CommonThreads, LanguageSwitchWhileWorkersReadTexts) {
    QTemporaryDir dir;
    const QString programDir = dir.path() + QLatin1Char('/');
    QFile file(programDir + QStringLiteral("Language_EN.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[SYSTEM]\nTASK_STATE_FINISHED=Finished\n");
    file.close();

    auto language = std::make_shared<TTavLanguage>(programDir);
    language->SetLanguage(QStringLiteral("CN"));
    TTavLanguage::SetCurrent(language);

    constexpr int workers = 8;
    std::atomic<int> running{workers};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const QString text = TTavLanguage::Current()->SYSTEM_TASK_STATE_FINISHED();
                if (text != QStringLiteral("任务完成") && text != QStringLiteral("Finished"))
                    ++wrong;
            }
            --running;
        });
    }
    // The user-interface side switches the language and, now and then, the whole catalogue,
    // until every worker is through.
    for (int i = 0; running > 0; ++i) {
        language->SetLanguage(i % 2 ? QStringLiteral("EN") : QStringLiteral("CN"));
        if (i % 25 == 0) {
            language = std::make_shared<TTavLanguage>(programDir);
            language->SetLanguage(QStringLiteral("EN"));
            TTavLanguage::SetCurrent(language);
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    TTavLanguage::SetCurrent(nullptr);
}

int ThreadsOfThisProcess() {
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// A worker's thread, once its work ended, takes the group's next work; works at once each have
// a thread of their own; a stop reaches the running ones; and a group waited for holds none.
TEST(WorkerGroup, ReusesAnEndedThreadRunsEachWorkOnItsOwnAndLeavesNoneAfterWait) {
    // ThreadSanitizer starts a thread of its own beside the first one a program starts.
    std::thread([] {}).join();
    const int before = ThreadsOfThisProcess();
    {
        TWorkerGroup group(QStringLiteral("Test thread"));
        std::mutex idsLock;
        std::vector<std::thread::id> ids;
        const auto record = [&](std::stop_token) {
            std::lock_guard guard(idsLock);
            ids.push_back(std::this_thread::get_id());
        };
        group.Start(record);
        ASSERT_TRUE(WaitFor([&] { return group.Running() == 0; }));
        group.Start(record);
        ASSERT_TRUE(WaitFor([&] { return group.Running() == 0; }));
        ASSERT_EQ(ids.size(), 2u);
        EXPECT_EQ(ids[0], ids[1]);

        // Two at once: the second does not wait for the first's thread.
        std::atomic<int> waiting{0};
        const auto untilStopped = [&](std::stop_token stop) {
            record(stop);
            ++waiting;
            while (!stop.stop_requested())
                std::this_thread::yield();
        };
        group.Start(untilStopped);
        group.Start(untilStopped);
        ASSERT_TRUE(WaitFor([&] { return waiting == 2; }));
        EXPECT_EQ(group.Running(), 2);
        EXPECT_NE(ids[2], ids[3]);
        group.RequestStop();
        EXPECT_TRUE(group.Wait(std::chrono::seconds(20)));
        EXPECT_EQ(group.Running(), 0);
        EXPECT_EQ(ThreadsOfThisProcess(), before);
    }
    EXPECT_EQ(ThreadsOfThisProcess(), before);
}

TEST(CommonThreads, ToolRunnerOnManyThreadsAtOnce) {
    constexpr int workers = 16;
    std::atomic<int> wrong{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t) {
        threads.emplace_back([&, t] {
            // Every thread exists before the first tool starts: ThreadSanitizer cannot follow
            // a thread started after a fork of a multi-threaded process.
            ++ready;
            while (ready < workers)
                std::this_thread::yield();
            for (int i = 0; i < 8; ++i) {
                const QString mine = QStringLiteral("%1-%2").arg(t).arg(i);
                if (RunTool({QStringLiteral(SLATEHUB_TOOL_HELPER), QStringLiteral("args"), mine})
                        .Output != mine + QLatin1Char('\n'))
                    ++wrong;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST(CommonThreads, OneStopRequestEndsTheToolsOfEveryThread) {
    // A cancelled job: one stop source, a tool running on each worker.
    //
    // ThreadSanitizer loses what a worker did before it started a process, so nothing the
    // workers read before their tool starts is freed by this thread: each worker has its own
    // copy of its path, the results are counters, and the stop state is left allocated.
    constexpr int workers = 8;
    QTemporaryDir dir;
    auto *stop = new std::stop_source;
    std::atomic<int> ready{0};
    std::atomic<int> stopped{0};
    std::atomic<int> otherwise{0};
    std::vector<std::thread> threads;
    QStringList marks;
    for (int t = 0; t < workers; ++t) {
        const QString mark = dir.filePath(QString::number(t));
        marks.append(mark);
        threads.emplace_back([&, own = QString(mark.constData(), mark.size()),
                              token = stop->get_token()] {
            // All threads exist before the first fork (see above).
            ++ready;
            while (ready < workers)
                std::this_thread::yield();
            const TRunResult result =
                RunTool({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                         QStringLiteral(": > \"$1\"; exec sleep 60"), QStringLiteral("sh"), own},
                        {.Stop = token});
            ++(result.Stopped && !result.TimedOut ? stopped : otherwise);
        });
    }
    const bool running = WaitFor([&] {
        for (const QString &mark : std::as_const(marks)) {
            if (!QFile::exists(mark))
                return false;
        }
        return true;
    });
    stop->request_stop();
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_TRUE(running);
    EXPECT_EQ(stopped, workers);
    EXPECT_EQ(otherwise, 0);
}

// A burst of calls from a worker runs in order, in slices: the event loop (input, timers, a
// paint) gets its turn between them.
TEST(UiQueue, ABurstOfCallsRunsInOrderAndLetsTheEventLoopIn) {
    TUiQueue queue;
    QStringList order;
    std::thread worker([&] {
        for (int i = 0; i < 30; ++i)
            queue.Post([&order, i] {
                QElapsedTimer busy;
                busy.start();
                while (busy.elapsed() < 2) {
                }
                order << QString::number(i);
            });
    });
    worker.join();
    qsizetype beforeOther = -1;
    QMetaObject::invokeMethod(
        &queue, [&] { beforeOther = order.size(); }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitFor([&] { return order.size() == 30 && beforeOther >= 0; }));
    QStringList expected;
    for (int i = 0; i < 30; ++i)
        expected << QString::number(i);
    EXPECT_EQ(order, expected);
    EXPECT_LT(beforeOther, 30);
}

#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "common/TavFunction.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Copies of the helper tool in folders of their own, each running for a minute unless
// stopped. Only these processes are ever the target.
class KillProcessByPathTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // A name no other program on the machine has.
    const QString name =
        QStringLiteral("slatehub-dummy-%1").arg(QCoreApplication::applicationPid());

    QString CopyInto(const QString &folder) {
        QDir().mkpath(dir.filePath(folder));
        const QString path = dir.filePath(folder + QLatin1Char('/') + name);
        EXPECT_TRUE(QFile::copy(QStringLiteral(SLATEHUB_TOOL_HELPER), path));
        return path;
    }

    std::unique_ptr<QProcess> Start(const QString &path) {
        auto process = std::make_unique<QProcess>();
        process->start(path, {QStringLiteral("sleep"), QStringLiteral("60000")});
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    static bool Ended(QProcess &process) {
        return WaitFor([&] { return process.state() == QProcess::NotRunning; },
                       std::chrono::seconds(10));
    }

    static void Stop(QProcess &process) {
        process.kill();
        process.waitForFinished(10000);
    }
};

} // namespace

TEST_F(KillProcessByPathTest, SameFolderSparesCopiesElsewhere) {
    const QString ours = CopyInto(QStringLiteral("tools"));
    const QString other = CopyInto(QStringLiteral("elsewhere"));
    const auto target = Start(ours);
    const auto bystander = Start(other);

    EXPECT_TRUE(KillProcessByPath(ours, true));
    EXPECT_TRUE(Ended(*target));
    EXPECT_EQ(bystander->state(), QProcess::Running);

    // The same path written another way finds the same executable.
    EXPECT_TRUE(
        KillProcessByPath(dir.filePath(QStringLiteral("tools/../elsewhere/")) + name, true));
    EXPECT_TRUE(Ended(*bystander));
}

TEST_F(KillProcessByPathTest, WithoutSameFolderEveryCopyOfTheNameStops) {
    const auto first = Start(CopyInto(QStringLiteral("one")));
    const auto second = Start(CopyInto(QStringLiteral("two")));
    EXPECT_TRUE(KillProcessByPath(dir.filePath(QStringLiteral("one/")) + name, false));
    EXPECT_TRUE(Ended(*first));
    EXPECT_TRUE(Ended(*second));
}

TEST_F(KillProcessByPathTest, NoMatchIsFalseAndStopsNothing) {
    const QString ours = CopyInto(QStringLiteral("tools"));
    const auto running = Start(ours);
    // Same folder, other name; same name, other folder; a file that does not exist.
    EXPECT_FALSE(KillProcessByPath(ours + QStringLiteral("-x"), true));
    EXPECT_FALSE(KillProcessByPath(dir.filePath(QStringLiteral("spare/")) + name, true));
    EXPECT_FALSE(KillProcessByPath(QString(), true));
    EXPECT_EQ(running->state(), QProcess::Running);
    Stop(*running);
}

TEST(LowerThreadPriority, LowersOnlyTheCallingThread) {
    const auto nice = [] { return getpriority(PRIO_PROCESS, id_t(gettid())); };
    const int before = nice();
    int inside = 0;
    int after = 0;
    std::thread worker([&] {
        const int start = nice();
        LowerThreadPriority();
        inside = nice() - start;
    });
    worker.join();
    after = nice();
    if (before <= 17) { // 19 is the floor
        EXPECT_EQ(inside, 2);
    }
    EXPECT_EQ(after, before);
}

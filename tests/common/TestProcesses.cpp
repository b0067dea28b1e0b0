/*
 * Checks that LowerThreadPriority changes the nice value of the calling thread alone, by reading
 * it in a worker and in the main thread.
 */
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
    // From 18, a step of 2 stops at 19 and inside would be 1.
    if (before <= 17) { // 19 is the floor
        EXPECT_EQ(inside, 2);
    }
    EXPECT_EQ(after, before);
}

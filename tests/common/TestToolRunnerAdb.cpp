#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "common/TavFunction.h"
#include "sim/testing/SimFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

// The case the process groups are for: an adb client that started the server itself is
// stopped in the middle of its command, and the server, which made itself a session leader,
// goes on serving.
TEST(ToolRunnerAdb, StoppingAClientThatStartedTheServerLeavesTheServerRunning) {
    TSimFixture sim;
    ASSERT_TRUE(sim.Start(1)) << qPrintable(sim.ErrorText());
    const QString serial = sim.Serial(0);
    sim.Adb({QStringLiteral("kill-server")}, 30000);
    // The command then hangs on the tablet, as a long install does.
    sim.Tablet(0).SetCommandDelay(std::chrono::minutes(2));
    sim.Tablet(0).ClearShellLog();

    std::stop_source stop;
    TRunResult client;
    std::thread runner([&] {
        client =
            RunTool({sim.AdbPath(), QStringLiteral("-s"), serial, QStringLiteral("wait-for-device"),
                     QStringLiteral("shell"), QStringLiteral("echo done")},
                    {.TimeoutMs = 120000, .Stop = stop.get_token()});
    });
    const bool reached = WaitFor([&] { return !sim.Tablet(0).ShellLog().isEmpty(); });
    stop.request_stop();
    runner.join();
    ASSERT_TRUE(reached);
    EXPECT_TRUE(client.Stopped);
    ASSERT_TRUE(client.Output.contains(QLatin1String("daemon started successfully")))
        << qPrintable(client.Output);

    // A server that was gone would be started again, and say so.
    sim.Tablet(0).SetCommandDelay(std::chrono::milliseconds(0));
    EXPECT_EQ(sim.Adb({QStringLiteral("-s"), serial, QStringLiteral("get-state")}, 30000),
              QStringLiteral("device\n"));
}

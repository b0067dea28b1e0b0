// The simulator driven by the real adb client through a private adb server.

#include "sim/testing/SimFixture.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(SimCart, TabletsAppearAsDevices) {
    TSimFixture sim;
    ASSERT_TRUE(sim.Start(3)) << qPrintable(sim.ErrorText());
    const QMap<QString, QString> devices = sim.Devices();
    ASSERT_EQ(devices.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(devices.value(sim.Serial(i)), QStringLiteral("device"));
    EXPECT_EQ(sim.AdbOn(0, {"shell", "getprop", "ro.product.model"}), QStringLiteral("SM-T560\n"));
}

// Many tablets and many streams at once, through the real adb server.

#include "sim/testing/SimFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Starts one adb client per argument list, all at once, and gives their outputs in order.
QStringList RunAllAtOnce(const QString &adb, const std::vector<QStringList> &commands) {
    // QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList &args : commands) {
        auto p = std::make_unique<QProcess>();
        // Error text from adb lands in the same string as normal output, so a failed check can
        // print it.
        p->setProcessChannelMode(QProcess::MergedChannels);
        // start() does not wait for the client to exit, so the whole batch is launched before the
        // first wait below.
        p->start(adb, args);
        processes.push_back(std::move(p));
    }
    QStringList outputs;
    for (auto &p : processes) {
        // The limit applies to each wait, not to the batch. On a timeout or a failed start,
        // whatever was read, perhaps nothing, is still appended, so outputs[i] keeps matching
        // commands[i].
        p->waitForFinished(120000);
        outputs.append(QString::fromUtf8(p->readAll()));
    }
    return outputs;
}

} // namespace

TEST(SimCartConcurrency, SixtyFourTabletsTransferAtOnce) {
    TSimFixture sim;
    ASSERT_TRUE(sim.Start(64)) << qPrintable(sim.ErrorText());
    ASSERT_EQ(sim.Devices().size(), 64);

    QByteArray data(512 * 1024, Qt::Uninitialized);
    // Fills every byte left uninitialized above. The last product, 524287 * 7919, is over 4
    // billion and would overflow a 32-bit int, hence the qsizetype index.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 7919) >> 3);
    const QString host = sim.TempDir() + QStringLiteral("load.bin");
    {
        // The inner scope closes the file, which flushes it to disk before any adb client reads
        // it.
        QFile file(host);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    const QString apk = BuildTestApk(sim.TempDir(), QStringLiteral("com.example.cart"),
                                     QStringLiteral("Cart"), QStringLiteral("2.0"));
    ASSERT_FALSE(apk.isEmpty());

    std::vector<QStringList> pushes;
    std::vector<QStringList> installs;
    for (int i = 0; i < 64; ++i) {
        pushes.push_back({"-s", sim.Serial(i), "push", host, "/sdcard/syncfile/load.bin"});
        installs.push_back({"-s", sim.Serial(i), "install", "-r", apk});
    }
    const QStringList pushed = RunAllAtOnce(sim.AdbPath(), pushes);
    for (int i = 0; i < 64; ++i) {
        EXPECT_TRUE(pushed[i].contains(QLatin1String("1 file pushed"))) << qPrintable(pushed[i]);
        QFile file(sim.SdcardDir(i) + QStringLiteral("syncfile/load.bin"));
        // Each tablet's own directory is read back, so data missing or mixed up on one tablet
        // shows under its index.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << i;
        EXPECT_EQ(file.readAll(), data) << i;
    }

    // A delay per command keeps the installs overlapping, as on slow tablets.
    for (int i = 0; i < 64; ++i)
        sim.Tablet(i).SetCommandDelay(std::chrono::milliseconds(200));
    const QStringList installed = RunAllAtOnce(sim.AdbPath(), installs);
    for (int i = 0; i < 64; ++i) {
        EXPECT_TRUE(installed[i].contains(QLatin1String("Success"))) << qPrintable(installed[i]);
        EXPECT_EQ(sim.Tablet(i).InstalledPackages(), QStringList{"com.example.cart"}) << i;
    }
    // Installs run strictly one after another would peak at 1. With one install per tablet, the
    // peak cannot pass 64.
    EXPECT_GT(sim.Cart().MaxConcurrentInstalls(), 1);
    EXPECT_LE(sim.Cart().MaxConcurrentInstalls(), 64);
}

TEST(SimCartConcurrency, ManyStreamsOnOneTablet) {
    TSimFixture sim;
    ASSERT_TRUE(sim.Start(1)) << qPrintable(sim.ErrorText());
    sim.Tablet(0).SetCommandDelay(std::chrono::milliseconds(300));
    std::vector<QStringList> commands;
    for (int i = 0; i < 12; ++i)
        commands.push_back({"-s", sim.Serial(0), "shell", QStringLiteral("echo stream-%1").arg(i)});
    const QStringList outputs = RunAllAtOnce(sim.AdbPath(), commands);
    // Exact equality catches output crossing between streams: outputs[3] must be "stream-3\n" and
    // nothing more.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(outputs[i], QStringLiteral("stream-%1\n").arg(i));
    // All twelve clients must have shared a single connection to the tablet.
    EXPECT_EQ(sim.Tablet(0).ConnectionCount(), 1);
}

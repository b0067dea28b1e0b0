// Figures of the tablet simulator: push and pull throughput through the real adb server,
// the time for a cart of tablets to appear, and the time to come back after a server restart.
// The tablets run in the tabletsim program, on the adb server of ANDROID_ADB_SERVER_PORT
// (a free port when unset); the restart stops that server and starts it again.
//
//     bench_sim [--mib 256] [--tablets 64] [--profile instant]

#include "bench/BenchCart.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

double Seconds(const QElapsedTimer &t) {
    return double(t.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    AddBenchCartOptions(&parser, 64);
    parser.addOption({QStringLiteral("mib"), QStringLiteral("Size of the pushed file in MiB."),
                      QStringLiteral("N"), QStringLiteral("256")});
    parser.process(app);
    TBenchCartOptions options = BenchCartOptions(parser);
    const int megabytes = std::max(1, parser.value(QStringLiteral("mib")).toInt());
    const int cartSize = options.Tablets;

    {
        TBenchCart sim;
        TBenchCartOptions one = options;
        one.Tablets = 1;
        if (!sim.Start(one)) {
            std::fprintf(stderr, "%s\n", qPrintable(sim.ErrorText()));
            return 1;
        }
        const QString host = sim.TempDir() + QStringLiteral("big.bin");
        {
            QFile file(host);
            file.open(QIODevice::WriteOnly);
            QByteArray block(1024 * 1024, Qt::Uninitialized);
            for (qsizetype i = 0; i < block.size(); ++i)
                block[i] = char(i * 31 + (i >> 9));
            for (int i = 0; i < megabytes; ++i)
                file.write(block);
        }
        const double bytes = double(megabytes) * 1024 * 1024;
        QElapsedTimer t;
        t.start();
        sim.Adb({"-s", sim.Serial(0), "push", host, "/sdcard/big.bin"}, -1);
        const double push = Seconds(t);
        t.restart();
        sim.Adb({"-s", sim.Serial(0), "pull", "/sdcard/big.bin", host + ".back"}, -1);
        const double pull = Seconds(t);
        std::printf("push %d MiB: %.2f s, %.0f MB/s (adb client start included)\n", megabytes, push,
                    bytes / push / 1e6);
        std::printf("pull %d MiB: %.2f s, %.0f MB/s\n", megabytes, pull, bytes / pull / 1e6);
    }
    {
        TBenchCart sim;
        QElapsedTimer t;
        t.start();
        if (!sim.Start(options)) {
            std::fprintf(stderr, "%s\n", qPrintable(sim.ErrorText()));
            return 1;
        }
        std::printf("%d tablets listed as device after %.2f s (server start included)\n", cartSize,
                    Seconds(t));
        t.restart();
        sim.RestartServer();
        const double restarted = Seconds(t);
        t.restart();
        sim.WaitForCart(std::chrono::minutes(3));
        std::printf("server restart: %.2f s, then all %d back after %.2f s\n", restarted, cartSize,
                    Seconds(t));

        // Every tablet pushing at once, free and then behind hubs that share 35 MB/s per
        // root port (16 tablets each), as USB 2.0 does.
        const QString host = sim.TempDir() + QStringLiteral("each.bin");
        const int eachMiB = 4;
        {
            QFile file(host);
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(eachMiB * 1024 * 1024, 'x'));
        }
        for (const qint64 hubRate : {qint64(0), qint64(35000000)}) {
            sim.Control(QStringLiteral("hub-rate %1").arg(hubRate));
            std::vector<std::unique_ptr<QProcess>> pushes;
            t.restart();
            for (int i = 0; i < cartSize; ++i) {
                auto p = std::make_unique<QProcess>();
                p->start(sim.AdbPath(), {"-P", QString::number(sim.ServerPort()), "-s",
                                         sim.Serial(i), "push", host, "/sdcard/each.bin"});
                pushes.push_back(std::move(p));
            }
            for (auto &p : pushes)
                p->waitForFinished(-1);
            const double total = double(cartSize) * eachMiB * 1024 * 1024;
            const QString limit =
                hubRate ? QStringLiteral("%1 MB/s per root port").arg(hubRate / 1000000)
                        : QStringLiteral("none");
            std::printf("%d pushes of %d MiB at once, hub limit %s: %.2f s, %.0f MB/s in all\n",
                        cartSize, eachMiB, qPrintable(limit), Seconds(t), total / Seconds(t) / 1e6);
        }
    }
    return 0;
}

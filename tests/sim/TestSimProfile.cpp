// Timing profiles, transfer limits and what a tablet's release allows, through the real adb.

#include "sim/SimInternal.h"
#include "sim/testing/SimFixture.h"

#include "../support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

bool WriteFile(const QString &path, const QByteArray &data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

struct TRun {
    QByteArray Out;
    QByteArray Err;
    int ExitCode = -1;
    qint64 Ms = 0;
};

TRun RunAdb(const TSimFixture &sim, const QStringList &args) {
    QProcess adb;
    QElapsedTimer timer;
    timer.start();
    adb.start(sim.AdbPath(), args);
    adb.waitForFinished(120000);
    return {adb.readAllStandardOutput(), adb.readAllStandardError(), adb.exitCode(),
            timer.elapsed()};
}

TSimTabletProfile Real(const QString &release = QStringLiteral("5.1.1")) {
    TSimTabletProfile p;
    p.Timing = TSimTiming::Real;
    p.Release = release;
    p.Sdk = QStringLiteral("22");
    return p;
}

// The bytes a tablet's file pushed at rate limits (tablet, root port) takes, on a virtual
// clock: each tablet books its next chunk when the previous one has passed, as the stream
// handlers do, so several tablets interleave.
double SecondsToPush(int tablets, qint64 tabletRate, qint64 rootPortRate, qint64 bytesEach) {
    using TClock = sim::TThrottle::TClock;
    sim::TThrottle rootPort;
    rootPort.SetRate(rootPortRate);
    std::vector<std::unique_ptr<sim::TThrottle>> own;
    std::vector<TClock::time_point> clock(size_t(tablets), TClock::time_point{});
    std::vector<qint64> left(size_t(tablets), bytesEach);
    for (int i = 0; i < tablets; ++i) {
        own.push_back(std::make_unique<sim::TThrottle>());
        own.back()->SetRate(tabletRate);
    }
    // SetRate starts the limits at the real now; the virtual clock starts there too.
    const TClock::time_point start = TClock::now() + 1h;
    std::fill(clock.begin(), clock.end(), start);
    TClock::time_point end = start;
    for (;;) {
        int next = -1;
        for (int i = 0; i < tablets; ++i)
            if (left[size_t(i)] > 0 && (next < 0 || clock[size_t(i)] < clock[size_t(next)]))
                next = i;
        if (next < 0)
            break;
        const qint64 n = std::min<qint64>(left[size_t(next)], 256 * 1024);
        left[size_t(next)] -= n;
        clock[size_t(next)] =
            sim::BookLimits(*own[size_t(next)], &rootPort, n, clock[size_t(next)]);
        end = std::max(end, clock[size_t(next)]);
    }
    return std::chrono::duration<double>(end - start).count();
}

} // namespace

// ---- Without adb -------------------------------------------------------------------------

TEST(SimTiming, EachCommandOfALineCostsItsOwnTime) {
    const TSimTimingTable real = SimTimingTable(TSimTiming::Real);
    struct TCase {
        QStringList Argv;
        qint64 ApkBytes;
        std::chrono::milliseconds Real;
    };
    const TCase cases[] = {
        {{"getprop", "ro.product.model"}, 0, 25ms},
        {{"df", "/data"}, 0, 25ms},
        {{"dumpsys", "battery"}, 0, 120ms},
        {{"/system/bin/dumpsys", "battery"}, 0, 120ms},
        {{"dumpsys", "window"}, 0, 25ms},
        {{"screencap", "-p"}, 0, 500ms},
        {{"screencap", "-p", "/sdcard/s.png"}, 0, 500ms},
        {{"pm", "install", "-r", "/data/local/tmp/a.apk"}, 10 * 1024 * 1024, 1400ms},
        {{"pm", "install", "/data/local/tmp/a.apk"}, 512 * 1024, 1020ms},
        {{"pm", "uninstall", "com.example.a"}, 0, 25ms},
        {{"echo", "@@"}, 0, 0ms}, // the shell's own
        {{"true"}, 0, 0ms},
        {{}, 0, 0ms},
    };
    const TSimTimingTable instant = SimTimingTable(TSimTiming::Instant);
    for (const TCase &c : cases) {
        EXPECT_EQ(SimCommandTime(real, c.Argv, c.ApkBytes), c.Real) << qPrintable(c.Argv.join(' '));
        EXPECT_EQ(SimCommandTime(instant, c.Argv, c.ApkBytes), 0ms);
    }
}

TEST(SimThrottle, TheTighterOfTabletAndRootPortLimitRules) {
    const qint64 MiB = 1024 * 1024;
    struct TCase {
        int Tablets;
        qint64 TabletRate;
        qint64 RootPortRate;
        double Seconds; // to push 30 MiB to each
    };
    const TCase cases[] = {
        {1, 30 * MiB, 35 * MiB, 1.0},       // not 1/30 + 1/35 s per MiB
        {1, 30 * MiB, 1000 * MiB, 1.0},     // a generous root port changes nothing
        {1, 30 * MiB, 10 * MiB, 3.0},       // the root port is the tighter one
        {1, 30 * MiB, 0, 1.0},              // no root-port limit
        {2, 30 * MiB, 35 * MiB, 60.0 / 35}, // two share the root port
        {4, 30 * MiB, 1000 * MiB, 1.0},     // each tablet has its own 30
    };
    for (const TCase &c : cases)
        EXPECT_NEAR(SecondsToPush(c.Tablets, c.TabletRate, c.RootPortRate, 30 * MiB), c.Seconds,
                    0.01)
            << c.Tablets << " " << c.TabletRate / MiB << " " << c.RootPortRate / MiB;
}

TEST(SimTiming, RealTabletsShareALimitPerRootPort) {
    QTemporaryDir dir;
    TTabletSim cart(dir.path(), 1);
    for (int i = 0; i < 17; ++i)
        cart.AddTablet(Real());
    cart.AddTablet(TSimTabletProfile{}); // instant, behind root port 2 as well
    const auto hub = [&](int i) { return cart.Tablet(i).Impl()->HubThrottle; };
    ASSERT_TRUE(hub(0));
    EXPECT_TRUE(hub(0)->Limited());
    EXPECT_EQ(hub(0), hub(15));
    EXPECT_NE(hub(0), hub(16));
    EXPECT_TRUE(cart.Tablet(0).Impl()->Throttle.Limited());
    EXPECT_FALSE(hub(17));
    EXPECT_FALSE(cart.Tablet(17).Impl()->Throttle.Limited());

    // A cart-wide setting replaces the profiles' limit; 0 gives it back.
    cart.SetRootPortRateLimit(1000000);
    EXPECT_TRUE(hub(17));
    EXPECT_NE(hub(0), hub(16));
    cart.SetRootPortRateLimit(0);
    EXPECT_EQ(hub(0), hub(15));
    EXPECT_FALSE(hub(17));
}

TEST(SimCartFile, ReadsTheTimingProfile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cart.json"));
    ASSERT_TRUE(WriteFile(path, R"({"tablets": [{"profile": "real"}, {"profile": "instant"},
                                                {"model": "K1"}]})"));
    std::vector<TSimTabletProfile> profiles;
    QString error;
    ASSERT_TRUE(LoadSimCartFile(path, &profiles, &error)) << qPrintable(error);
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[0].Timing, TSimTiming::Real);
    EXPECT_EQ(profiles[1].Timing, TSimTiming::Instant);
    EXPECT_EQ(profiles[2].Timing, TSimTiming::Instant);

    // tabletsim --profile real: entries that do not say take it.
    profiles.clear();
    ASSERT_TRUE(LoadSimCartFile(path, &profiles, &error, Real()));
    EXPECT_EQ(profiles[1].Timing, TSimTiming::Instant);
    EXPECT_EQ(profiles[2].Timing, TSimTiming::Real);
    EXPECT_EQ(profiles[2].Model, QStringLiteral("K1"));

    ASSERT_TRUE(WriteFile(path, R"({"tablets": [{"profile": "slow"}]})"));
    EXPECT_FALSE(LoadSimCartFile(path, &profiles, &error));
    EXPECT_TRUE(error.contains(QLatin1String("profile"))) << qPrintable(error);
}

// ---- Through adb -------------------------------------------------------------------------

TEST(SimRealProfile, CommandsTakeTheirTime) {
    TSimFixture sim;
    ASSERT_TRUE(sim.Start({Real()})) << qPrintable(sim.ErrorText());
    const QString s = sim.Serial(0);
    struct TCase {
        QStringList Args;
        qint64 AtLeastMs;
    };
    const TCase cases[] = {
        {{"-s", s, "shell", "getprop", "ro.product.model"}, 25},
        {{"-s", s, "shell", "echo", "hi"}, 25}, // the shell starts all the same
        {{"-s", s, "shell", "dumpsys battery"}, 120},
        {{"-s", s, "shell", "getprop a;getprop b;dumpsys battery"}, 170},
        {{"-s", s, "exec-out", "screencap", "-p"}, 500},
        {{"-s", s, "shell", "screencap", "-p", "/sdcard/s.png"}, 500},
    };
    for (const TCase &c : cases) {
        const TRun run = RunAdb(sim, c.Args);
        EXPECT_GE(run.Ms, c.AtLeastMs) << qPrintable(c.Args.join(' '));
    }

    const QString apk = BuildTestApk(sim.TempDir(), QStringLiteral("com.example.timed"),
                                     QStringLiteral("Timed"), QStringLiteral("1.0"));
    ASSERT_FALSE(apk.isEmpty());
    const TRun install = RunAdb(sim, {"-s", s, "install", "-r", apk});
    EXPECT_TRUE(install.Out.contains("Success")) << install.Out.constData();
    EXPECT_GE(install.Ms, 1000);

    // 30 MB/s at most to one tablet.
    const QString big = sim.TempDir() + QStringLiteral("big.bin");
    ASSERT_TRUE(WriteFile(big, TestBytes(9 * 1024 * 1024)));
    const TRun push = RunAdb(sim, {"-s", s, "push", big, "/sdcard/big.bin"});
    EXPECT_TRUE(push.Out.contains("1 file pushed")) << push.Out.constData();
    EXPECT_GE(push.Ms, 9 * 1000 / 30 - 10);
}

TEST(SimRealProfile, ScreenshotsHaveARealisticSizeAndStayTheSame) {
    TSimFixture sim;
    TSimTabletProfile landscape = Real();
    landscape.Landscape = true;
    ASSERT_TRUE(sim.Start({Real(), landscape})) << qPrintable(sim.ErrorText());
    for (int i = 0; i < 2; ++i) {
        const QByteArray first =
            RunAdb(sim, {"-s", sim.Serial(i), "exec-out", "screencap", "-p"}).Out;
        EXPECT_GT(first.size(), 150 * 1024) << i;
        EXPECT_LT(first.size(), 1024 * 1024) << i;
        const QImage image = QImage::fromData(first, "PNG");
        ASSERT_FALSE(image.isNull()) << i;
        EXPECT_EQ(image.size(), i == 0 ? QSize(800, 1280) : QSize(1280, 800));
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 1000) << i; // texture, not a flat colour

        // Nothing changed on the tablet: the same bytes, to standard output or to a file.
        EXPECT_EQ(RunAdb(sim, {"-s", sim.Serial(i), "exec-out", "screencap", "-p"}).Out, first);
        sim.AdbOn(i, {"shell", "screencap", "-p", "/sdcard/s.png"});
        EXPECT_EQ(ReadFile(sim.SdcardDir(i) + QStringLiteral("s.png")), first);

        // Off and on again: the screen is as it was.
        sim.AdbOn(i, {"shell", "input", "keyevent", "26"});
        const QByteArray off =
            RunAdb(sim, {"-s", sim.Serial(i), "exec-out", "screencap", "-p"}).Out;
        EXPECT_NE(off, first);
        sim.AdbOn(i, {"shell", "input", "keyevent", "26"});
        EXPECT_EQ(RunAdb(sim, {"-s", sim.Serial(i), "exec-out", "screencap", "-p"}).Out, first);
    }
    EXPECT_NE(sim.Tablet(0).ScreenPng(), sim.Tablet(1).ScreenPng());
}

TEST(SimExec, RefusedBelowAndroidFiveAndBinaryExactFromIt) {
    TSimTabletProfile kitkat; // 4.4.4
    TSimTabletProfile lollipop;
    lollipop.Release = QStringLiteral("5.0");
    lollipop.LineEnd = TSimLineEnd::CrLf; // exec does not go through the pty
    TSimFixture sim;
    ASSERT_TRUE(sim.Start({kitkat, lollipop})) << qPrintable(sim.ErrorText());

    const TRun refused = RunAdb(sim, {"-s", sim.Serial(0), "exec-out", "screencap", "-p"});
    EXPECT_TRUE(refused.Out.isEmpty());
    EXPECT_EQ(refused.Err, "error: closed\n");
    EXPECT_NE(refused.ExitCode, 0);
    EXPECT_TRUE(sim.Tablet(0).ShellLog().isEmpty());
    // Its shell works as before.
    EXPECT_EQ(sim.AdbOn(0, {"shell", "echo", "hi"}), QStringLiteral("hi\n"));

    const TRun png = RunAdb(sim, {"-s", sim.Serial(1), "exec-out", "screencap", "-p"});
    EXPECT_EQ(png.ExitCode, 0);
    EXPECT_EQ(png.Out, sim.Tablet(1).ScreenPng());
    EXPECT_TRUE(png.Out.contains('\n')); // the PNG signature alone holds LFs
}

TEST(SimShellList, OneCallReadsATabletsDetails) {
    TSimTabletProfile toolbox; // 4.4.4, LF
    TSimTabletProfile toybox;
    toybox.Model = QStringLiteral("Lenovo TB-X505F");
    toybox.Manufacturer = QStringLiteral("LENOVO");
    toybox.Release = QStringLiteral("9");
    toybox.Df = TSimDfStyle::Toybox;
    toybox.LineEnd = TSimLineEnd::CrLf;
    toybox.Battery = 15;
    TSimFixture sim;
    ASSERT_TRUE(sim.Start({toolbox, toybox})) << qPrintable(sim.ErrorText());

    const QString command =
        QStringLiteral("getprop ro.product.model;echo @@;getprop ro.product.manufacturer;echo @@;"
                       "getprop ro.build.version.release;echo @@;dumpsys battery;echo @@;df /data");
    struct TCase {
        int Tablet;
        const char *Model;
        const char *Maker;
        const char *Release;
        const char *Level;
        const char *Df;
    };
    const TCase cases[] = {
        {0, "SM-T560", "samsung", "4.4.4", "  level: 84",
         "Filesystem               Size     Used     Free   Blksize\n"
         "/data                   12.0G     1.5G    10.5G   4096\n"},
        {1, "Lenovo TB-X505F", "LENOVO", "9", "  level: 15",
         "Filesystem            1K-blocks      Used Available Use% Mounted on\n"
         "/dev/block/dm-2        12582912   1572864  11010048  13% /data\n"},
    };
    for (const TCase &c : cases) {
        QString out = sim.AdbOn(c.Tablet, {"shell", command});
        out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        const QStringList parts = out.split(QStringLiteral("@@\n"));
        ASSERT_EQ(parts.size(), 5) << qPrintable(out);
        EXPECT_EQ(parts[0], QString::fromUtf8(c.Model) + u'\n');
        EXPECT_EQ(parts[1], QString::fromUtf8(c.Maker) + u'\n');
        EXPECT_EQ(parts[2], QString::fromUtf8(c.Release) + u'\n');
        EXPECT_TRUE(parts[3].startsWith(QLatin1String("Current Battery Service state:\n")));
        EXPECT_TRUE(parts[3].contains(QString::fromUtf8(c.Level) + u'\n'));
        EXPECT_EQ(parts[4], QString::fromUtf8(c.Df));
    }
    // Each command of the list ran, in order.
    EXPECT_EQ(sim.Tablet(0).ShellLog(), QStringList{command});

    // df with other paths, as each tool names them.
    struct TDfCase {
        int Tablet;
        const char *Command;
        const char *Output;
    };
    const TDfCase dfCases[] = {
        {0, "df /sdcard /nope",
         "Filesystem               Size     Used     Free   Blksize\n"
         "/sdcard                 12.0G     1.5G    10.5G   4096\n"
         "/nope: No such file or directory\n"},
        {1, "df /sdcard /data/local/tmp /nope",
         "Filesystem            1K-blocks      Used Available Use% Mounted on\r\n"
         "/dev/fuse              12582912   1572864  11010048  13% /storage/emulated\r\n"
         "/dev/block/dm-2        12582912   1572864  11010048  13% /data\r\n"
         "df: '/nope': No such file or directory\r\n"},
    };
    for (const TDfCase &c : dfCases)
        EXPECT_EQ(sim.AdbOn(c.Tablet, {"shell", QString::fromUtf8(c.Command)}),
                  QString::fromUtf8(c.Output))
            << c.Command;
}

TEST(SimShellList, EachCommandOfTheListCostsItsTimeOnARealTablet) {
    TSimFixture sim;
    ASSERT_TRUE(sim.Start({Real()})) << qPrintable(sim.ErrorText());
    const TRun run =
        RunAdb(sim, {"-s", sim.Serial(0), "shell",
                     "getprop ro.product.model;echo @@;getprop ro.product.manufacturer;echo @@;"
                     "getprop ro.build.version.release;echo @@;dumpsys battery;echo @@;df /data"});
    EXPECT_TRUE(run.Out.contains("\n/data ")) << run.Out.constData();
    EXPECT_GE(run.Ms, 3 * 25 + 120 + 25);
}

TEST(SimTransfers, MostFilesReceivedAtOnceOverTheCartAndPerRootPort) {
    TSimFixture sim;
    ASSERT_TRUE(sim.Start(4)) << qPrintable(sim.ErrorText());
    TSimUsbLayout pairs; // two tablets behind each root port
    pairs.TabletsPerRootPort = 2;
    EXPECT_EQ(sim.Cart().MaxConcurrentTransfers(), 0);
    EXPECT_TRUE(sim.Cart().MaxConcurrentTransfersPerRootPort(pairs).isEmpty());

    const QString file = sim.TempDir() + QStringLiteral("f.bin");
    ASSERT_TRUE(WriteFile(file, TestBytes(1024 * 1024)));
    // One at a time.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(sim.AdbOn(i, {"push", file, "/sdcard/f.bin"}).contains("1 file pushed"));
    EXPECT_EQ(sim.Cart().MaxConcurrentTransfers(), 1);
    EXPECT_EQ(sim.Cart().MaxConcurrentTransfersPerRootPort(pairs),
              (QMap<QString, int>{{"1-1", 1}, {"1-2", 1}}));

    // All at once: slow enough that every one is under way before the first ends.
    sim.Cart().ResetMaxConcurrentTransfers();
    EXPECT_EQ(sim.Cart().MaxConcurrentTransfers(), 0);
    std::vector<std::unique_ptr<QProcess>> pushes;
    for (int i = 0; i < 4; ++i) {
        sim.Tablet(i).SetRateLimit(256 * 1024);
        auto p = std::make_unique<QProcess>();
        p->start(sim.AdbPath(), {"-s", sim.Serial(i), "push", file, "/sdcard/g.bin"});
        pushes.push_back(std::move(p));
    }
    EXPECT_TRUE(WaitFor([&] { return sim.Cart().MaxConcurrentTransfers() == 4; }));
    EXPECT_EQ(sim.Cart().MaxConcurrentTransfersPerRootPort(pairs),
              (QMap<QString, int>{{"1-1", 2}, {"1-2", 2}}));
    EXPECT_EQ(sim.Cart().MaxConcurrentTransfersPerRootPort(), (QMap<QString, int>{{"1-1", 4}}));
    // Files still arriving at a reset count from its start.
    sim.Cart().ResetMaxConcurrentTransfers();
    EXPECT_EQ(sim.Cart().MaxConcurrentTransfers(), 4);
    for (auto &p : pushes)
        EXPECT_TRUE(p->waitForFinished(60000));
    sim.Cart().ResetMaxConcurrentTransfers();
    EXPECT_EQ(sim.Cart().MaxConcurrentTransfers(), 0);
}

// End to end through adb the limit holds; that only the tighter one applies is shown on a
// virtual clock above, since an upper bound on time would depend on the machine's load.
TEST(SimThrottle, APushBehindALimitedRootPortIsHeldToTheLimit) {
    TSimFixture sim;
    ASSERT_TRUE(sim.Start(1)) << qPrintable(sim.ErrorText());
    const qint64 rate = 3 * 1024 * 1024;
    sim.Tablet(0).SetRateLimit(rate);
    sim.Cart().SetRootPortRateLimit(rate);
    const QString file = sim.TempDir() + QStringLiteral("six.bin");
    ASSERT_TRUE(WriteFile(file, TestBytes(6 * 1024 * 1024)));
    const TRun push = RunAdb(sim, {"-s", sim.Serial(0), "push", file, "/sdcard/six.bin"});
    EXPECT_TRUE(push.Out.contains("1 file pushed")) << push.Out.constData();
    // 2 s at the one limit.
    EXPECT_GE(push.Ms, 1900);
}

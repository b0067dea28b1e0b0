// The client of the adb server's socket: its parsers on the bytes the server and the tablet
// send, and its calls against the real server and simulated tablets.

#include "device/AdbSocket.h"
#include "sim/testing/SimFixture.h"

#include "../support/PrintQt.h"
#include "../support/TestSupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

using AdbSocket::TRead;

QString S(const char *text) {
    return QString::fromUtf8(text);
}

QByteArray B(const char *text, qsizetype size = -1) {
    return size < 0 ? QByteArray(text) : QByteArray(text, size);
}

TEST(AdbSocketProtocol, Requests) {
    EXPECT_EQ(AdbSocket::Request("host:version"), B("000chost:version"));
    EXPECT_EQ(AdbSocket::Request("host:transport-id:12"), B("0014host:transport-id:12"));
    EXPECT_EQ(AdbSocket::Request(""), B("0000"));
    EXPECT_TRUE(AdbSocket::Request(QByteArray(0x10000, 'x')).isEmpty());
    EXPECT_EQ(AdbSocket::SyncRequest("RECV", "/sdcard/a.png"),
              B("RECV\x0d\0\0\0/sdcard/a.png", 21));
    EXPECT_EQ(AdbSocket::SyncRequest("QUIT", {}), B("QUIT\0\0\0\0", 8));
}

TEST(AdbSocketProtocol, ServerAnswers) {
    const struct {
        QByteArray Bytes;
        TRead Read;
        qsizetype Used;
        const char *Text;
    } cases[] = {
        {B("OKAY"), TRead::Okay, 4, ""},
        {B("OKAY\x89PNG"), TRead::Okay, 4, ""}, // the service's bytes follow at once
        {B("OKA"), TRead::Incomplete, 0, ""},
        {B("FAIL001fno device with transport id '1'"), TRead::Fail, 39,
         "no device with transport id '1'"},
        {B("FAIL000edevice offline"), TRead::Fail, 22, "device offline"},
        {B("FAIL0010device offl"), TRead::Incomplete, 0, ""},
        {B("FAIL00"), TRead::Incomplete, 0, ""},
        {B("FAIL00zz"), TRead::Bad, 0, ""},
        {B("HTTP/1.1 400"), TRead::Bad, 0, ""},
    };
    for (const auto &c : cases) {
        qsizetype used = -1;
        QByteArray text;
        EXPECT_EQ(AdbSocket::ReadStatus(c.Bytes, &used, &text), c.Read) << c.Bytes.constData();
        EXPECT_EQ(used, c.Used) << c.Bytes.constData();
        if (c.Read == TRead::Fail) {
            EXPECT_EQ(text, B(c.Text));
        }
    }
}

// Frames of host:track-devices-l as adb 29 sends them when a tablet is unplugged and plugged
// again (first offline, then a device with a new transport id), and an empty cart.
TEST(AdbSocketProtocol, TrackingFrames) {
    const QByteArray two = B("emulator-24300         device product:gtelwifiue model:SM_T560 "
                             "device:gtelwifiue transport_id:4\nemulator-29288         device "
                             "product:gtelwifiue model:SM_T560 device:gtelwifiue transport_id:3\n");
    const QByteArray offline = B("emulator-24300         device product:gtelwifiue "
                                 "model:SM_T560 device:gtelwifiue transport_id:4\n"
                                 "emulator-29288         offline transport_id:5\n");
    const struct {
        QByteArray Bytes;
        TRead Read;
        qsizetype Used;
        QByteArray Text;
    } cases[] = {
        {"00c0" + two, TRead::Frame, 4 + 0xc0, two},
        {"008e" + offline + "00c0", TRead::Frame, 4 + 0x8e, offline},
        {B("0000"), TRead::Frame, 4, QByteArray()},
        {"00c0" + two.left(10), TRead::Incomplete, 0, QByteArray()},
        {B("00"), TRead::Incomplete, 0, QByteArray()},
        {B("0x10abc"), TRead::Bad, 0, QByteArray()},
        {B("-001"), TRead::Bad, 0, QByteArray()},
    };
    ASSERT_EQ(two.size(), 0xc0);
    ASSERT_EQ(offline.size(), 0x8e);
    for (const auto &c : cases) {
        qsizetype used = -1;
        QByteArray text = "untouched";
        EXPECT_EQ(AdbSocket::ReadFrame(c.Bytes, &used, &text), c.Read) << c.Bytes.constData();
        EXPECT_EQ(used, c.Used) << c.Bytes.constData();
        if (c.Read == TRead::Frame) {
            EXPECT_EQ(text, c.Text);
        }
    }
}

TEST(AdbSocketProtocol, SyncChunks) {
    const struct {
        QByteArray Bytes;
        TRead Read;
        qsizetype Used;
        QByteArray Data;
    } cases[] = {
        {B("DATA\x03\0\0\0abcDONE\0\0\0\0", 19), TRead::Data, 11, B("abc")},
        {B("DONE\0\0\0\0", 8), TRead::Done, 8, {}},
        // The tablet's words for a file that is not there.
        {B("FAIL\x26\0\0\0open failed: No such file or directory", 46), TRead::Fail, 46,
         B("open failed: No such file or directory")},
        {B("DATA\x00\x00\x01\x00", 8), TRead::Incomplete, 0, {}}, // 64 KiB to come
        {B("DATA\x01\x00\x01\x00", 8), TRead::Bad, 0, {}},        // larger than any chunk
        {B("DATA\x03\0\0\0ab", 10), TRead::Incomplete, 0, {}},
        {B("DAT"), TRead::Incomplete, 0, {}},
        {B("STAT\0\0\0\0", 8), TRead::Bad, 0, {}},
    };
    for (const auto &c : cases) {
        qsizetype used = -1;
        QByteArray data;
        EXPECT_EQ(AdbSocket::ReadSyncChunk(c.Bytes, &used, &data), c.Read)
            << c.Bytes.toHex().constData();
        EXPECT_EQ(used, c.Used) << c.Bytes.toHex().constData();
        if (c.Read == TRead::Data || c.Read == TRead::Fail) {
            EXPECT_EQ(data, c.Data);
        }
    }
}

// Against the real server: exec, shell and pull on a newer and an older tablet, and the
// refusals as adb words them.
TEST(AdbSocketCalls, ExecShellAndPull) {
    TSimFixture sim;
    TSimTabletProfile older;
    TSimTabletProfile newer;
    newer.Release = S("9");
    ASSERT_TRUE(sim.Start({older, newer})) << qPrintable(sim.ErrorText());
    const TTabletAddress olderTablet{{}, {}, sim.Serial(0)};
    const TTabletAddress newerTablet{{}, {}, sim.Serial(1)};

    const TAdbAnswer png = AdbSocket::Exec(newerTablet, "screencap -p", 15000, 1 << 26);
    EXPECT_FALSE(png.Ended());
    EXPECT_EQ(png.Bytes, sim.Tablet(1).ScreenPng());
    // An older tablet has no exec service.
    const TAdbAnswer refused = AdbSocket::Exec(olderTablet, "screencap -p", 15000, 1 << 26);
    EXPECT_TRUE(refused.Bytes.isEmpty());
    EXPECT_TRUE(refused.Output.startsWith(S("error: "))) << qPrintable(refused.Output);
    // Too much is no answer.
    const TAdbAnswer large = AdbSocket::Exec(newerTablet, "screencap -p", 15000, 100);
    EXPECT_TRUE(large.TooLarge);
    EXPECT_TRUE(large.Bytes.isEmpty());

    const TAdbAnswer model = AdbSocket::Shell(olderTablet, "getprop ro.product.model", 15000);
    EXPECT_EQ(model.Output.trimmed(), S("SM-T560"));

    QFile file(sim.SdcardDir(0) + S("shot.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray bytes = TestBytes(300 * 1024 + 7); // several chunks, the last one short
    file.write(bytes);
    file.close();
    const TAdbAnswer pulled = AdbSocket::Pull(olderTablet, "/sdcard/shot.png", 15000, 1 << 26);
    EXPECT_EQ(pulled.Bytes, bytes);
    EXPECT_TRUE(AdbSocket::Pull(olderTablet, "/sdcard/shot.png", 15000, 1000).TooLarge);
    const TAdbAnswer missing = AdbSocket::Pull(olderTablet, "/sdcard/none.png", 15000, 1 << 26);
    EXPECT_TRUE(missing.Bytes.isEmpty());
    EXPECT_TRUE(missing.Output.contains(S("No such file"))) << qPrintable(missing.Output);

    const TAdbAnswer gone =
        AdbSocket::Shell(TTabletAddress{{}, S("999"), {}}, "getprop ro.product.model", 15000);
    EXPECT_TRUE(gone.Output.startsWith(S("error: "))) << qPrintable(gone.Output);
    const TAdbAnswer noServer = AdbSocket::Shell(
        TTabletAddress{{QString::number(PickFreePort())}, {}, sim.Serial(0)}, "true", 15000);
    EXPECT_TRUE(noServer.Output.contains(S("adb server"))) << qPrintable(noServer.Output);
}

// A tablet that does not answer holds a call only until its time limit or a stop.
TEST(AdbSocketCalls, TimeLimitAndStop) {
    TSimFixture sim;
    TSimTabletProfile newer;
    newer.Release = S("9");
    ASSERT_TRUE(sim.Start({newer})) << qPrintable(sim.ErrorText());
    sim.Tablet(0).SetCommandDelay(std::chrono::seconds(60));
    const TTabletAddress tablet{{}, {}, sim.Serial(0)};

    QElapsedTimer clock;
    clock.start();
    const TAdbAnswer late = AdbSocket::Exec(tablet, "screencap -p", 500, 1 << 26);
    EXPECT_TRUE(late.TimedOut);
    EXPECT_LT(clock.elapsed(), 5000);

    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    clock.restart();
    const TAdbAnswer stopped =
        AdbSocket::Exec(tablet, "screencap -p", 60000, 1 << 26, stop.get_token());
    stopper.join();
    EXPECT_TRUE(stopped.Stopped);
    EXPECT_LT(clock.elapsed(), 5000);
    // Stopped before it began: nothing is asked.
    sim.Tablet(0).ClearShellLog();
    EXPECT_TRUE(AdbSocket::Shell(tablet, "true", 1000, stop.get_token()).Stopped);
    EXPECT_TRUE(sim.Tablet(0).ShellLog().isEmpty());
}

// The server's notices: the whole list at once, and again when a tablet goes and comes.
TEST(AdbSocketCalls, TrackDevicesFollowsUnplugAndPlug) {
    TSimFixture sim;
    ASSERT_TRUE(sim.Start(2)) << qPrintable(sim.ErrorText());
    std::mutex lock;
    QStringList frames;
    std::stop_source stop;
    std::thread follower([&] {
        AdbSocket::TrackDevices(
            TAdbServer{},
            [&](const QString &listing) {
                std::lock_guard guard(lock);
                frames.append(listing);
                return true;
            },
            stop.get_token());
    });
    const auto last = [&] {
        std::lock_guard guard(lock);
        return frames.isEmpty() ? QString() : frames.last();
    };
    // The state the last notice gives serial ("" when it is not listed).
    const auto state = [&](const QString &serial) {
        for (const QString &line : last().split(u'\n')) {
            const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
            if (words.value(0) == serial)
                return words.value(1);
        }
        return QString();
    };
    EXPECT_TRUE(SimWaitUntil([&] { return state(sim.Serial(1)) == S("device"); },
                             std::chrono::seconds(10)));
    sim.Tablet(1).Unplug();
    EXPECT_TRUE(SimWaitUntil(
        [&] { return state(sim.Serial(0)) == S("device") && state(sim.Serial(1)).isEmpty(); },
        std::chrono::seconds(10)))
        << qPrintable(last());
    sim.Tablet(1).Plug();
    EXPECT_TRUE(
        SimWaitUntil([&] { return state(sim.Serial(1)) == S("device"); }, std::chrono::seconds(10)))
        << qPrintable(last());
    EXPECT_TRUE(last().contains(S("transport_id:")));
    stop.request_stop();
    follower.join(); // the stop ends the wait at once
}

} // namespace

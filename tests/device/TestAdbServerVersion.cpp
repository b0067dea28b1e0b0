// The version check of an adb server: the answer parser, the client's own version, and the
// exchange against a real adb server and against answers no real server gives.

#include "device/Adb.h"
#include "device/AdbServerVersion.h"

#include "../support/FakeAdbServer.h"
#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "sim/testing/SimFixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

QString S(const char *text) {
    return QString::fromUtf8(text);
}

TEST(HostVersion, TheRequestIsAdbsFrame) {
    EXPECT_EQ(HostVersionRequest(), QByteArray("000chost:version"));
}

TEST(HostVersion, ParsesAnswersWholeOrInPieces) {
    const struct {
        QByteArray bytes;
        bool complete;
        int version;
        const char *failure; // a part of it; "" for none
    } cases[] = {
        // adb 29 and current platform tools.
        {"OKAY00040029", true, 41, ""},
        {"OKAY00040020", true, 32, ""},
        {"OKAY0004002a", true, 42, ""},
        {"OKAY0004002A", true, 42, ""},
        // Bytes that stop short: read on.
        {"", false, 0, ""},
        {"OK", false, 0, ""},
        {"OKAY", false, 0, ""},
        {"OKAY000", false, 0, ""},
        {"OKAY0004002", false, 0, ""},
        {"FAIL0014unknown", false, 0, ""},
        // A refusal carries the server's words.
        {"FAIL0014unknown host service", true, 0, "unknown host service"},
        // Anything else is no adb server.
        {"SSH-2.0-OpenSSH_9.2p1\r\n", true, 0, "the server answered \"SSH-2.0-"},
        {"HTTP/1.1 400 Bad Request", true, 0, "the server answered"},
        {"X", true, 0, "the server answered \"X\""},
        {"OKAYzzzz", true, 0, "the server answered"},
        {"OKAY0x29", true, 0, "the server answered"},
        {"OKAY0004 029", true, 0, "the server answered"},
        {"OKAY00040000", true, 0, "the server answered"},
    };
    for (const auto &c : cases) {
        const THostVersionAnswer answer = ParseHostVersionAnswer(c.bytes);
        EXPECT_EQ(answer.Complete, c.complete) << c.bytes.constData();
        EXPECT_EQ(answer.Version, c.version) << c.bytes.constData();
        if (*c.failure)
            EXPECT_TRUE(answer.Failure.contains(S(c.failure)))
                << c.bytes.constData() << ": " << answer.Failure.toStdString();
        else
            EXPECT_TRUE(answer.Failure.isEmpty()) << c.bytes.constData();
    }
}

TEST(HostVersion, ReadsTheClientsVersion) {
    const struct {
        const char *output;
        std::optional<int> version;
    } cases[] = {
        // Debian's adb 1:29.0.6.
        {"Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as "
         "/usr/lib/android-sdk/platform-tools/adb\n",
         41},
        // Platform tools 35.
        {"Android Debug Bridge version 1.0.41\r\nVersion 35.0.2-12147458\r\nInstalled as "
         "/opt/platform-tools/adb\r\nRunning on Linux 6.1.0-18-amd64 (x86_64)\r\n",
         41},
        {"Android Debug Bridge version 1.0.39\nRevision 3db08f2c6889-android\n", 39},
        {"", std::nullopt},
        {"adb: command not found", std::nullopt},
        {"Android Debug Bridge version 1.0\n", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseAdbClientVersion(S(c.output)), c.version) << c.output;
    EXPECT_EQ(LocalAdbClientVersion(BinDir() + S("tools/adb")), 41);
    EXPECT_EQ(LocalAdbClientVersion(S("/nonexistent/adb")), std::nullopt);
}

TEST(HostVersion, AsksARealServer) {
    TSimFixture sim;
    ASSERT_TRUE(sim.Start(1)) << qPrintable(sim.ErrorText());
    const TServerVersion answer = AskServerVersion(quint16(sim.ServerPort()), 5000);
    EXPECT_EQ(answer.Version, 41) << answer.Error.toStdString();
    EXPECT_TRUE(answer.Error.isEmpty());
    // The server lives on and still serves its client.
    EXPECT_TRUE(sim.Adb({S("devices")}).contains(sim.Serial(0)));
}

TEST(HostVersion, OtherAnswersAndNoneAreTold) {
    {
        TFakeAdbServer other("OKAY00040020");
        const TServerVersion answer = AskServerVersion(other.Port(), 5000);
        EXPECT_EQ(answer.Version, 32);
        // host:version and nothing else: no host:kill, which a mismatched adb client sends.
        EXPECT_EQ(other.Requests(), QList<QByteArray>{"000chost:version"});
    }
    {
        TFakeAdbServer refusing("FAIL0014unknown host service");
        const TServerVersion answer = AskServerVersion(refusing.Port(), 5000);
        EXPECT_EQ(answer.Version, 0);
        EXPECT_EQ(answer.Error, S("unknown host service"));
    }
    {
        TFakeAdbServer closing("", TFakeAdbServer::TMode::Close);
        const TServerVersion answer = AskServerVersion(closing.Port(), 5000);
        EXPECT_EQ(answer.Version, 0);
        EXPECT_EQ(answer.Error, S("the connection closed before an answer"));
    }
    {
        TFakeAdbServer silent("", TFakeAdbServer::TMode::Silent);
        const TServerVersion answer = AskServerVersion(silent.Port(), 300);
        EXPECT_EQ(answer.Version, 0);
        EXPECT_EQ(answer.Error, S("no answer within 300 ms"));
    }
    const int free = PickFreePort();
    ASSERT_NE(free, 0);
    const TServerVersion none = AskServerVersion(quint16(free), 5000);
    EXPECT_EQ(none.Version, 0);
    EXPECT_EQ(none.Error, S("Connection refused"));
}

TEST(HostVersion, TheMismatchIsToldInTheOperatorsWords) {
    EXPECT_EQ(VersionMismatchText(32, 41), S("推车的 adb 使用版本 32，本机的 adb 使用版本 41"));
}

} // namespace

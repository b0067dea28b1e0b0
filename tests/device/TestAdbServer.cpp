// The adb server of a cart's port: who listens there, stopping it alone, and the time limits
// of the transfers, against the real adb and simulated tablets.

#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "common/TavLanguage.h"
#include "device/Adb.h"
#include "device/AdbServer.h"
#include "device/DeviceCommands.h"
#include "sim/testing/SimFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QString S(const char *text) {
    return QString::fromUtf8(text);
}

bool Listening(int port) {
    return !Adb::ListenersOnPort(quint16(port)).isEmpty();
}

} // namespace

TEST(ListeningSockets, ParsesTheKernelsTables) {
    // Lines as Linux 6.1 prints them; 13AD is 5037.
    const QString tcp = S(
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n"
        "   0: 0100007F:13AD 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        "
        "0 41234 1 0000000000000000 100 0 0 10 0\n"
        "   1: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
        "0 18311 1 0000000000000000 100 0 0 10 0\n"
        // An established connection to the server is no listener.
        "   2: 0100007F:A2F4 0100007F:13AD 01 00000000:00000000 00:00000000 00000000  1000        "
        "0 51877 1 0000000000000000 20 4 30 10 -1\n"
        "   3: 0A00020F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000    65534      "
        "  "
        "0 61000 1 0000000000000000 100 0 0 10 0\n"
        "   4: garbage\n");
    const QList<Adb::TListeningSocket> v4 = Adb::ParseListeningSockets(tcp);
    const QList<Adb::TListeningSocket> expected4 = {
        {S("0100007F"), 5037, 1000, 41234},
        {S("00000000"), 22, 0, 18311},
        {S("0A00020F"), 8080, 65534, 61000},
    };
    EXPECT_EQ(v4, expected4);

    const QString tcp6 =
        S("  sl  local_address                         remote_address                        st "
          "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
          "   0: 00000000000000000000000001000000:13AD 00000000000000000000000000000000:0000 0A "
          "00000000:00000000 00:00000000 00000000  1001        0 72001 1 0000000000000000 100 0 0 "
          "10 0\n"
          "   1: 00000000000000000000000000000000:0016 00000000000000000000000000000000:0000 0A "
          "00000000:00000000 00:00000000 00000000     0        0 18313 1 0000000000000000 100 0 0 "
          "10 0\n");
    const QList<Adb::TListeningSocket> v6 = Adb::ParseListeningSockets(tcp6);
    const QList<Adb::TListeningSocket> expected6 = {
        {S("00000000000000000000000001000000"), 5037, 1001, 72001},
        {S("00000000000000000000000000000000"), 22, 0, 18313},
    };
    EXPECT_EQ(v6, expected6);
    EXPECT_EQ(Adb::ParseListeningSockets(QString()), QList<Adb::TListeningSocket>());
}

// The listeners of a port come from the kernel's socket table as /proc/net/tcp and tcp6 show
// it: a loopback listener of each family with its owner and inode, and nothing of a
// connection to it.
TEST(ListeningSockets, ThePortsListenersAreWhatProcShows) {
    QTcpServer v4;
    ASSERT_TRUE(v4.listen(QHostAddress::LocalHost, 0));
    const quint16 port = v4.serverPort();
    QTcpServer v6;
    const bool both = v6.listen(QHostAddress::LocalHostIPv6, port);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));

    QList<Adb::TListeningSocket> shown;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (file.open(QIODevice::ReadOnly))
            for (const Adb::TListeningSocket &socket :
                 Adb::ParseListeningSockets(QString::fromLatin1(file.readAll())))
                if (socket.Port == port)
                    shown.append(socket);
    }
    ASSERT_EQ(shown.size(), both ? 2 : 1);
    for (const Adb::TListeningSocket &socket : shown)
        EXPECT_EQ(socket.Uid, uint(geteuid()));
    EXPECT_EQ(Adb::ListenersOnPort(port), shown);
}

TEST(ListeningSockets, LoopbackAndAnyAddressReachTheLocalClient) {
    const QList<QPair<const char *, bool>> cases = {
        {"0100007F", true},                         // 127.0.0.1
        {"0101007F", true},                         // 127.0.1.1
        {"00000000", true},                         // 0.0.0.0
        {"0A00020F", false},                        // 15.2.0.10
        {"00000000000000000000000001000000", true}, // ::1
        {"00000000000000000000000000000000", true}, // ::
        {"0000000000000000FFFF00000100007F", true}, // ::ffff:127.0.0.1
        {"0000000000000000FFFF00000A00020F", false},
        {"000080FE00000000FF005450B6AD1DFE", false}, // fe80::...
        {"", false},
    };
    for (const auto &[address, reaches] : cases)
        EXPECT_EQ(Adb::ReachesLoopback(S(address)), reaches) << address;
}

class AdbServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.Start(2)) << qPrintable(sim.ErrorText()); }

    TTempProgramDir program;
    TSimFixture sim;
};

// A refresh in the window must not end a command line job of the same program folder: its
// adb clients, and servers on other ports, live on.
TEST_F(AdbServerTest, StopOwnServerStopsTheServerOfItsPortAlone) {
    const int otherPort = PickFreePort();
    ASSERT_NE(otherPort, 0);
    ASSERT_NE(otherPort, sim.ServerPort());
    QProcess client;
    client.start(Adb::ProgramPath(), {S("-P"), QString::number(otherPort), S("wait-for-device")});
    ASSERT_TRUE(client.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return Listening(otherPort); }));

    Adb::StopOwnServer(TAdbServer{QString::number(sim.ServerPort())});
    EXPECT_TRUE(WaitFor([&] { return !Listening(sim.ServerPort()); }));
    EXPECT_EQ(client.state(), QProcess::Running);
    EXPECT_TRUE(Listening(otherPort));
    // The next client starts a server again, and the tablets register with it.
    EXPECT_TRUE(sim.WaitForCart());

    client.kill();
    client.waitForFinished();
    SimRunProcess(Adb::ProgramPath(), {S("-P"), QString::number(otherPort), S("kill-server")},
                  10000);
}

// The package manager takes the APK and never answers: the limit ends the install, says so,
// and the pushed APK is removed all the same.
TEST_F(AdbServerTest, AnInstallThatHangsEndsAtItsLimitAndLeavesNoApk) {
    const QString apk = BuildTestApk(sim.TempDir(), S("com.ex.hang"), S("Hang"), S("1.0"));
    ASSERT_FALSE(apk.isEmpty());
    sim.Tablet(0).SetInstallHang(true);
    TAdbServer server{QString::number(sim.ServerPort())};
    server.Limits.InstallBaseMs = 1500;
    server.Limits.InstallBytesPerSecond = 0;
    QString reason;
    EXPECT_FALSE(
        DeviceCommands::InstallAppByPush({server, QString(), sim.Serial(0)}, apk, {}, &reason));
    EXPECT_EQ(reason,
              TTavLanguage::Format(TTavLanguage::Current()->SYSTEM_TASK_REASON_INSTALL_NO_ANSWER(),
                                   {S("2")}));
    EXPECT_EQ(QDir(sim.Tablet(0).HostPath(S("/data/local/tmp")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
}

// The SSH tunnel to a remote cart: ssh's words judged, its argument vector, the folder of its
// control socket, and the real thing: a private sshd on a loopback port with a second adb
// server and simulated cart behind it, its faults, and no ssh left behind.

#include "device/AdbServerVersion.h"
#include "device/SshTunnel.h"

#include "../support/FakeAdbServer.h"
#include "../support/PrintQt.h"
#include "../support/SshdFixture.h"
#include "../support/TestSupport.h"
#include "sim/testing/SimFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

static void PrintTo(TTunnelState state, std::ostream *os) {
    *os << ToString(state);
}

namespace {

QString S(const char *text) {
    return QString::fromUtf8(text);
}

// ---- ssh's words ---------------------------------------------------------------------------

TEST(SshWords, EachFailureIsItsStateWithSshsOwnWords) {
    // As OpenSSH 9.2 prints them, with BatchMode and StrictHostKeyChecking.
    const struct {
        const char *text;
        TTunnelState state;
        const char *words;
    } cases[] = {
        {"No ED25519 host key is known for [127.0.0.1]:24022 and you have requested strict "
         "checking.\r\nHost key verification failed.\r\n",
         TTunnelState::UnknownHostKey,
         "No ED25519 host key is known for [127.0.0.1]:24022 and you have requested strict "
         "checking. Host key verification failed."},
        {"@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
         "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\r\n"
         "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
         "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\r\n"
         "Someone could be eavesdropping on you right now (man-in-the-middle attack)!\r\n"
         "It is also possible that a host key has just been changed.\r\n"
         "The fingerprint for the ED25519 key sent by the remote host is\n"
         "SHA256:kfKomSYi99pde+JyNWto/TRR2UhB/uyOi66xhk46jvc.\r\n"
         "Please contact your system administrator.\r\n"
         "Add correct host key in wrong_known to get rid of this message.\r\n"
         "Offending ED25519 key in wrong_known:1\r\n"
         "  remove with:\r\n"
         "  ssh-keygen -f \"wrong_known\" -R \"[127.0.0.1]:24022\"\r\n"
         "Host key for [127.0.0.1]:24022 has changed and you have requested strict checking.\r\n"
         "Host key verification failed.\r\n",
         TTunnelState::ChangedHostKey,
         "Host key for [127.0.0.1]:24022 has changed and you have requested strict checking. "
         "Host key verification failed."},
        {"root@127.0.0.1: Permission denied (publickey).\r\n", TTunnelState::KeyRefused,
         "root@127.0.0.1: Permission denied (publickey)."},
        {"slate@cart12: Permission denied (publickey,password).\r\n", TTunnelState::KeyRefused,
         "slate@cart12: Permission denied (publickey,password)."},
        {"ssh: connect to host 127.0.0.1 port 24023: Connection refused\r\n",
         TTunnelState::Unreachable,
         "ssh: connect to host 127.0.0.1 port 24023: Connection refused"},
        {"ssh: connect to host 10.0.4.12 port 22: No route to host\r\n", TTunnelState::Unreachable,
         "ssh: connect to host 10.0.4.12 port 22: No route to host"},
        {"ssh: connect to host 10.0.4.12 port 22: Network is unreachable\r\n",
         TTunnelState::Unreachable,
         "ssh: connect to host 10.0.4.12 port 22: Network is unreachable"},
        {"ssh: connect to host 10.0.4.12 port 22: Connection timed out\r\n",
         TTunnelState::Unreachable, "ssh: connect to host 10.0.4.12 port 22: Connection timed out"},
        {"ssh: Could not resolve hostname cart13.school.lan: Name or service not known\r\n",
         TTunnelState::Unreachable,
         "ssh: Could not resolve hostname cart13.school.lan: Name or service not known"},
        {"Connection timed out during banner exchange\r\nConnection to 10.255.255.1 port 22 timed "
         "out\r\n",
         TTunnelState::Unreachable,
         "Connection timed out during banner exchange Connection to 10.255.255.1 port 22 timed "
         "out"},
        {"Connection closed by 10.0.4.12 port 22\r\n", TTunnelState::Unreachable,
         "Connection closed by 10.0.4.12 port 22"},
        // What ends a tunnel that was through: told as ssh's last words.
        {"Timeout, server 127.0.0.1 not responding.\r\n", TTunnelState::Failed,
         "Timeout, server 127.0.0.1 not responding."},
        {"channel 2: open failed: connect failed: Connection refused\r\nConnection to 127.0.0.1 "
         "closed by remote host.\r\n",
         TTunnelState::Failed, "Connection to 127.0.0.1 closed by remote host."},
        {"", TTunnelState::Failed, ""},
    };
    for (const auto &c : cases) {
        const TSshVerdict verdict = JudgeSshWords(S(c.text));
        EXPECT_EQ(verdict.State, c.state) << c.text;
        EXPECT_EQ(verdict.Words, S(c.words)) << c.text;
        EXPECT_FALSE(verdict.PortTaken) << c.text;
    }
    const TSshVerdict taken = JudgeSshWords(
        S("bind [127.0.0.1]:24022: Address already in use\r\nchannel_setup_fwd_listener_tcpip: "
          "cannot listen to port: 24022\r\nCould not request local forwarding.\r\n"));
    EXPECT_TRUE(taken.PortTaken);
    EXPECT_EQ(taken.Words, S("bind [127.0.0.1]:24022: Address already in use"));

    EXPECT_EQ(ChannelFailureWords(S("channel 2: open failed: connect failed: Connection refused\r\n"
                                    "channel 3: open failed: administratively prohibited: open "
                                    "failed\r\n")),
              S("channel 3: open failed: administratively prohibited: open failed"));
    EXPECT_EQ(ChannelFailureWords(S("Timeout, server 127.0.0.1 not responding.\r\n")), QString());
}

// ---- The argument vector -------------------------------------------------------------------

TEST(SshArguments, NoValueBecomesAnOptionAndTheHostComesLast) {
    TSshSettings settings;
    settings.IdentityFile = S("/home/op/keys/cart key%h");
    settings.KnownHostsFile = S("/home/op/\"known\"");
    const TCartAddress address{false, S("slate"), S("cart12.lan"), 2222, 5038};
    const QStringList argv =
        SshTunnelArguments(address, settings, 40123, S("/run/user/1000/slatehub/tunnel-7-1"));
    ASSERT_GE(argv.size(), 4);
    EXPECT_EQ(argv.first(), S("/usr/bin/ssh"));
    EXPECT_EQ(argv.mid(argv.size() - 2), (QStringList{S("--"), S("cart12.lan")}));
    const QStringList before = argv.mid(0, argv.size() - 2);
    for (const char *part :
         {"-N", "BatchMode=yes", "StrictHostKeyChecking=yes", "ExitOnForwardFailure=yes",
          "ServerAliveInterval=5", "ServerAliveCountMax=3", "ControlMaster=yes",
          "ControlPersist=no", "IdentitiesOnly=yes"})
        EXPECT_TRUE(before.contains(S(part))) << part;
    EXPECT_TRUE(before.contains(S("ControlPath=\"/run/user/1000/slatehub/tunnel-7-1\"")));
    // ssh would expand %h and split at the blank.
    EXPECT_TRUE(before.contains(S("IdentityFile=\"/home/op/keys/cart key%%h\"")));
    EXPECT_TRUE(before.contains(S("UserKnownHostsFile=\"/home/op/\\\"known\\\"\"")));
    const qsizetype forward = before.indexOf(S("-L"));
    ASSERT_GE(forward, 0);
    EXPECT_EQ(before.at(forward + 1), S("127.0.0.1:40123:localhost:5038"));
    EXPECT_EQ(before.at(before.indexOf(S("-l")) + 1), S("slate"));
    EXPECT_EQ(before.at(before.indexOf(S("-p")) + 1), S("2222"));
    // Without user, port or files ssh's configuration decides; -F only when given.
    const QStringList plain =
        SshTunnelArguments({false, {}, S("::1"), 0, 5037}, TSshSettings{}, 40123, S("/x"));
    EXPECT_FALSE(plain.contains(S("-l")));
    EXPECT_FALSE(plain.contains(S("-p")));
    EXPECT_FALSE(plain.contains(S("-F")));
    EXPECT_EQ(plain.last(), S("::1"));
}

// ---- The control socket's folder -----------------------------------------------------------

class TEnvironment {
public:
    TEnvironment(const char *name, const std::optional<QByteArray> &value) : name(name) {
        if (qEnvironmentVariableIsSet(name))
            former = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~TEnvironment() {
        if (former)
            qputenv(name, *former);
        else
            qunsetenv(name);
    }

private:
    const char *name;
    std::optional<QByteArray> former;
};

int ModeOf(const QString &path) {
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

TEST(SocketFolder, ThePrivateRuntimeFolderOrAPrivateFallback) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString runtime = dir.filePath(S("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    const QString temp = dir.filePath(S("tmp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    const TEnvironment tmpdir("TMPDIR", QFile::encodeName(temp));
    {
        const TEnvironment xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        EXPECT_EQ(RuntimeSocketFolder(), runtime + S("/slatehub/"));
        EXPECT_EQ(ModeOf(runtime + S("/slatehub")), 0700);
    }
    const QString fallback = temp + S("/slatehub-%1").arg(geteuid());
    for (const std::optional<QByteArray> &xdg :
         {std::optional<QByteArray>(), std::optional<QByteArray>("relative/run"),
          std::optional<QByteArray>(QFile::encodeName(dir.filePath(S("missing"))))}) {
        const TEnvironment unset("XDG_RUNTIME_DIR", xdg);
        EXPECT_EQ(RuntimeSocketFolder(), fallback + u'/');
        EXPECT_EQ(ModeOf(fallback), 0700);
    }
    const TEnvironment unset("XDG_RUNTIME_DIR", std::nullopt);
    // A folder left open to others is closed.
    ASSERT_EQ(chmod(QFile::encodeName(fallback).constData(), 0755), 0);
    EXPECT_EQ(RuntimeSocketFolder(), fallback + u'/');
    EXPECT_EQ(ModeOf(fallback), 0700);
    // A link in its place, which another account may have put there, is refused.
    ASSERT_TRUE(QDir(fallback).removeRecursively());
    ASSERT_TRUE(QFile::link(runtime, fallback));
    QString why;
    EXPECT_EQ(RuntimeSocketFolder(&why), QString());
    EXPECT_TRUE(why.contains(S("is a link"))) << why.toStdString();
}

// ---- Through a real sshd -------------------------------------------------------------------

// A tunnel to the fixture's sshd, reading nothing of the account's SSH setup, quick to give up
// and to try again.
TSshTunnelOptions TunnelTo(const TSshdFixture &sshd, int adbPort, const QString &socketFolder) {
    TSshTunnelOptions options;
    options.Address = {false, QString(), S("127.0.0.1"), sshd.Port(), adbPort};
    options.Ssh.ConfigFile = S("/dev/null");
    options.Ssh.IdentityFile = sshd.IdentityFile();
    options.Ssh.KnownHostsFile = sshd.KnownHostsFile();
    options.Ssh.ConnectTimeoutS = 5;
    options.Ssh.ServerAliveIntervalS = 1;
    options.Ssh.ServerAliveCountMax = 2;
    options.ClientVersion = 41;
    options.FirstRetryMs = 100;
    options.LastRetryMs = 500;
    options.CheckTimeoutMs = 3000;
    options.RecheckMs = 500;
    options.SocketFolder = socketFolder;
    return options;
}

bool WaitForState(const TSshTunnel &tunnel, TTunnelState state,
                  std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    return WaitFor([&] { return tunnel.Status().State == state; }, deadline);
}

QString Describe(const TSshTunnel &tunnel, const TSshdFixture &sshd) {
    const TTunnelStatus status = tunnel.Status();
    return QStringLiteral("state %1, words \"%2\"; sshd: %3")
        .arg(QString::fromLatin1(ToString(status.State)), status.Words, sshd.LogText());
}

bool Alive(qint64 pid) {
    return pid > 0 && kill(pid_t(pid), 0) == 0;
}

// Ended, or ended and not yet reaped by whoever inherited it (a container's first process
// may never reap).
bool Gone(qint64 pid) {
    QFile stat(S("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

QList<QStringList> SshChildren() {
    QList<QStringList> found;
    for (const QStringList &command : ChildProcesses(getpid()))
        if (!command.isEmpty() && command.first().endsWith(S("ssh")))
            found.append(command);
    return found;
}

class SshTunnelTest : public testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo(S("/usr/bin/ssh")).isExecutable())
            GTEST_SKIP() << "no /usr/bin/ssh (openssh-client)";
        if (!sshd.Start())
            GTEST_SKIP() << "sshd cannot run here: " << qPrintable(sshd.ErrorText());
        ASSERT_TRUE(sockets.isValid());
        ASSERT_EQ(chmod(QFile::encodeName(sockets.path()).constData(), 0700), 0);
    }
    QString SocketFolder() const { return sockets.path() + u'/'; }

    TSshdFixture sshd;
    QTemporaryDir sockets;
};

TEST_F(SshTunnelTest, ReachesTheSecondCartsServerAndEndsWithItsOwner) {
    TSimFixture cart;
    ASSERT_TRUE(cart.Start(3)) << qPrintable(cart.ErrorText());
    qint64 sshPid = 0;
    {
        TSshTunnel tunnel(TunnelTo(sshd, cart.ServerPort(), SocketFolder()));
        EXPECT_EQ(tunnel.Status().State, TTunnelState::Stopped);
        tunnel.Start();
        ASSERT_TRUE(WaitForState(tunnel, TTunnelState::Up)) << qPrintable(Describe(tunnel, sshd));
        const TTunnelStatus status = tunnel.Status();
        EXPECT_EQ(status.ServerVersion, 41);
        EXPECT_TRUE(status.Reason.isEmpty());
        ASSERT_NE(status.LocalPort, 0);
        EXPECT_NE(int(status.LocalPort), cart.ServerPort());
        sshPid = tunnel.SshPid();
        EXPECT_TRUE(Alive(sshPid));

        // adb takes 127.0.0.1 for another host: it lists the far cart and starts no server.
        const QString listing =
            SimRunProcess(cart.AdbPath(),
                          {S("-H"), S("127.0.0.1"), S("-P"), QString::number(status.LocalPort),
                           S("devices"), S("-l")},
                          30000);
        for (int i = 0; i < cart.Count(); ++i)
            EXPECT_TRUE(listing.contains(cart.Serial(i) + S(" "))) << qPrintable(listing);
        EXPECT_TRUE(listing.contains(S("transport_id:"))) << qPrintable(listing);
        EXPECT_FALSE(listing.contains(S("daemon"))) << qPrintable(listing);

        // The control socket is the tunnel's own, in its folder.
        EXPECT_EQ(QDir(SocketFolder()).entryList(QDir::System).size(), 1);
        EXPECT_EQ(tunnel.Starts(), 1);
    }
    // Stopped with its owner: no ssh, no control socket.
    EXPECT_FALSE(Alive(sshPid));
    EXPECT_TRUE(SshChildren().isEmpty());
    EXPECT_TRUE(QDir(SocketFolder()).entryList(QDir::System).isEmpty());
    // The cart's server was only asked, never stopped.
    EXPECT_TRUE(cart.Adb({S("devices")}).contains(cart.Serial(0)));
}

TEST_F(SshTunnelTest, ADroppedTunnelIsToldAndComesBack) {
    TSimFixture cart;
    ASSERT_TRUE(cart.Start(1)) << qPrintable(cart.ErrorText());
    QList<TTunnelStatus> told;
    std::mutex lock;
    TSshTunnel tunnel(TunnelTo(sshd, cart.ServerPort(), SocketFolder()),
                      [&](const TTunnelStatus &status) {
                          std::lock_guard guard(lock);
                          told.append(status);
                      });
    tunnel.Start();
    ASSERT_TRUE(WaitForState(tunnel, TTunnelState::Up)) << qPrintable(Describe(tunnel, sshd));
    const quint16 port = tunnel.Status().LocalPort;

    // The cart PC goes down: its sshd and the connection it serves end.
    sshd.StopServer();
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard guard(lock);
        return std::any_of(told.cbegin(), told.cend(),
                           [](const TTunnelStatus &s) { return s.State == TTunnelState::Dropped; });
    })) << qPrintable(Describe(tunnel, sshd));
    {
        std::lock_guard guard(lock);
        const auto dropped = std::find_if(told.cbegin(), told.cend(), [](const TTunnelStatus &s) {
            return s.State == TTunnelState::Dropped;
        });
        EXPECT_TRUE(dropped->Words.contains(S("closed by remote host")))
            << qPrintable(dropped->Words);
        EXPECT_TRUE(dropped->Reason.contains(dropped->Words));
        EXPECT_EQ(dropped->LocalPort, 0);
    }
    // While it is down, each try finds nobody there.
    ASSERT_TRUE(WaitForState(tunnel, TTunnelState::Unreachable))
        << qPrintable(Describe(tunnel, sshd));
    EXPECT_TRUE(tunnel.Status().Words.contains(S("Connection refused")));
    const int starts = tunnel.Starts();
    ASSERT_TRUE(WaitFor([&] { return tunnel.Starts() > starts; }));

    ASSERT_TRUE(sshd.StartServer()) << qPrintable(sshd.ErrorText());
    ASSERT_TRUE(WaitForState(tunnel, TTunnelState::Up)) << qPrintable(Describe(tunnel, sshd));
    // The same local port, so the cart's adb clients need no new address.
    EXPECT_EQ(tunnel.Status().LocalPort, port);
    const QString listing = SimRunProcess(
        cart.AdbPath(), {S("-H"), S("127.0.0.1"), S("-P"), QString::number(port), S("devices")},
        30000);
    EXPECT_TRUE(listing.contains(cart.Serial(0))) << qPrintable(listing);
}

TEST_F(SshTunnelTest, UnansweredKeepAlivesEndTheTunnel) {
    TSimFixture cart;
    ASSERT_TRUE(cart.Start(1)) << qPrintable(cart.ErrorText());
    TSshTunnel tunnel(TunnelTo(sshd, cart.ServerPort(), SocketFolder()));
    tunnel.Start();
    ASSERT_TRUE(WaitForState(tunnel, TTunnelState::Up)) << qPrintable(Describe(tunnel, sshd));
    // The cart PC hangs (or its cable is pulled): no packet, no close, only silence.
    const QList<qint64> connection = sshd.ConnectionProcesses();
    ASSERT_FALSE(connection.isEmpty());
    for (const qint64 pid : connection)
        ASSERT_EQ(kill(pid_t(pid), SIGSTOP), 0);
    const bool dropped = WaitForState(tunnel, TTunnelState::Dropped);
    for (const qint64 pid : connection)
        kill(pid_t(pid), SIGCONT);
    ASSERT_TRUE(dropped) << qPrintable(Describe(tunnel, sshd));
    EXPECT_EQ(tunnel.Status().Words, S("Timeout, server 127.0.0.1 not responding."));
    ASSERT_TRUE(WaitForState(tunnel, TTunnelState::Up)) << qPrintable(Describe(tunnel, sshd));
}

TEST_F(SshTunnelTest, EachFaultIsItsStateWithTheReason) {
    TSimFixture cart;
    ASSERT_TRUE(cart.Start(1)) << qPrintable(cart.ErrorText());
    TFakeAdbServer otherVersion("OKAY00040020");
    const int nobody = PickFreePort(34000, 35000);
    ASSERT_NE(nobody, 0);
    const struct {
        const char *name;
        std::function<void(TSshTunnelOptions &)> change;
        TTunnelState state;
        QString words; // a part of them
    } cases[] = {
        {"a key the cart PC does not list",
         [&](TSshTunnelOptions &o) { o.Ssh.IdentityFile = sshd.OtherIdentityFile(); },
         TTunnelState::KeyRefused, S("Permission denied (publickey)")},
        {"no host key known for the cart PC",
         [&](TSshTunnelOptions &o) { o.Ssh.KnownHostsFile = sshd.EmptyKnownHostsFile(); },
         TTunnelState::UnknownHostKey,
         S("No ED25519 host key is known for [127.0.0.1]:%1").arg(sshd.Port())},
        {"another host key known for it",
         [&](TSshTunnelOptions &o) { o.Ssh.KnownHostsFile = sshd.OtherKnownHostsFile(); },
         TTunnelState::ChangedHostKey,
         S("Host key for [127.0.0.1]:%1 has changed").arg(sshd.Port())},
        {"no sshd on the port", [&](TSshTunnelOptions &o) { o.Address.SshPort = nobody; },
         TTunnelState::Unreachable,
         S("ssh: connect to host 127.0.0.1 port %1: Connection refused").arg(nobody)},
        {"no adb server on the cart PC", [&](TSshTunnelOptions &o) { o.Address.AdbPort = nobody; },
         TTunnelState::NoAdbServer, S("open failed: connect failed: Connection refused")},
        {"an adb server of another version",
         [&](TSshTunnelOptions &o) { o.Address.AdbPort = otherVersion.Port(); },
         TTunnelState::VersionMismatch, S("host:version answered 32")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TSshTunnelOptions options = TunnelTo(sshd, cart.ServerPort(), SocketFolder());
        c.change(options);
        TSshTunnel tunnel(options);
        tunnel.Start();
        ASSERT_TRUE(WaitForState(tunnel, c.state)) << qPrintable(Describe(tunnel, sshd));
        const TTunnelStatus status = tunnel.Status();
        EXPECT_TRUE(status.Words.contains(c.words)) << qPrintable(status.Words);
        EXPECT_EQ(status.LocalPort, 0);
        if (c.state == TTunnelState::VersionMismatch)
            EXPECT_EQ(status.Reason, VersionMismatchText(32, 41));
        else
            EXPECT_TRUE(status.Reason.contains(status.Words)) << qPrintable(status.Reason);
        // It keeps trying, and says the same.
        const int starts = tunnel.Starts();
        if (c.state == TTunnelState::NoAdbServer || c.state == TTunnelState::VersionMismatch) {
            // ssh is through: only the server is asked again, ssh runs on.
            EXPECT_TRUE(Alive(tunnel.SshPid()));
        } else {
            ASSERT_TRUE(WaitFor([&] { return tunnel.Starts() > starts + 1; }));
        }
        EXPECT_EQ(tunnel.Status().State, c.state);
    }
    // The fake server of another version was asked for the version and nothing else: no
    // host:kill, as a mismatched adb client would send.
    for (const QByteArray &request : otherVersion.Requests())
        EXPECT_EQ(request, QByteArray("000chost:version"));
    EXPECT_FALSE(otherVersion.Requests().isEmpty());
    EXPECT_TRUE(SshChildren().isEmpty());
}

TEST_F(SshTunnelTest, NoSshOutlivesAnOwnerKilledOutright) {
    TSimFixture cart;
    ASSERT_TRUE(cart.Start(1)) << qPrintable(cart.ErrorText());
    QProcess owner;
    owner.setProgram(S(SLATEHUB_TUNNEL_OWNER));
    owner.setArguments({QString::number(sshd.Port()), QString::number(cart.ServerPort()),
                        sshd.IdentityFile(), sshd.KnownHostsFile(), SocketFolder()});
    owner.start();
    ASSERT_TRUE(owner.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return owner.canReadLine(); }, std::chrono::seconds(30)));
    const QString line = QString::fromUtf8(owner.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith(S("ssh "))) << qPrintable(line);
    const qint64 sshPid = line.mid(4).toLongLong();
    ASSERT_TRUE(Alive(sshPid));

    owner.kill();
    ASSERT_TRUE(owner.waitForFinished());
    EXPECT_TRUE(WaitFor([&] { return Gone(sshPid); })) << "ssh " << sshPid << " outlived its owner";
}

} // namespace

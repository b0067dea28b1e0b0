// Carts of other PCs: an engine with this PC's cart and one behind a private sshd, with a
// second adb server and simulated cart there, driven through the real ssh and adb.

#include "../support/PrintQt.h"
#include "../support/SshdFixture.h"
#include "../support/TestSupport.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/AdbServer.h"
#include "engine/Cart.h"
#include "engine/Engine.h"
#include "sim/testing/SimFixture.h"
#include "sim/testing/TestApk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

QString S(const char *text) {
    return QString::fromUtf8(text);
}

QSet<QString> SerialsOf(const TDeviceList &tablets) {
    QSet<QString> serials;
    for (const TDeviceInfoPtr &tablet : tablets)
        serials.insert(tablet->Serial);
    return serials;
}

QSet<QString> SerialsOf(const TSimFixture &sim) {
    QSet<QString> serials;
    for (int i = 0; i < sim.Count(); ++i)
        serials.insert(sim.Serial(i));
    return serials;
}

// The ssh and adb processes this test process started and that still run.
QStringList ToolChildren() {
    QStringList found;
    for (const QStringList &command : ChildProcesses(getpid()))
        if (!command.isEmpty() && (command.first().endsWith(S("ssh")) ||
                                   QFileInfo(command.first()).fileName() == S("adb")))
            found.append(command.join(u' '));
    return found;
}

class EngineCartsTest : public testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo(S("/usr/bin/ssh")).isExecutable())
            GTEST_SKIP() << "no /usr/bin/ssh (openssh-client)";
        if (!sshd.Start())
            GTEST_SKIP() << "sshd cannot run here: " << qPrintable(sshd.ErrorText());
        ASSERT_TRUE(sockets.isValid());
        ASSERT_EQ(chmod(QFile::encodeName(sockets.path()).constData(), 0700), 0);
        ASSERT_TRUE(here.Start(2)) << qPrintable(here.ErrorText());
        ASSERT_TRUE(far.Start(3)) << qPrintable(far.ErrorText());
        // Both carts' listings carry USB paths, as a real cart PC's adb prints them.
        ASSERT_TRUE(UseListingAdb(program.path(), {S("1-1.1.1"), S("1-1.1.2"), S("1-1.1.3")}));
        QFile config(program.path() + S("Config.ini"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(
            QStringLiteral("[SYSTEM]\nLANGUAGE=EN\n[CARTS]\nhere=local\nfar=ssh://127.0.0.1:%1/%2\n"
                           "[USB]\nusb1=1-1\n[USB far]\nusb1=1-1\n")
                .arg(sshd.Port())
                .arg(far.ServerPort())
                .toUtf8());
    }

    TEngineOptions Options(const QString &identity, const QString &knownHosts) const {
        TEngineOptions options;
        options.ProgramFolder = program.path();
        options.MakeFolders = false;
        options.AdbPort = QString::number(here.ServerPort());
        options.Tunnel.Ssh.ConfigFile = S("/dev/null");
        options.Tunnel.Ssh.IdentityFile = identity;
        options.Tunnel.Ssh.KnownHostsFile = knownHosts;
        options.Tunnel.Ssh.ConnectTimeoutS = 5;
        options.Tunnel.Ssh.ServerAliveIntervalS = 1;
        options.Tunnel.Ssh.ServerAliveCountMax = 2;
        options.Tunnel.FirstRetryMs = 200;
        options.Tunnel.LastRetryMs = 1000;
        options.Tunnel.RecheckMs = 500;
        options.Tunnel.SocketFolder = sockets.path() + u'/';
        return options;
    }
    TEngineOptions Options() const { return Options(sshd.IdentityFile(), sshd.KnownHostsFile()); }

    // A real APK in the library's app folder; its library name.
    QString AddApk(const QString &package) {
        const QString built = BuildTestApk(here.TempDir(), package, package, S("1.0"));
        const QString name = package + S(".apk");
        if (built.isEmpty() || !QDir().mkpath(program.path() + SyncAppDir) ||
            !QFile::copy(built, program.path() + SyncAppDir + BracketFileName(name)))
            return QString();
        return name;
    }

    TSshdFixture sshd;
    QTemporaryDir sockets;
    TSimFixture here;
    TSimFixture far;
    TTempProgramDir program;
};

TEST_F(EngineCartsTest, BothCartsAreListedPlacedAndInstalledOnAndNoToolOutlivesTheEngine) {
    {
        TEngine engine(Options());
        ASSERT_TRUE(engine.Error().isEmpty()) << qPrintable(engine.Error());
        ASSERT_EQ(engine.Carts().size(), 2u);
        TCart &local = engine.LocalCart();
        TCart *remote = engine.FindCart(S("FAR"));
        ASSERT_NE(remote, nullptr);
        EXPECT_EQ(local.Name(), S("here"));
        EXPECT_FALSE(local.Remote());
        EXPECT_TRUE(remote->Remote());
        EXPECT_FALSE(remote->State().Usable);

        remote->Connect();
        const TCartState state = remote->WaitSettled(30s);
        ASSERT_TRUE(state.Usable) << qPrintable(state.Reason);
        const TAdbServer server = remote->Server();
        EXPECT_EQ(server.Host, S("127.0.0.1"));
        EXPECT_NE(server.Port, QString::number(far.ServerPort()));
        // The tunnel's listener is our own ssh: never refused as another account's server.
        EXPECT_EQ(Adb::ServerProblem(server), QString());

        const TCartListing mine = local.ListOnce();
        const TCartListing theirs = remote->ListOnce();
        ASSERT_TRUE(mine.Listed) << qPrintable(mine.Error);
        ASSERT_TRUE(theirs.Listed) << qPrintable(theirs.Error);
        EXPECT_EQ(SerialsOf(mine.Tablets), SerialsOf(here));
        EXPECT_EQ(SerialsOf(theirs.Tablets), SerialsOf(far));
        // Each cart numbers its own places from 1.
        QList<int> positions;
        for (const TDeviceInfoPtr &tablet : theirs.Tablets) {
            positions.append(tablet->Position);
            EXPECT_EQ(tablet->Server, server);
        }
        std::sort(positions.begin(), positions.end());
        EXPECT_EQ(positions, (QList<int>{1, 2, 3}));
        for (const TDeviceInfoPtr &tablet : mine.Tablets)
            EXPECT_TRUE(tablet->Position == 1 || tablet->Position == 2) << tablet->Position;

        const QString apk = AddApk(S("com.example.carts"));
        ASSERT_FALSE(apk.isEmpty());
        const TJobChoice install{TJobKind::Install, {apk}};
        engine.Start(local, engine.Plan(local, install, mine.Tablets));
        engine.Start(*remote, engine.Plan(*remote, install, theirs.Tablets));
        ASSERT_TRUE(engine.Jobs().Wait(120s));
        for (TCart *cart : {&local, remote}) {
            const QList<TTaskInfo> tasks = cart->Tasks()->Copy();
            EXPECT_EQ(tasks.size(), cart == remote ? 3 : 2);
            for (const TTaskInfo &task : tasks) {
                EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskReason);
                EXPECT_EQ(task.Cart, cart->Name());
            }
        }
        for (TSimFixture *sim : {&here, &far})
            for (int i = 0; i < sim->Count(); ++i)
                EXPECT_EQ(sim->Tablet(i).InstalledPackages(), QStringList{S("com.example.carts")})
                    << i;
    }
    // The engine's end takes its tunnel's ssh with it; the far server was only used.
    EXPECT_TRUE(WaitFor([] { return ToolChildren().isEmpty(); }, 10s))
        << qPrintable(ToolChildren().join(u'\n'));
    EXPECT_TRUE(far.Adb({S("devices")}).contains(far.Serial(0)));
}

// The cart PC goes down in the middle of an install: the remote cart's running tasks fail
// with the cart's reason, this PC's cart finishes its own, and no adb server is started on
// the tunnel's port.
TEST_F(EngineCartsTest, ACartThatDropsMidJobFailsOnlyItsOwnTasksWithTheReason) {
    TEngine engine(Options());
    TCart &local = engine.LocalCart();
    TCart &remote = *engine.FindCart(S("far"));
    remote.Connect();
    const TCartState state = remote.WaitSettled(30s);
    ASSERT_TRUE(state.Usable) << qPrintable(state.Reason);
    const quint16 tunnelPort = quint16(remote.Server().Port.toUInt());
    const TCartListing mine = local.ListOnce();
    const TCartListing theirs = remote.ListOnce();
    ASSERT_TRUE(mine.Listed && theirs.Listed);
    const QString apk = AddApk(S("com.example.drop"));
    ASSERT_FALSE(apk.isEmpty());
    for (int i = 0; i < far.Count(); ++i)
        far.Tablet(i).SetInstallHang(true);
    for (int i = 0; i < here.Count(); ++i)
        here.Tablet(i).SetCommandDelay(2000ms);

    const TJobChoice install{TJobKind::Install, {apk}};
    engine.Start(local, engine.Plan(local, install, mine.Tablets));
    engine.Start(remote, engine.Plan(remote, install, theirs.Tablets));
    const auto farInstalling = [&] {
        for (int i = 0; i < far.Count(); ++i)
            if (far.Tablet(i).ShellLog().filter(S("pm 'install'")).isEmpty())
                return false;
        return true;
    };
    ASSERT_TRUE(WaitFor(farInstalling, 60s));
    sshd.StopServer();
    ASSERT_TRUE(engine.Jobs().Wait(120s));

    for (const TTaskInfo &task : local.Tasks()->Copy())
        EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskReason);
    const QList<TTaskInfo> dropped = remote.Tasks()->Copy();
    ASSERT_EQ(dropped.size(), far.Count());
    for (const TTaskInfo &task : dropped) {
        EXPECT_FALSE(task.Succeeded);
        EXPECT_FALSE(task.Stopped);
        // The cart's own words come first: the SSH connection ended, or the connection lost.
        const TTavLanguage &texts = *TTavLanguage::Current();
        const QStringList forms{texts.SYSTEM_CART_SSH_ENDED(), texts.SYSTEM_CART_LOST()};
        const bool told = std::any_of(forms.begin(), forms.end(), [&](const QString &form) {
            return task.TaskReason.startsWith(TTavLanguage::Format(form, {S("127.0.0.1"), {}}));
        });
        EXPECT_TRUE(told) << qPrintable(task.TaskReason);
    }
    EXPECT_FALSE(remote.State().Usable);
    // adb was never asked to start a server on the tunnel's port.
    EXPECT_TRUE(Adb::ListenersOnPort(tunnelPort).isEmpty() || remote.State().Usable);
    for (int i = 0; i < far.Count(); ++i)
        far.Tablet(i).SetInstallHang(false);
}

// What keeps a tunnel from coming up is the cart's state, with ssh's words; this PC's cart
// goes on.
TEST_F(EngineCartsTest, AWrongKeyOrAnUnknownHostKeyIsTheCartsState) {
    const struct {
        const char *what;
        QString identity;
        QString knownHosts;
        QString form;
    } cases[] = {
        {"a key the cart PC refuses", sshd.OtherIdentityFile(), sshd.KnownHostsFile(),
         TTavLanguage::Current()->SYSTEM_CART_KEY_REFUSED()},
        {"a host key not known", sshd.IdentityFile(), sshd.EmptyKnownHostsFile(),
         TTavLanguage::Current()->SYSTEM_CART_UNKNOWN_HOST_KEY()},
    };
    for (const auto &c : cases) {
        TEngine engine(Options(c.identity, c.knownHosts));
        TCart &remote = *engine.FindCart(S("far"));
        remote.Connect();
        const TCartState state = remote.WaitSettled(30s);
        EXPECT_FALSE(state.Usable) << c.what;
        EXPECT_FALSE(state.Settling) << c.what;
        EXPECT_TRUE(state.Reason.startsWith(TTavLanguage::Format(c.form, {S("127.0.0.1"), {}})))
            << c.what << ": " << qPrintable(state.Reason);
        const TCartListing listing = remote.ListOnce();
        EXPECT_FALSE(listing.Listed) << c.what;
        EXPECT_EQ(listing.Error, state.Reason) << c.what;
        EXPECT_TRUE(engine.LocalCart().ListOnce().Listed) << c.what;
    }
}

} // namespace

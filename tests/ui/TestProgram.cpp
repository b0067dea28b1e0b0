// The slatehub program as a process: its arguments without a display, and how it ends on a
// signal.

#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "StoreTestSupport.h"
#include "common/TavFunction.h"
#include "sim/testing/SimFixture.h"
#include "sim/testing/VncKeys.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QString Password = QStringLiteral("cart-7");

// The program without any display: no DISPLAY, WAYLAND_DISPLAY nor QT_QPA_PLATFORM.
QProcessEnvironment WithoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

struct TRun {
    int Code = -1;
    QByteArray Out, Err;
};

TRun RunProgram(const QStringList &args) {
    QProcess program;
    program.setProcessEnvironment(WithoutDisplay());
    program.start(BinDir() + QStringLiteral("slatehub"), args);
    TRun run;
    if (!program.waitForFinished(20000)) {
        program.kill();
        program.waitForFinished();
        return run;
    }
    run.Code = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.Out = program.readAllStandardOutput();
    run.Err = program.readAllStandardError();
    return run;
}

TEST(ProgramArguments, HelpAndVersionNeedNoDisplayAndUnknownOnesAreRefused) {
    const TRun help = RunProgram({QStringLiteral("--help")});
    EXPECT_EQ(help.Code, 0);
    EXPECT_TRUE(help.Out.startsWith("Usage: slatehub")) << help.Out.constData();
    EXPECT_TRUE(help.Out.contains("--version"));
    EXPECT_TRUE(help.Err.isEmpty()) << help.Err.constData();
    for (const char *version : {"--version", "-v"}) {
        const TRun run = RunProgram({QLatin1String(version)});
        EXPECT_EQ(run.Code, 0) << version;
        EXPECT_EQ(run.Out, QByteArray("slatehub ") + SLATEHUB_VERSION + '\n');
    }
    // Refused before any window: the message names the argument.
    const struct {
        QStringList Args;
        const char *Said;
    } refused[] = {
        {{QStringLiteral("--frobnicate")}, "unknown option --frobnicate"},
        {{QStringLiteral("cart.json")}, "unexpected argument cart.json"},
        {{QStringLiteral("-style")}, "-style needs a value"},
        {{QStringLiteral("-reverse"), QStringLiteral("--versions")}, "unknown option --versions"},
    };
    for (const auto &c : refused) {
        const TRun run = RunProgram(c.Args);
        EXPECT_EQ(run.Code, 2) << qPrintable(c.Args.join(u' '));
        EXPECT_TRUE(run.Err.contains(c.Said)) << run.Err.constData();
        EXPECT_TRUE(run.Out.isEmpty());
    }
}

// ---- Signals -----------------------------------------------------------------------------

// The adb clients whose parent is pid, as "PID command line".
QStringList AdbChildren(qint64 pid) {
    QStringList found;
    const QMap<int, QStringList> children = ChildProcesses(pid);
    for (auto it = children.cbegin(); it != children.cend(); ++it) {
        const QString command = it.value().join(u' ');
        // A server outlives its clients by design.
        if (QFileInfo(it.value().value(0)).fileName() == QLatin1String("adb") &&
            !command.contains(QLatin1String("fork-server server")))
            found.append(QString::number(it.key()) + u' ' + command);
    }
    return found;
}

class ProgramSignals : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        // Tablets whose every command takes long: the window has adb clients running
        // whenever the signal comes.
        ASSERT_TRUE(sim.Start(3)) << qPrintable(sim.ErrorText());
        // Whatever the program leaves running when it ends comes to this process, where it
        // can be seen; the cart's adb server has found its parent already.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        for (int tablet = 0; tablet < sim.Count(); ++tablet)
            sim.Tablet(tablet).SetCommandDelay(60s);
        sim.WriteUsbTree();

        // A program folder of its own: the program, its tools and language file, the
        // delivered library with a known password.
        folder = scratch.path() + u'/';
        QDir().mkpath(folder + QStringLiteral("tmp"));
        ASSERT_TRUE(QFile::copy(BinDir() + QStringLiteral("slatehub"),
                                folder + QStringLiteral("slatehub")));
        QFile::setPermissions(folder + QStringLiteral("slatehub"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::link(BinDir() + QStringLiteral("tools"), folder + QStringLiteral("tools"));
        QFile::copy(BinDir() + QStringLiteral("Language_EN.ini"),
                    folder + QStringLiteral("Language_EN.ini"));
        ASSERT_FALSE(CopyDeliveredDb(folder).isEmpty());
        ASSERT_TRUE(Db.Open(folder + QStringLiteral("data/data.db")));
        ASSERT_TRUE(SetConfigValue(ConfigTypePassword, StrToMD5(Password)));
        Db.Close();
        QFile config(folder + QStringLiteral("Config.ini"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("[SYSTEM]\nLANGUAGE=EN\n[USB]\nusb1=1\n");
    }

    void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }

    // Starts the program on the VNC platform (no display needed, keys can be typed).
    void Start() {
        vncPort = PickFreePort(33000, 34000);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"),
                   QStringLiteral("vnc:size=1400x900:port=%1").arg(vncPort));
        env.insert(QStringLiteral("TMPDIR"), folder + QStringLiteral("tmp"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("xdg"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), folder + QStringLiteral("cache"));
        window.setProcessEnvironment(env);
        window.setProcessChannelMode(QProcess::MergedChannels);
        window.start(folder + QStringLiteral("slatehub"), {});
        ASSERT_TRUE(window.waitForStarted(10000));
    }

    // Sends the signal and waits for a clean end: exit code 0, and none of the program's
    // adb clients outliving it.
    void ExpectCleanEndOn(int signal) {
        const qint64 pid = window.processId();
        ASSERT_EQ(::kill(pid_t(pid), signal), 0);
        ASSERT_TRUE(window.waitForFinished(30000)) << "still running after signal " << signal;
        EXPECT_EQ(window.exitStatus(), QProcess::NormalExit) << window.readAll().constData();
        EXPECT_EQ(window.exitCode(), 0);
        // An adb client it left would now be this process's child.
        EXPECT_EQ(AdbChildren(getpid()), QStringList());
    }

    QTemporaryDir scratch;
    QString folder;
    TSimFixture sim;
    QProcess window;
    int vncPort = 0;
};

TEST_F(ProgramSignals, EachSignalClosesTheWindowAndLeavesNoAdbClient) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        Start();
        ASSERT_TRUE(TypeOverVnc(vncPort, Password));
        // Logged in: the first pass asks the tablets, and waits for them.
        ASSERT_TRUE(SimWaitUntil([&] { return !AdbChildren(window.processId()).isEmpty(); }, 30s))
            << window.readAll().constData();
        ExpectCleanEndOn(signal);
    }
}

// A signal while the login waits ends its dialog too, and nothing runs after it.
TEST_F(ProgramSignals, SignalDuringTheLoginEndsTheProgram) {
    Start();
    // The login is up once the platform takes connections.
    ASSERT_TRUE(SimWaitUntil(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(vncPort));
            return probe.waitForConnected(500);
        },
        30s));
    ExpectCleanEndOn(SIGTERM);
    EXPECT_TRUE(sim.Tablet(0).ShellLog().isEmpty());
}

} // namespace

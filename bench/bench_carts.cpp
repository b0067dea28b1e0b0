// Carts of simulated tablets, each with its own adb server and simulator: this PC's and the
// others behind one loopback sshd (the real ssh tunnel and adb -H).
//
//   bench_carts [--tablets 80] [--profile real] [--idle 20] [--only install|window] [--quick]
//
// Two figures:
//   - an install of a 20 MiB APK through the engine on two carts at once against the slower
//     cart's own install alone (target <= 1.15 x);
//   - the real slatehub window (Qt's VNC platform, the password typed over VNC) on four carts:
//     the time from the login until every tablet is listed in its cart's band, and the longest
//     block of its UI thread while listing and over an idle stretch after (target <= 50 ms).
//     Meanwhile the simulators, the far carts' adb servers and sshd, which stand for other
//     machines, run at the lowest priority.

#include "BenchCart.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "engine/Cart.h"
#include "engine/Engine.h"
#include "jobs/TaskInfo.h"
#include "jobs/TaskLog.h"
#include "store/AppBusiness.h"
#include "store/Library.h"
#include "tests/support/SshdFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const QString Password = QStringLiteral("bench password");

qint64 SteadyMs(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// The root ports the tablets fill, 16 behind each, as Config.ini lists them.
QString UsbKeys(int tablets) {
    QString usb;
    for (int port = 1; port <= (tablets + 15) / 16; ++port)
        usb += QStringLiteral("usb%1=%1\n").arg(port);
    return usb;
}

// ---- An install on two carts ---------------------------------------------------------------

// Seconds of one install job per cart, all started at once; failed tasks in *failed.
double TimeInstall(TEngine &engine, const std::vector<std::pair<TCart *, TDeviceList>> &carts,
                   int *failed) {
    const TJobChoice install{TJobKind::Install, {QStringLiteral("big.apk")}};
    std::vector<std::pair<TCart *, TJobPlan>> plans;
    for (const auto &[cart, tablets] : carts)
        plans.emplace_back(cart, engine.Plan(*cart, install, tablets));
    QElapsedTimer t;
    t.start();
    for (auto &[cart, plan] : plans)
        engine.Start(*cart, std::move(plan));
    engine.Jobs().Wait(30min);
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    *failed = 0;
    for (const auto &[cart, tablets] : carts) {
        for (const TTaskInfo &task : cart->Tasks()->Copy())
            if (!task.Succeeded)
                ++*failed;
        cart->Tasks()->RemoveFinished();
    }
    return seconds;
}

// The first figure; false when it could not be had.
bool InstallFigure(const TBenchCartOptions &options, const TSshdFixture &sshd, TBenchCart &far,
                   TBenchCart &here, bool *failures) {
    QTemporaryDir scratch;
    QTemporaryDir sockets;
    chmod(QFile::encodeName(sockets.path()).constData(), 0700);
    const QString folder = scratch.path() + u'/';
    QFile::link(QCoreApplication::applicationDirPath() + QStringLiteral("/tools"),
                folder + QStringLiteral("tools"));
    const QString usb = UsbKeys(options.Tablets);
    {
        QFile config(folder + QStringLiteral("Config.ini"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("[SYSTEM]\nLANGUAGE=EN\nPATH_NAME=syncfile\n[CARTS]\n"
                                    "here=local\nfar=ssh://127.0.0.1:%1/%2\n[USB]\n%3[USB far]\n%3")
                         .arg(sshd.Port())
                         .arg(far.ServerPort())
                         .arg(usb)
                         .toUtf8());
    }
    TEngineOptions engineOptions;
    engineOptions.ProgramFolder = folder;
    engineOptions.AdbPort = QString::number(here.ServerPort());
    engineOptions.Tunnel.Ssh.ConfigFile = QStringLiteral("/dev/null");
    engineOptions.Tunnel.Ssh.IdentityFile = sshd.IdentityFile();
    engineOptions.Tunnel.Ssh.KnownHostsFile = sshd.KnownHostsFile();
    engineOptions.Tunnel.SocketFolder = sockets.path() + u'/';
    TEngine engine(engineOptions);
    if (!engine.Error().isEmpty()) {
        std::fprintf(stderr, "engine: %s\n", qPrintable(engine.Error()));
        return false;
    }
    ApplyTaskTexts(*engine.Language());
    const QString apk = BuildBigApk(folder + QStringLiteral("build"), 20LL << 20);
    if (apk.isEmpty() || !QFile::copy(apk, Library::LibraryApkPath(folder, "big.apk"))) {
        std::fprintf(stderr, "no APK\n");
        return false;
    }
    TCart &local = engine.LocalCart();
    TCart &remote = *engine.FindCart(QStringLiteral("far"));
    remote.Connect();
    const TCartState state = remote.WaitSettled(60s);
    if (!state.Usable) {
        std::fprintf(stderr, "far cart: %s\n", qPrintable(state.Reason));
        return false;
    }
    const TCartListing mine = local.ListOnce();
    const TCartListing theirs = remote.ListOnce();
    if (!mine.Listed || !theirs.Listed) {
        std::fprintf(stderr, "listing: %s %s\n", qPrintable(mine.Error), qPrintable(theirs.Error));
        return false;
    }
    const auto uninstall = [&](TBenchCart &cart) {
        for (int i = 0; i < cart.Count(); ++i)
            cart.Adb({QStringLiteral("-s"), cart.Serial(i), QStringLiteral("uninstall"),
                      QStringLiteral("com.bench.big")});
    };
    int failedLocal = 0, failedRemote = 0, failedBoth = 0;
    const double aloneLocal = TimeInstall(engine, {{&local, mine.Tablets}}, &failedLocal);
    uninstall(here);
    const double aloneRemote = TimeInstall(engine, {{&remote, theirs.Tablets}}, &failedRemote);
    uninstall(far);
    const double both =
        TimeInstall(engine, {{&local, mine.Tablets}, {&remote, theirs.Tablets}}, &failedBoth);
    uninstall(here);
    uninstall(far);
    const double slower = std::max(aloneLocal, aloneRemote);
    std::printf("install 20 MiB on 2 carts x %d tablets\n", options.Tablets);
    std::printf("  this PC's cart alone                %8.2f s  (%d failed)\n", aloneLocal,
                failedLocal);
    std::printf("  far cart alone (ssh)                %8.2f s  (%d failed)\n", aloneRemote,
                failedRemote);
    std::printf("  both carts at once                  %8.2f s  (%d failed)\n", both, failedBoth);
    std::printf("  both / slower alone                 %8.2f    target <= 1.15\n", both / slower);
    *failures = failedLocal + failedRemote + failedBoth > 0;
    return true;
}

// ---- The window on four carts --------------------------------------------------------------

struct TWindowFigures {
    double Listed = -1;       // seconds from the login to every tablet in its band
    int Tablets = 0;          // listed by then
    double BlockListing = -1; // ms, the UI thread's longest block until then
    double BlockIdle = -1;    // ms, over the idle stretch after
    int SshLeft = -1;         // ssh processes of the window's still running after it ended
    QString Error;
};

// The program folder of a real slatehub: its own copy of the program and of adb, the tools,
// the language, the delivered database with the bench's password, and Config.ini.
bool MakeWindowFolder(const QString &folder, const QByteArray &config) {
    const QString bin = QCoreApplication::applicationDirPath() + u'/';
    for (const char *sub : {"tools", "data", "tmp", "run"})
        QDir().mkpath(folder + QLatin1String(sub));
    chmod(QFile::encodeName(folder + QStringLiteral("run")).constData(), 0700);
    const auto copyProgram = [](const QString &from, const QString &to) {
        QFile::copy(QFileInfo(from).canonicalFilePath(), to);
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    copyProgram(bin + QStringLiteral("slatehub"), folder + QStringLiteral("slatehub"));
    copyProgram(bin + QStringLiteral("tools/adb"), folder + QStringLiteral("tools/adb"));
    for (const char *tool : {"aapt", "7z"})
        QFile::link(
            QFileInfo(bin + QStringLiteral("tools/") + QLatin1String(tool)).canonicalFilePath(),
            folder + QStringLiteral("tools/") + QLatin1String(tool));
    QFile::copy(bin + QStringLiteral("Language_EN.ini"),
                folder + QStringLiteral("Language_EN.ini"));
    QFile::copy(bin + QStringLiteral("data/data.db"), folder + QStringLiteral("data/data.db"));
    QFile::setPermissions(folder + QStringLiteral("data/data.db"),
                          QFile::ReadOwner | QFile::WriteOwner);
    QFile file(folder + QStringLiteral("Config.ini"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return false;
    file.close();
    const Library::TStart start = Library::SetUpProgramFolder(folder);
    return start.Error.isEmpty() && Library::OpenDatabase() &&
           SetConfigValue(ConfigTypePassword, StrToMD5(Password));
}

// The ssh processes whose command line names text (the window's control sockets' folder).
int ProcessesNaming(const QString &text) {
    int found = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number)
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = file.readAll().replace('\0', ' ');
        if (line.startsWith("ssh ") && line.contains(text.toUtf8()))
            ++found;
    }
    return found;
}

TWindowFigures MeasureWindow(const QString &folder, const TBenchCart &here, int expected,
                             int idleSeconds) {
    TWindowFigures figures;
    const QString uiProbe = folder + QStringLiteral("ui-probe");
    const QString listProbe = folder + QStringLiteral("list-probe");
    const QString runtime = folder + QStringLiteral("run");
    QProcessEnvironment env;
    env.insert(QStringLiteral("SLATEHUB_UI_PROBE"), uiProbe);
    env.insert(QStringLiteral("SLATEHUB_LIST_PROBE"), listProbe);
    env.insert(QStringLiteral("SLATEHUB_SSH_CONFIG"), folder + QStringLiteral("ssh_config"));
    env.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(here.ServerPort()));
    env.insert(QStringLiteral("SLATEHUB_SYSFS_USB"), here.UsbTree());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("TMPDIR"), folder + QStringLiteral("tmp"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("xdg"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder + QStringLiteral("cache"));
    TBenchWindow slatehub;
    QProcess &window = slatehub.Process();
    if (!slatehub.Start(folder, env)) {
        figures.Error = QStringLiteral("slatehub did not start");
        return figures;
    }
    const auto stop = [&] {
        slatehub.Stop();
        figures.SshLeft = ProcessesNaming(runtime);
    };
    if (!slatehub.LogIn(Password)) {
        figures.Error = QStringLiteral("could not type the password over VNC");
        stop();
        return figures;
    }
    const Clock::time_point loggedIn = Clock::now();
    const qint64 loggedInMs = SteadyMs(loggedIn);

    // The probe's last line "MS TABLETS" at or after the login.
    qint64 listedMs = 0;
    const auto listed = [&] {
        QFile file(listProbe);
        int tablets = 0;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n')) {
                const QList<QByteArray> fields = line.split(' ');
                if (fields.size() == 2 && fields[0].toLongLong() >= loggedInMs) {
                    tablets = fields[1].toInt();
                    listedMs = fields[0].toLongLong();
                }
            }
        return tablets;
    };
    const Clock::time_point until = loggedIn + 5min;
    while (Clock::now() < until && window.state() == QProcess::Running &&
           (figures.Tablets = listed()) < expected)
        window.waitForFinished(20);
    if (figures.Tablets < expected) {
        figures.Error =
            QStringLiteral("%1 of %2 tablets listed").arg(figures.Tablets).arg(expected);
        stop();
        return figures;
    }
    figures.Listed = double(listedMs - loggedInMs) / 1000.0;
    window.waitForFinished(idleSeconds * 1000);
    const qint64 idleEndMs = SteadyMs(Clock::now());
    // The second in which the last tablet came belongs to the listing.
    figures.BlockListing = LongestBlock(uiProbe, loggedInMs, listedMs + 1000);
    figures.BlockIdle = LongestBlock(uiProbe, listedMs + 1000, idleEndMs);
    stop();
    return figures;
}

// The second figure: three more carts behind the sshd (far1 is the install's far cart), the
// window on all four; false when it could not be had.
// Every thread of process pid at the lowest priority; the threads it starts later inherit it.
void LowerPriority(qint64 pid) {
    if (pid <= 0)
        return;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        setpriority(PRIO_PROCESS, id_t(tid.toUInt()), 19);
}

// The adb server listening on port: "adb -L tcp:PORT fork-server server ...".
qint64 AdbServerPid(int port) {
    const QByteArray listen = "tcp:" + QByteArray::number(port);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = file.readAll().split('\0');
        if (args.contains("fork-server") && args.contains(listen))
            return pid;
    }
    return 0;
}

bool WindowFigure(const TBenchCartOptions &options, int idleSeconds, bool keep,
                  const TSshdFixture &sshd, const std::vector<TBenchCart *> &farCarts,
                  const TBenchCart &here) {
    QTemporaryDir scratch;
    scratch.setAutoRemove(!keep);
    if (keep)
        std::printf("the window's folder, kept: %s\n", qPrintable(scratch.path()));
    const QString folder = scratch.path() + u'/';
    const QString usb = UsbKeys(options.Tablets);
    QString config =
        QStringLiteral("[SYSTEM]\nLANGUAGE=EN\nPATH_NAME=syncfile\n[CARTS]\nhere=local\n");
    for (std::size_t i = 0; i < farCarts.size(); ++i)
        config += QStringLiteral("far%1=ssh://127.0.0.1:%2/%3\n")
                      .arg(i + 1)
                      .arg(sshd.Port())
                      .arg(farCarts[i]->ServerPort());
    config += QStringLiteral("[USB]\n") + usb;
    for (std::size_t i = 0; i < farCarts.size(); ++i)
        config += QStringLiteral("[USB far%1]\n").arg(i + 1) + usb;
    if (!MakeWindowFolder(folder, config.toUtf8())) {
        std::fprintf(stderr, "window's program folder: cannot make it in %s\n", qPrintable(folder));
        return false;
    }
    {
        QFile file(folder + QStringLiteral("ssh_config"));
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("Host *\n    IdentityFile %1\n    IdentitiesOnly yes\n"
                                  "    UserKnownHostsFile %2\n")
                       .arg(sshd.IdentityFile(), sshd.KnownHostsFile())
                       .toUtf8());
    }
    // The tablets and the far carts' PCs are other machines. Here their simulators, the far
    // carts' adb servers and sshd share this PC's cores with the window: at the lowest
    // priority, what is measured is the window's UI thread, not a scheduler shared with
    // hundreds of simulated tablets drawing their screens.
    LowerPriority(here.SimulatorPid());
    for (const TBenchCart *far : farCarts) {
        LowerPriority(far->SimulatorPid());
        LowerPriority(AdbServerPid(far->ServerPort()));
    }
    LowerPriority(sshd.Pid());
    const int carts = int(farCarts.size()) + 1;
    const TWindowFigures figures =
        MeasureWindow(folder, here, carts * options.Tablets, idleSeconds);
    if (!figures.Error.isEmpty()) {
        std::fprintf(stderr, "window: %s (its log: %s)\n", qPrintable(figures.Error),
                     qPrintable(folder + QStringLiteral("window.log")));
        scratch.setAutoRemove(false);
        return false;
    }
    std::printf("the window listing %d carts x %d tablets (the login typed over VNC)\n", carts,
                options.Tablets);
    std::printf("  login to every tablet in its band   %8.2f s  (%d tablets)\n", figures.Listed,
                figures.Tablets);
    std::printf("  longest UI block while listing      %8.0f ms target <= 50\n",
                figures.BlockListing);
    std::printf("  longest UI block idle %3d s after   %8.0f ms target <= 50\n", idleSeconds,
                figures.BlockIdle);
    std::printf("  ssh left after the window ended     %8d\n", figures.SshLeft);
    return figures.SshLeft == 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    AddBenchCartOptions(&parser, 80, QStringLiteral("real"));
    parser.addOption({QStringLiteral("idle"),
                      QStringLiteral("Seconds of the window left idle after the listing."),
                      QStringLiteral("S"), QStringLiteral("20")});
    parser.addOption({QStringLiteral("only"), QStringLiteral("One figure: install or window."),
                      QStringLiteral("FIGURE")});
    parser.addOption(
        {QStringLiteral("keep"), QStringLiteral("Keep the window's folder (its log and probes).")});
    parser.addOption(
        {QStringLiteral("quick"), QStringLiteral("8 tablets a cart, idle 3 s: does it run?")});
    parser.process(app);
    TBenchCartOptions options = BenchCartOptions(parser);
    int idle = std::max(1, parser.value(QStringLiteral("idle")).toInt());
    if (parser.isSet(QStringLiteral("quick"))) {
        if (!parser.isSet(QStringLiteral("tablets")))
            options.Tablets = 8;
        if (!parser.isSet(QStringLiteral("idle")))
            idle = 3;
    }
    const QString only = parser.value(QStringLiteral("only"));
    const bool install = only.isEmpty() || only == QLatin1String("install");
    const bool window = only.isEmpty() || only == QLatin1String("window");
    if (!install && !window) {
        std::fprintf(stderr, "--only takes install or window\n");
        return 2;
    }

    TSshdFixture sshd;
    if (!sshd.Start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.ErrorText()));
        return 1;
    }
    // The far carts first, then this PC's, whose port and USB tree stay in the environment;
    // the window's two more far carts only after the install, which they would not share.
    std::vector<std::unique_ptr<TBenchCart>> far;
    const auto startCart = [&](const char *name) -> std::unique_ptr<TBenchCart> {
        qunsetenv("ANDROID_ADB_SERVER_PORT");
        auto cart = std::make_unique<TBenchCart>();
        if (!cart->Start(options)) {
            std::fprintf(stderr, "%s: %s\n", name, qPrintable(cart->ErrorText()));
            return nullptr;
        }
        return cart;
    };
    if (!far.emplace_back(startCart("far cart")))
        return 1;
    const std::unique_ptr<TBenchCart> here = startCart("this cart");
    if (!here)
        return 1;
    std::printf("bench_carts: %d tablets a cart (%s), %s\n", options.Tablets,
                qPrintable(options.Profile), qPrintable(here->TimingNote()));
    std::fflush(stdout);
    bool failures = false;
    if (install && !InstallFigure(options, sshd, *far.front(), *here, &failures))
        return 1;
    std::fflush(stdout);
    if (window) {
        while (far.size() < 3)
            if (!far.emplace_back(startCart("far cart")))
                return 1;
        std::vector<TBenchCart *> farCarts;
        for (const auto &cart : far)
            farCarts.push_back(cart.get());
        if (!WindowFigure(options, idle, parser.isSet(QStringLiteral("keep")), sshd, farCarts,
                          *here))
            return 1;
    }
    return failures ? 1 : 0;
}

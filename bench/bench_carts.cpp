// Two carts of simulated tablets through the engine: this PC's and one behind a loopback
// sshd (the real ssh tunnel and adb -H), each with its own adb server and simulator.
//
//   bench_carts [--tablets 80] [--profile real] [--quick]
//
// Prints an install of a 20 MiB APK on both carts at once against the slower cart's own
// install alone (target <= 1.15 x).

#include "BenchCart.h"
#include "common/Global.h"
#include "common/TavLanguage.h"
#include "engine/Cart.h"
#include "engine/Engine.h"
#include "jobs/TaskInfo.h"
#include "jobs/TaskLog.h"
#include "store/Library.h"
#include "tests/support/SshdFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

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

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    AddBenchCartOptions(&parser, 80, QStringLiteral("real"));
    parser.addOption({QStringLiteral("quick"), QStringLiteral("8 tablets a cart: does it run?")});
    parser.process(app);
    TBenchCartOptions options = BenchCartOptions(parser);
    if (parser.isSet(QStringLiteral("quick")) && !parser.isSet(QStringLiteral("tablets")))
        options.Tablets = 8;

    TSshdFixture sshd;
    if (!sshd.Start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.ErrorText()));
        return 1;
    }
    // Two servers: the far cart first, then this PC's, whose port stays in the environment.
    qunsetenv("ANDROID_ADB_SERVER_PORT");
    TBenchCart far;
    if (!far.Start(options)) {
        std::fprintf(stderr, "far cart: %s\n", qPrintable(far.ErrorText()));
        return 1;
    }
    qunsetenv("ANDROID_ADB_SERVER_PORT");
    TBenchCart here;
    if (!here.Start(options)) {
        std::fprintf(stderr, "this cart: %s\n", qPrintable(here.ErrorText()));
        return 1;
    }

    QTemporaryDir scratch;
    QTemporaryDir sockets;
    chmod(QFile::encodeName(sockets.path()).constData(), 0700);
    const QString folder = scratch.path() + u'/';
    QFile::link(app.applicationDirPath() + QStringLiteral("/tools"),
                folder + QStringLiteral("tools"));
    QString usb;
    for (int port = 1; port <= (options.Tablets + 15) / 16; ++port)
        usb += QStringLiteral("usb%1=%1\n").arg(port);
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
        return 1;
    }
    ApplyTaskTexts(*engine.Language());
    const QString apk = BuildBigApk(folder + QStringLiteral("build"), 20LL << 20);
    if (apk.isEmpty() || !QFile::copy(apk, Library::LibraryApkPath(folder, "big.apk"))) {
        std::fprintf(stderr, "no APK\n");
        return 1;
    }
    TCart &local = engine.LocalCart();
    TCart &remote = *engine.FindCart(QStringLiteral("far"));
    remote.Connect();
    const TCartState state = remote.WaitSettled(60s);
    if (!state.Usable) {
        std::fprintf(stderr, "far cart: %s\n", qPrintable(state.Reason));
        return 1;
    }
    const TCartListing mine = local.ListOnce();
    const TCartListing theirs = remote.ListOnce();
    if (!mine.Listed || !theirs.Listed) {
        std::fprintf(stderr, "listing: %s %s\n", qPrintable(mine.Error), qPrintable(theirs.Error));
        return 1;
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
    const double slower = std::max(aloneLocal, aloneRemote);
    std::printf("bench_carts: 2 carts x %d tablets (%s), %s\n", options.Tablets,
                qPrintable(options.Profile), qPrintable(here.TimingNote()));
    std::printf("install 20 MiB, this PC's cart alone  %8.2f s  (%d failed)\n", aloneLocal,
                failedLocal);
    std::printf("install 20 MiB, far cart alone (ssh)  %8.2f s  (%d failed)\n", aloneRemote,
                failedRemote);
    std::printf("install 20 MiB, both carts at once    %8.2f s  (%d failed)\n", both, failedBoth);
    std::printf("both / slower alone                   %8.2f    target <= 1.15\n", both / slower);
    return failedLocal + failedRemote + failedBoth > 0 ? 1 : 0;
}

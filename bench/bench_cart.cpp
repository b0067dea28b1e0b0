// One cart of 80 tablets (Android 5.1.1, 5 root ports x 16, Config.ini listing the 5 ports)
// and what the program takes for its main work against what a script with plain adb takes:
//
//   - a screenshot pass of the registry until every tile has a picture, against
//     "xargs -P16 adb exec-out screencap -p";
//   - a refresh pass to full details, against one combined shell call per tablet, 16 at once;
//   - an install of a 20 MiB APK at the delivered thread count, against the bytes over the
//     root ports' shared rate (and that plus one pm install);
//   - a send of a folder of 50 x 1 MiB, against one "adb push DIR" per tablet at once;
//   - the window's CPU with the cart unchanging, and the longest block of its UI thread.
//
// Medians of a few repeats, ours and the floor taken in turn. The last line is
// "RESULT key=value ...". The window runs as the real slatehub program on Qt's VNC platform
// (no display needed), which lets this program type the login password.
//
//     bench_cart [--tablets 80] [--profile real] [--repeats 3] [--idle 30] [--quick]

#include "bench/BenchCart.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "device/Device.h"
#include "device/DeviceParse.h"
#include "device/DevicePlaces.h"
#include "device/DeviceRegistry.h"
#include "device/DeviceView.h"
#include "device/Turns.h"
#include "jobs/JobExecutor.h"
#include "jobs/JobPlan.h"
#include "jobs/TaskInfo.h"
#include "jobs/TaskLog.h"
#include "sim/testing/VncKeys.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "store/Library.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <thread>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QString Password = QStringLiteral("bench password");

double Seconds(const QElapsedTimer &t) {
    return double(t.nsecsElapsed()) / 1e9;
}

// Counts the tiles that received a picture.
class TCountingView : public IDeviceView {
public:
    void AddRow(const QString &, int, int) override {}
    void RemoveRow(const QString &) override {}
    void SortRows() override {}
    void RedrawRow(const QString &) override {}
    int AppendThumbnail(const QImage &) override { return next++; }
    void ReplaceThumbnail(int index, const QImage &thumbnail) override {
        if (!thumbnail.isNull())
            pictured.insert(index);
    }
    void DeviceListChanged() override {}
    int Pictured() const { return int(pictured.size()); }

private:
    int next = 0;
    QSet<int> pictured;
};

// Runs a shell pipeline (for the xargs floors); the values reach it as positional arguments.
double TimeShell(const QString &script, const QStringList &args) {
    QElapsedTimer t;
    t.start();
    QProcess shell;
    shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.start(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + args);
    shell.waitForFinished(-1);
    return Seconds(t);
}

QString SerialLines(const TBenchCart &cart) {
    return cart.Serials().join(u'\n') + u'\n';
}

// xargs reading the serials from a file, 16 at once. command sees the serial as $0, adb as
// $1, the server port as $2 and the extra values from $3 on.
double TimeXargs(const TBenchCart &cart, const QString &listFile, const QString &command,
                 const QStringList &extra = {}) {
    const QString script =
        QStringLiteral("f=\"$1\"; shift; xargs -P16 -I{} sh -c '%1' {} \"$@\" < \"$f\"")
            .arg(command);
    return TimeShell(
        script, QStringList{listFile, cart.AdbPath(), QString::number(cart.ServerPort())} + extra);
}

// The tablets as the command line hands them to a job: placed on the USB tree by Config.ini,
// so their adb turns are dealt out over the root ports.
TDeviceList Devices(const TBenchCart &cart) {
    QList<TListedDevice> listing;
    for (int i = 0; i < cart.Count(); ++i)
        listing.append(
            TListedDevice{cart.Serial(i), QStringLiteral("device"), {}, {}, {}, {}, {}, {}});
    const QList<TUsbPlace> places =
        PlaceListed(listing, TCartLayout::Read(ProgramDir + QStringLiteral("Config.ini")),
                    UsbSysfsRoot())
            .Places;
    TDeviceList list;
    for (int i = 0; i < cart.Count(); ++i) {
        auto device = std::make_shared<TDeviceInfo>();
        device->Position = places.value(i).Position;
        device->RootPortKey = places.value(i).RootPort;
        device->Serial = cart.Serial(i);
        device->Set(&TDeviceInfo::Name, QStringLiteral("Tab %1").arg(i + 1));
        device->Set(&TDeviceInfo::AndroidVersion, QStringLiteral("5.1.1"));
        device->InJob = true;
        list.append(device);
    }
    return list;
}

// Seconds for a job; failed tasks counted in *failed.
double TimeJob(const TJobChoice &choice, const TDeviceList &devices, int threads, int *failed) {
    auto log = std::make_shared<TTaskLog>();
    TJobExecutor jobs;
    QElapsedTimer t;
    t.start();
    jobs.Start(MakeJobPlan(choice, devices, {ProgramDir, SyncName, threads}), log,
               std::make_shared<TTurnScheduler>());
    jobs.Wait(std::chrono::minutes(30));
    const double seconds = Seconds(t);
    *failed = 0;
    for (const TTaskInfo &task : log->Copy())
        if (!task.Succeeded)
            ++*failed;
    return seconds;
}

// Every tablet pushing the folder at once, one adb each.
double TimeParallelPush(const TBenchCart &cart, const QString &folder) {
    QElapsedTimer t;
    t.start();
    std::vector<std::unique_ptr<QProcess>> pushes;
    for (const QString &serial : cart.Serials()) {
        auto p = std::make_unique<QProcess>();
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(cart.AdbPath(),
                 {QStringLiteral("-P"), QString::number(cart.ServerPort()), QStringLiteral("-s"),
                  serial, QStringLiteral("push"), folder, QStringLiteral("/sdcard/floorpush/")});
        pushes.push_back(std::move(p));
    }
    for (auto &p : pushes)
        p->waitForFinished(-1);
    return Seconds(t);
}

// ---- The window ----------------------------------------------------------------------------

// utime + stime of the process and of its waited-for children, in clock ticks.
qint64 CpuTicks(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // Fields after the command name in parentheses, which may hold blanks.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 15)
        return -1;
    // utime is field 14 of stat, the 12th after the name; then stime, cutime, cstime.
    qint64 sum = 0;
    for (int i = 11; i <= 14; ++i)
        sum += fields[i].toLongLong();
    return sum;
}

struct TWindowFigures {
    bool Ran = false;
    double Cpu = -1;     // fraction of one core
    double UiBlock = -1; // ms
    QString Error;
};

TWindowFigures MeasureWindow(const TBenchCart &cart, const QString &programFolder,
                             int idleSeconds) {
    TWindowFigures figures;
    const QString bin = QCoreApplication::applicationDirPath() + u'/';
    const QString folder = programFolder + QStringLiteral("window/");
    QDir().mkpath(folder + QStringLiteral("tools"));
    QDir().mkpath(folder + QStringLiteral("data"));
    QDir().mkpath(folder + QStringLiteral("tmp"));
    QFile::copy(bin + QStringLiteral("slatehub"), folder + QStringLiteral("slatehub"));
    QFile::setPermissions(folder + QStringLiteral("slatehub"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::copy(QFileInfo(bin + QStringLiteral("tools/adb")).canonicalFilePath(),
                folder + QStringLiteral("tools/adb"));
    QFile::setPermissions(folder + QStringLiteral("tools/adb"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const char *tool : {"aapt", "7z"})
        QFile::link(
            QFileInfo(bin + QStringLiteral("tools/") + QLatin1String(tool)).canonicalFilePath(),
            folder + QStringLiteral("tools/") + QLatin1String(tool));
    QFile::copy(bin + QStringLiteral("Language_EN.ini"),
                folder + QStringLiteral("Language_EN.ini"));
    QFile::copy(programFolder + QStringLiteral("data/data.db"),
                folder + QStringLiteral("data/data.db"));
    QFile::copy(programFolder + QStringLiteral("Config.ini"),
                folder + QStringLiteral("Config.ini"));

    const QString probe = folder + QStringLiteral("ui-probe");
    const int vncPort = BenchFreePort(33000, 34000);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               QStringLiteral("vnc:size=1600x1000:port=%1").arg(vncPort));
    env.insert(QStringLiteral("SLATEHUB_UI_PROBE"), probe);
    env.insert(QStringLiteral("TMPDIR"), folder + QStringLiteral("tmp"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("xdg"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder + QStringLiteral("cache"));
    QProcess window;
    window.setProcessEnvironment(env);
    window.setProcessChannelMode(QProcess::MergedChannels);
    window.setStandardOutputFile(folder + QStringLiteral("window.log"));
    QElapsedTimer sinceStart;
    sinceStart.start();
    window.start(folder + QStringLiteral("slatehub"), {});
    if (!window.waitForStarted(10000)) {
        figures.Error = QStringLiteral("slatehub did not start");
        return figures;
    }
    auto stop = [&] {
        window.terminate();
        if (!window.waitForFinished(30000)) {
            window.kill();
            window.waitForFinished(-1);
        }
    };
    if (!TypeOverVnc(vncPort, Password)) {
        figures.Error = QStringLiteral("could not type the password over VNC");
        stop();
        return figures;
    }
    // The probe's seconds from here on: the passes and the idle window, not the start-up
    // and the login.
    const qint64 loggedIn = sinceStart.elapsed() + 1000;
    // The first passes are done once every tablet was asked for its battery and its screen.
    const auto until = std::chrono::steady_clock::now() + 5min;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < until &&
           window.state() == QProcess::Running) {
        ready = true;
        for (int k = 0; k < cart.Count() && ready; ++k) {
            const QString log = cart.Control(QStringLiteral("log %1").arg(k));
            ready = log.contains(QStringLiteral("screencap")) &&
                    log.contains(QStringLiteral("dumpsys battery"));
        }
        if (!ready)
            window.waitForFinished(1000);
    }
    if (!ready) {
        figures.Error = QStringLiteral("the window's first passes did not reach every tablet");
        stop();
        return figures;
    }
    const qint64 pid = window.processId();
    const qint64 before = CpuTicks(pid);
    QElapsedTimer t;
    t.start();
    window.waitForFinished(idleSeconds * 1000);
    const qint64 after = CpuTicks(pid);
    const double seconds = Seconds(t);
    figures.Cpu = double(after - before) / double(::sysconf(_SC_CLK_TCK)) / seconds;
    QFile probeFile(probe);
    if (probeFile.open(QIODevice::ReadOnly)) {
        figures.UiBlock = 0;
        for (const QByteArray &line : probeFile.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 2 && fields[0].toLongLong() > loggedIn)
                figures.UiBlock = std::max(figures.UiBlock, fields[1].toDouble());
        }
    }
    figures.Ran = before >= 0 && after >= 0;
    stop();
    return figures;
}

void Row(const char *what, double ours, double floor, double ratio, const char *target) {
    std::printf("%-26s %9.2f s %9.2f s %7.2f   %s\n", what, ours, floor, ratio, target);
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    AddBenchCartOptions(&parser, 80, QStringLiteral("real"));
    parser.addOption({QStringLiteral("repeats"), QStringLiteral("Repeats of each figure."),
                      QStringLiteral("N"), QStringLiteral("3")});
    parser.addOption({QStringLiteral("idle"), QStringLiteral("Seconds of the idle window."),
                      QStringLiteral("S"), QStringLiteral("30")});
    parser.addOption({QStringLiteral("quick"),
                      QStringLiteral("16 tablets, no repeats, a 5 s idle window: does it run?")});
    parser.process(app);
    TBenchCartOptions options = BenchCartOptions(parser);
    int repeats = std::max(1, parser.value(QStringLiteral("repeats")).toInt());
    int idle = std::max(1, parser.value(QStringLiteral("idle")).toInt());
    if (parser.isSet(QStringLiteral("quick"))) {
        if (!parser.isSet(QStringLiteral("tablets")))
            options.Tablets = 16;
        repeats = 1;
        idle = 5;
    }
    const int tablets = options.Tablets;

    // A program folder of its own: the delivered database with a known password, the five
    // root ports in Config.ini.
    QTemporaryDir scratch;
    const QString folder = scratch.path() + u'/';
    QDir().mkpath(folder + QStringLiteral("data"));
    QFile::copy(app.applicationDirPath() + QStringLiteral("/data/data.db"),
                folder + QStringLiteral("data/data.db"));
    QFile::setPermissions(folder + QStringLiteral("data/data.db"),
                          QFile::ReadOwner | QFile::WriteOwner);
    QFile::link(app.applicationDirPath() + QStringLiteral("/tools"),
                folder + QStringLiteral("tools"));
    QFile::copy(app.applicationDirPath() + QStringLiteral("/Language_EN.ini"),
                folder + QStringLiteral("Language_EN.ini"));
    {
        QFile config(folder + QStringLiteral("Config.ini"));
        config.open(QIODevice::WriteOnly);
        config.write("[SYSTEM]\nLANGUAGE=EN\nPATH_NAME=syncfile\n[USB]\nusb1=1\nusb2=2\nusb3=3\n"
                     "usb4=4\nusb5=5\n");
    }
    const Library::TStart start = Library::SetUpProgramFolder(folder);
    if (!start.Error.isEmpty() || !Library::OpenDatabase() ||
        !SetConfigValue(ConfigTypePassword, StrToMD5(Password))) {
        std::fprintf(stderr, "program folder: %s\n", qPrintable(start.Error));
        return 1;
    }
    ApplyTaskTexts(*start.Language);
    const int threads = Library::JobThreadCount();

    const qint64 apkBytesWanted = 20LL << 20;
    const QString apk = BuildBigApk(folder + QStringLiteral("build"), apkBytesWanted);
    if (apk.isEmpty())
        return 1;
    const qint64 apkBytes = QFileInfo(apk).size();
    QFile::copy(apk, Library::LibraryApkPath(ProgramDir, QStringLiteral("big.apk")));
    const QString sendName = QStringLiteral("bench50");
    const QString sendFolder = Library::LibraryFilePath(ProgramDir, sendName);
    QDir().mkpath(sendFolder);
    for (int i = 0; i < 50; ++i) {
        QFile file(sendFolder + QStringLiteral("/file%1.bin").arg(i, 2, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(1 << 20, char('a' + i % 26)));
    }

    TBenchCart cart;
    if (!cart.Start(options)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(cart.ErrorText()));
        return 1;
    }
    const QString serialList = cart.TempDir() + QStringLiteral("serials");
    {
        QFile file(serialList);
        file.open(QIODevice::WriteOnly);
        file.write(SerialLines(cart).toUtf8());
    }
    std::printf("cart: %d tablets, Android 5.1.1, %d root ports; %s; adb server port %d; "
                "thread count %d; %d repeat(s)\n",
                tablets, (tablets + 15) / 16, qPrintable(cart.TimingNote()), cart.ServerPort(),
                threads, repeats);
    std::fflush(stdout);

    QList<double> shotOurs, shotFloor, refreshOurs, refreshFloor, installOurs, sendOurs, sendFloor;
    int shotMissing = 0, refreshMissing = 0, installFailed = 0, sendFailed = 0;
    const QString combined =
        QStringLiteral("getprop ro.product.model;echo @@;getprop ro.product.manufacturer;echo @@;"
                       "getprop ro.build.version.release;echo @@;dumpsys battery;echo @@;df /data");
    for (int r = 0; r < repeats; ++r) {
        // Screenshot pass: a new registry each time, so every tile starts without a picture.
        {
            TDeviceRegistry registry(TAdbServer{},
                                     cart.TempDir() + QStringLiteral("thumbs%1/").arg(r));
            TCountingView view;
            registry.SetView(&view);
            registry.SetDefaultThumbnail(
                TDeviceRegistry::DefaultDevicePicture(QStringLiteral("EN")));
            registry.SetLayout(TCartLayout::Read(ProgramDir + QStringLiteral("Config.ini")));
            registry.RefreshPass();
            // The pass posts its pictures to this thread, as to the UI thread of the window.
            QElapsedTimer t;
            t.start();
            std::atomic<bool> passDone{false};
            std::thread pass([&] {
                registry.ScreenshotPass();
                passDone = true;
            });
            while (view.Pictured() < tablets) {
                const bool ended = passDone;
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                if (ended)
                    break;
            }
            shotOurs.append(Seconds(t));
            pass.join();
            QCoreApplication::processEvents();
            shotMissing = std::max(shotMissing, tablets - view.Pictured());
        }
        const QString shots = cart.TempDir() + QStringLiteral("floorshots");
        QDir().mkpath(shots);
        shotFloor.append(TimeXargs(cart, serialList,
                                   QStringLiteral("exec \"$1\" -P \"$2\" -s \"$0\" exec-out "
                                                  "screencap -p > \"$3/$0.png\""),
                                   {shots}));

        // Refresh pass from nothing to full details.
        {
            TDeviceRegistry registry(TAdbServer{},
                                     cart.TempDir() + QStringLiteral("rthumbs%1/").arg(r));
            registry.SetLayout(TCartLayout::Read(ProgramDir + QStringLiteral("Config.ini")));
            QElapsedTimer t;
            t.start();
            registry.RefreshPass();
            refreshOurs.append(Seconds(t));
            int filled = 0;
            for (const TDeviceInfoPtr &device : registry.Devices())
                if (!device->Get(&TDeviceInfo::Battery).isEmpty() &&
                    !device->Get(&TDeviceInfo::Storage).isEmpty())
                    ++filled;
            refreshMissing = std::max(refreshMissing, tablets - filled);
        }
        refreshFloor.append(
            TimeXargs(cart, serialList,
                      QStringLiteral("exec \"$1\" -P \"$2\" -s \"$0\" shell \"$3\" > /dev/null"),
                      {combined}));

        // Install at the delivered thread count.
        int failed = 0;
        installOurs.append(TimeJob({TJobKind::Install, {QStringLiteral("big.apk")}}, Devices(cart),
                                   threads, &failed));
        installFailed = std::max(installFailed, failed);

        // Folder send.
        sendOurs.append(TimeJob({TJobKind::Send, {sendName}}, Devices(cart), threads, &failed));
        sendFailed = std::max(sendFailed, failed);
        sendFloor.append(TimeParallelPush(cart, sendFolder));
    }
    Db.Close();

    // The bytes over the root ports that share them, at 35 MB/s each; the last install then
    // needs its pm install (1 s + 40 ms per MB).
    const int rootPorts = (tablets + 15) / 16;
    const double physical = double(apkBytes) * tablets / (rootPorts * 35e6);
    const double pmInstall = 1.0 + 0.040 * double(apkBytes) / 1e6;
    const double physicalPlus = physical + pmInstall;

    const TWindowFigures window = MeasureWindow(cart, folder, idle);

    const double shot = Median(shotOurs), shotF = Median(shotFloor);
    const double refresh = Median(refreshOurs), refreshF = Median(refreshFloor);
    const double install = Median(installOurs);
    const double send = Median(sendOurs), sendF = Median(sendFloor);
    std::printf("\n%-26s %11s %11s %7s   %s\n", "figure", "ours", "floor", "ratio", "target");
    Row("screenshot pass", shot, shotF, shot / shotF, "<= 1.5 x floor");
    Row("refresh pass, full", refresh, refreshF, refresh / refreshF, "<= 1.5 x floor");
    Row("install 20 MiB", install, physical, install / physical, "<= 1.1 x physical limit");
    std::printf("%-26s %11s %9.2f s %7.2f   (limit + one pm install of %.2f s)\n", "", "",
                physicalPlus, install / physicalPlus, pmInstall);
    Row("folder send 50 x 1 MiB", send, sendF, send / sendF, "<= 1.2 x one push per tablet");
    if (window.Ran) {
        std::printf("%-26s %9.3f core over %d s              <= 0.1 core\n", "window idle CPU",
                    window.Cpu, idle);
        std::printf("%-26s %9.0f ms (first passes and idle)    <= 50 ms\n", "UI thread block",
                    window.UiBlock);
    } else {
        std::printf("window: %s\n", qPrintable(window.Error));
    }
    if (shotMissing || refreshMissing || installFailed || sendFailed)
        std::printf("incomplete: %d tiles without picture, %d tablets without details, %d "
                    "install and %d send tasks failed\n",
                    shotMissing, refreshMissing, installFailed, sendFailed);
    std::printf("RESULT tablets=%d screenshot_s=%.3f screenshot_floor_s=%.3f "
                "screenshot_ratio=%.2f refresh_s=%.3f refresh_floor_s=%.3f refresh_ratio=%.2f "
                "install_s=%.3f install_limit_s=%.3f install_limit_pm_s=%.3f "
                "install_ratio=%.2f send_s=%.3f send_floor_s=%.3f send_ratio=%.2f "
                "idle_cpu=%.3f ui_block_ms=%.0f\n",
                tablets, shot, shotF, shot / shotF, refresh, refreshF, refresh / refreshF, install,
                physical, physicalPlus, install / physical, send, sendF, send / sendF, window.Cpu,
                window.UiBlock);
    return 0;
}

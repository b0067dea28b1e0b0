// The window's screens on a cart of simulated tablets, with the registry run as the window
// runs it (its cycles on this thread, its passes and captures on their workers) and a view
// that only notes the time of every call:
//
// - login to every tile pictured, against every tablet's `adb exec-out screencap -p` at once;
// - a changed screen (the power key pressed through adb, which turns the screen off or on)
//   to its tile's new picture: p50 and p95 over many changes;
// - idle CPU over a minute: this process, its adb children and the adb server;
// - a tablet plugged in (after an unplug) to its row;
// - the longest the UI thread was held (outside the idle minute).
//
//     bench_screens [--tablets 80] [--profile real] [--changes 60] [--idle 60] [--quick]

#include "bench/BenchCart.h"
#include "common/Global.h"
#include "device/AdbServer.h"
#include "device/Device.h"
#include "device/DeviceRegistry.h"
#include "device/DeviceView.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point from, Clock::time_point to = Clock::now()) {
    return std::chrono::duration<double>(to - from).count();
}

// The registry's view: when each row came and went and each picture was replaced.
class TTimingView : public IDeviceView {
public:
    std::function<QString(const QString &)> SerialOf;
    QMap<QString, int> Rows;                      // serial -> image index
    QMap<int, QList<Clock::time_point>> Pictures; // image index -> replacements
    QMap<QString, Clock::time_point> Added;       // serial -> its last row's time

    void AddRow(const QString &key, int, int imageIndex) override {
        const QString serial = SerialOf(key);
        Rows[serial] = imageIndex;
        Added[serial] = Clock::now();
    }
    void RemoveRow(const QString &key) override {
        for (auto it = Rows.begin(); it != Rows.end(); ++it)
            if (keys.value(it.value()) == key) {
                Rows.erase(it);
                break;
            }
    }
    void SortRows() override {}
    void RedrawRow(const QString &) override {}
    int AppendThumbnail(const QImage &) override { return next++; }
    void ReplaceThumbnail(int index, const QImage &thumbnail) override {
        if (!thumbnail.isNull())
            Pictures[index].append(Clock::now());
    }
    void DeviceListChanged() override {}
    void Keep(const QString &key, int index) { keys[index] = key; }
    int Pictured() const {
        int n = 0;
        for (const int index : Rows)
            n += !Pictures.value(index).isEmpty();
        return n;
    }

private:
    int next = 0;
    QMap<int, QString> keys;
};

// Serves the event loop until condition holds or the deadline passes.
bool Serve(const std::function<bool()> &condition, std::chrono::milliseconds deadline) {
    const Clock::time_point end = Clock::now() + deadline;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// CPU seconds of a process from /proc (user + system).
double ProcessCpu(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? double(fields[11].toLongLong() + fields[12].toLongLong()) /
                                    double(sysconf(_SC_CLK_TCK))
                              : 0;
}

double OwnCpu() {
    double seconds = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        seconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return seconds;
}

// The process holding the listening socket of the server's port.
qint64 ServerPid(int port) {
    const QList<Adb::TListeningSocket> sockets = Adb::ListenersOnPort(quint16(port));
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            for (const Adb::TListeningSocket &socket : sockets)
                if (target.endsWith(QStringLiteral("socket:[%1]").arg(socket.Inode)))
                    return pid;
        }
    }
    return 0;
}

double Percentile(QList<double> values, double p) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype at = std::min<qsizetype>(values.size() - 1, qsizetype(p * values.size()));
    return values.at(at);
}

// Runs work on a thread of its own while this thread serves the event loop.
void Aside(const std::function<void()> &work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    Serve([&] { return done.load(); }, std::chrono::minutes(10));
    worker.join();
}

bool Run(const TBenchCartOptions &options, int changes, int idleSeconds, int arrivals) {
    const int tablets = options.Tablets;
    TBenchCart cart;
    if (!cart.Start(options)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(cart.ErrorText()));
        return false;
    }
    std::printf("%s, %d tablets, Android %s\n", qPrintable(cart.TimingNote()), tablets,
                qPrintable(options.Release));

    // The floor: every tablet's screen asked at once by adb's own client.
    QList<double> floors;
    for (int round = 0; round < 2; ++round) {
        const Clock::time_point start = Clock::now();
        QProcess shell;
        shell.setStandardOutputFile(QProcess::nullDevice());
        const QString script =
            QStringLiteral("printf '%s\\n' \"$@\" | xargs -P%1 -I{} '%2' -P %3 -s {} "
                           "exec-out screencap -p")
                .arg(tablets)
                .arg(cart.AdbPath())
                .arg(cart.ServerPort());
        shell.start(QStringLiteral("/bin/sh"),
                    QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} +
                        cart.Serials());
        shell.waitForFinished(-1);
        floors.append(SecondsSince(start));
    }
    const double floor = Median(floors);

    // The window after login.
    TDeviceRegistry registry(TAdbServer{}, cart.TempDir() + QStringLiteral("thumbs/"));
    TTimingView view;
    view.SerialOf = [&](const QString &key) {
        const TDeviceInfoPtr device = registry.FindDevice(key);
        if (device)
            view.Keep(key, device->ImageIndex);
        return device ? device->Serial : key;
    };
    registry.SetView(&view);
    registry.SetDefaultThumbnail(TDeviceRegistry::DefaultDevicePicture(QStringLiteral("EN")));

    // The UI thread's longest hold, seen by a timer that should fire every 10 ms.
    Clock::time_point lastTick = Clock::now();
    double longestHold = 0;
    bool watching = true;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (watching)
            longestHold = std::max(longestHold, SecondsSince(lastTick, now) - 0.010);
        lastTick = now;
    });
    watch.start();

    const Clock::time_point login = Clock::now();
    registry.StartCycles();
    if (!Serve([&] { return view.Pictured() == tablets; }, std::chrono::minutes(2))) {
        std::fprintf(stderr, "only %d of %d tiles pictured\n", view.Pictured(), tablets);
        return false;
    }
    const double pictured = SecondsSince(login);
    Serve([] { return false; }, std::chrono::seconds(3));

    // Changed screens: the power key of one tablet after another, at random moments.
    QList<double> latencies;
    QRandomGenerator random(7);
    const QStringList serials = cart.Serials();
    for (int i = 0; i < changes; ++i) {
        const QString serial = serials.at((i * 37) % serials.size());
        const int index = view.Rows.value(serial, -1);
        const qsizetype before = view.Pictures.value(index).size();
        Serve([] { return false; }, std::chrono::milliseconds(random.bounded(1500)));
        const Clock::time_point pressed = Clock::now();
        Aside([&] {
            cart.Adb({QStringLiteral("-s"), serial, QStringLiteral("shell"),
                      QStringLiteral("input"), QStringLiteral("keyevent"), QStringLiteral("26")});
        });
        if (!Serve([&] { return view.Pictures.value(index).size() > before; },
                   std::chrono::seconds(15))) {
            std::fprintf(stderr, "the change of %s never reached its tile\n", qPrintable(serial));
            continue;
        }
        latencies.append(SecondsSince(pressed, view.Pictures.value(index).at(before)));
    }

    // Arrival: a tablet unplugged, then plugged in again, to its row.
    QList<double> arrived;
    for (int i = 0; i < arrivals; ++i) {
        const int k = (i * 17 + 5) % tablets;
        const QString serial = serials.at(k);
        Aside([&] { cart.Control(QStringLiteral("unplug %1").arg(k)); });
        if (!Serve([&] { return !view.Rows.contains(serial); }, std::chrono::seconds(60))) {
            std::fprintf(stderr, "%s never left\n", qPrintable(serial));
            continue;
        }
        const Clock::time_point plugged = Clock::now();
        Aside([&] { cart.Control(QStringLiteral("plug %1").arg(k)); });
        if (!Serve([&] { return view.Rows.contains(serial); }, std::chrono::seconds(60))) {
            std::fprintf(stderr, "%s never came back\n", qPrintable(serial));
            continue;
        }
        arrived.append(SecondsSince(plugged, view.Added.value(serial)));
        Serve([&] { return !view.Pictures.value(view.Rows.value(serial)).isEmpty(); },
              std::chrono::seconds(20));
    }

    // Idle: nothing changes on the tablets; the window keeps asking.
    watching = false;
    watch.stop();
    Serve([] { return false; }, std::chrono::seconds(5));
    const qint64 serverPid = ServerPid(cart.ServerPort());
    const double ownBefore = OwnCpu();
    const double serverBefore = ProcessCpu(serverPid);
    const Clock::time_point idleStart = Clock::now();
    QEventLoop idle;
    QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double idleWall = SecondsSince(idleStart);
    const double own = (OwnCpu() - ownBefore) / idleWall;
    const double server = (ProcessCpu(serverPid) - serverBefore) / idleWall;
    registry.Stop();

    const double p50 = Percentile(latencies, 0.5);
    const double p95 = Percentile(latencies, 0.95);
    const double arrivalMedian = Median(arrived);
    const double arrivalMax =
        arrived.isEmpty() ? 0 : *std::max_element(arrived.begin(), arrived.end());
    std::printf("%-52s %10s\n", "what", "figure");
    std::printf("%-52s %9.2f s\n", "login to every tile pictured", pictured);
    std::printf("%-52s %9.2f s\n", "  floor: every exec-out screencap at once (median)", floor);
    std::printf("%-52s %9.2f x\n", "  ratio", floor > 0 ? pictured / floor : 0);
    std::printf("%-52s %9.2f s\n", "changed screen to its tile, p50", p50);
    std::printf("%-52s %9.2f s  (%lld changes)\n", "changed screen to its tile, p95", p95,
                (long long)latencies.size());
    std::printf("%-52s %9.3f core\n", "idle: this process and its adb children", own);
    std::printf("%-52s %9.3f core  (pid %lld)\n", "idle: the adb server", server,
                (long long)serverPid);
    std::printf("%-52s %9.3f core  (over %.0f s)\n", "idle: together", own + server, idleWall);
    std::printf("%-52s %9.2f s  (max %.2f s, %lld plugs)\n", "plugged tablet to its row, median",
                arrivalMedian, arrivalMax, (long long)arrived.size());
    std::printf("%-52s %9.1f ms\n", "longest hold of the UI thread", longestHold * 1000);
    std::printf("RESULT bench_screens tablets=%d pictured_s=%.2f floor_s=%.2f ratio=%.2f "
                "change_p50_s=%.2f change_p95_s=%.2f idle_core=%.3f arrival_median_s=%.2f "
                "arrival_max_s=%.2f ui_hold_ms=%.1f\n",
                tablets, pictured, floor, floor > 0 ? pictured / floor : 0, p50, p95, own + server,
                arrivalMedian, arrivalMax, longestHold * 1000);
    return latencies.size() == changes && arrived.size() == arrivals;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    AddBenchCartOptions(&parser, 80, QStringLiteral("real"));
    const QCommandLineOption changes(QStringLiteral("changes"),
                                     QStringLiteral("Screen changes to time (default 60)."),
                                     QStringLiteral("N"), QStringLiteral("60"));
    const QCommandLineOption idle(QStringLiteral("idle"),
                                  QStringLiteral("Seconds of idle CPU (default 60)."),
                                  QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption quick(QStringLiteral("quick"),
                                   QStringLiteral("16 tablets, 10 changes, 10 s idle, 2 plugs."));
    parser.addOptions({changes, idle, quick});
    parser.addHelpOption();
    parser.process(app);
    ProgramDir = QCoreApplication::applicationDirPath() + u'/';
    TBenchCartOptions options = BenchCartOptions(parser);
    int changeCount = parser.value(changes).toInt();
    int idleSeconds = parser.value(idle).toInt();
    int arrivals = 5;
    if (parser.isSet(quick)) {
        if (!parser.isSet(QStringLiteral("tablets")))
            options.Tablets = 16;
        changeCount = std::min(changeCount, 10);
        idleSeconds = std::min(idleSeconds, 10);
        arrivals = 2;
    }
    return Run(options, changeCount, idleSeconds, arrivals) ? 0 : 1;
}

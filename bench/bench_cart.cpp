// What an operator waits for on a cart of 80 simulated tablets (5 root ports x 16, Config.ini
// listing the 5 ports), against what the cart physically allows: every tablet doing its own
// part at once (one adb per tablet, all started together), the hubs sharing out the bytes.
// Ours is slatehub-cli run as an operator runs it (listing, password, reads and all), and the
// real slatehub window:
//
//   - screenshot of the cart, against exec-out screencap of every tablet at once (Android 4.4:
//     screencap to a file, pull and rm);
//   - devices, against one combined shell call per tablet;
//   - install of a 20 MiB APK at stored thread counts 3, 10 and 100, against push, pm install
//     and rm of every tablet at once;
//   - send of a folder of 50 x 1 MiB, against mkdir and one push of the folder per tablet;
//   - uninstall, recycle and shut down, each one adb run per tablet; and the same with one
//     tablet hung (its package manager, or its shell), where the figure is the time the others
//     were done;
//   - the window: from the login to a picture on every tile (against the screenshot floor),
//     its CPU over an idle minute with its adb children and the adb server, and the longest
//     block of its UI thread.
//
// All of it on a cart of Android 4.4 tablets and on one of Android 7, one after the other.
// Medians of a few repeats, ours and the floor taken in turn. A table of ours, floor, ratio and
// target, then "RESULT key=value ...". The window runs on Qt's VNC platform (no display
// needed), which lets this program type the login password.
//
//     bench_cart [--tablets 80] [--profile real] [--repeats 3] [--idle 60] [--quick]

#include "bench/BenchCart.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "device/AdbServer.h"
#include "sim/testing/SimFixture.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "store/Library.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const QString Password = QStringLiteral("bench password");
const QString BigPackage = QStringLiteral("com.bench.big");

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- Every tablet at once ------------------------------------------------------------------

// One child per command, all started together, standard output to outFiles[i] (or nowhere),
// standard error nowhere. Each one's seconds from the first start to its end; the command at
// index hung is killed once every other one has ended, and gets -1.
QList<double> AllAtOnce(const QList<QStringList> &commands, const QStringList &outFiles = {},
                        int hung = -1) {
    const Clock::time_point start = Clock::now();
    std::vector<pid_t> pids;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        std::vector<QByteArray> words;
        for (const QString &word : commands[i])
            words.push_back(QFile::encodeName(word));
        std::vector<char *> argv;
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const QByteArray out = QFile::encodeName(outFiles.value(i, QStringLiteral("/dev/null")));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        pids.push_back(pid);
    }
    QList<double> ended(commands.size(), -1);
    qsizetype left = 0;
    for (pid_t pid : pids)
        left += pid > 0;
    const Clock::time_point deadline = start + 30min;
    while (left > 0) {
        bool any = false;
        for (size_t i = 0; i < pids.size(); ++i) {
            int status = 0;
            if (pids[i] > 0 && waitpid(pids[i], &status, WNOHANG) == pids[i]) {
                if (int(i) != hung)
                    ended[qsizetype(i)] = SecondsSince(start);
                pids[i] = -1;
                --left;
                any = true;
            }
        }
        const bool othersDone =
            hung >= 0 && size_t(hung) < pids.size() && pids[size_t(hung)] > 0 && left == 1;
        if (othersDone || Clock::now() > deadline)
            for (pid_t pid : pids)
                if (pid > 0)
                    ::kill(pid, SIGKILL);
        if (!any)
            std::this_thread::sleep_for(1ms);
    }
    return ended;
}

double Longest(const QList<double> &seconds) {
    double most = 0;
    for (double s : seconds)
        most = std::max(most, s);
    return most;
}

// ---- The command line ----------------------------------------------------------------------

struct TBench {
    QString Folder;       // the program folder, trailing "/"
    QString Cli;          // slatehub-cli
    QString PasswordFile; // its first line is the password
    TBenchCart *Cart = nullptr;
    int Tablets = 0;

    QStringList CliArgs(const QStringList &args) const {
        return QStringList{QStringLiteral("--program-dir"), Folder,
                           QStringLiteral("--password-file"), PasswordFile,
                           QStringLiteral("--json")} +
               args;
    }
    QStringList Adb(const QString &serial, const QStringList &args) const {
        return QStringList{Cart->AdbPath(), QStringLiteral("-P"),
                           QString::number(Cart->ServerPort()), QStringLiteral("-s"), serial} +
               args;
    }
    // A little shell script per tablet: $0 adb, $1 its port, $2 the serial, then values.
    QStringList Script(const QString &serial, const QString &script,
                       const QStringList &values = {}) const {
        return QStringList{QStringLiteral("/bin/sh"),
                           QStringLiteral("-c"),
                           script,
                           Cart->AdbPath(),
                           QString::number(Cart->ServerPort()),
                           serial} +
               values;
    }
};

struct TOurs {
    double Seconds = -1;
    int Failed = 0; // tasks, screens or tablets without details
    QString Error;
};

TOurs RunCli(const TBench &bench, const QStringList &args) {
    TOurs ours;
    QProcess cli;
    const Clock::time_point start = Clock::now();
    cli.start(bench.Cli, bench.CliArgs(args));
    if (!cli.waitForFinished(30 * 60 * 1000)) {
        cli.kill();
        cli.waitForFinished(-1);
        ours.Error = QStringLiteral("slatehub-cli %1 did not end").arg(args.join(u' '));
        return ours;
    }
    ours.Seconds = SecondsSince(start);
    const QJsonObject json = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
    if (json.contains(QStringLiteral("devices"))) {
        for (const QJsonValue &device : json.value(QStringLiteral("devices")).toArray())
            ours.Failed += device[QStringLiteral("battery")].toString().isEmpty() ||
                           device[QStringLiteral("storage")].toString().isEmpty();
    } else {
        ours.Failed = json.value(QStringLiteral("failed")).toInt();
    }
    if (cli.exitCode() != 0 && ours.Failed == 0)
        ours.Error = QStringLiteral("slatehub-cli %1 exited %2: %3")
                         .arg(args.join(u' '))
                         .arg(cli.exitCode())
                         .arg(QString::fromUtf8(cli.readAllStandardError()).simplified());
    return ours;
}

// The command line on a terminal, whose progress line ("[79/80] finished") tells when every
// task but the hung tablet's had finished; then the operator's Ctrl-C. Seconds until then,
// -1 when it never came.
double CliOthersDone(const TBench &bench, const QStringList &args, int tasks) {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return -1;
    QProcess cli;
    cli.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    cli.setStandardOutputFile(QProcess::nullDevice());
    const Clock::time_point start = Clock::now();
    cli.start(bench.Cli, bench.CliArgs(args));
    ::close(slave);
    static const QRegularExpression progress(QStringLiteral("\\[(\\d+)/(\\d+)\\]"));
    QString seen;
    double done = -1;
    bool interrupted = false;
    const Clock::time_point deadline = start + 5min;
    // Waits up to 20 ms for the terminal, then takes all it holds, so each line is looked at
    // as it comes.
    const auto drain = [&] {
        pollfd fd{master, POLLIN, 0};
        for (int wait = 20; ::poll(&fd, 1, wait) > 0 && (fd.revents & POLLIN); wait = 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            seen += QString::fromUtf8(buffer, int(n));
            fd.revents = 0;
        }
    };
    while (cli.state() != QProcess::NotRunning && Clock::now() < deadline) {
        drain();
        if (!interrupted) {
            int finished = 0;
            for (const QRegularExpressionMatch &m : progress.globalMatch(seen))
                finished = std::max(finished, m.captured(1).toInt());
            if (finished >= tasks - 1) {
                done = SecondsSince(start);
                ::kill(pid_t(cli.processId()), SIGINT);
                interrupted = true;
            }
            seen = seen.right(200);
        }
        cli.waitForFinished(0);
    }
    if (cli.state() != QProcess::NotRunning)
        cli.kill();
    // Read on, so that its last lines never find the terminal full.
    while (cli.state() != QProcess::NotRunning) {
        drain();
        cli.waitForFinished(20);
    }
    ::close(master);
    return done;
}

// ---- The window ----------------------------------------------------------------------------

// utime + stime of a process and of its waited-for children, in clock ticks; -1 when it is
// gone.
qint64 CpuTicks(qint64 pid, qint64 *parent = nullptr) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // Fields after the command name in parentheses, which may hold blanks.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 15)
        return -1;
    if (parent)
        *parent = fields[1].toLongLong();
    // utime is field 14 of stat, the 12th after the name; then stime, cutime, cstime.
    qint64 sum = 0;
    for (int i = 11; i <= 14; ++i)
        sum += fields[i].toLongLong();
    return sum;
}

// A process with the children it has not waited for yet: what it ran so far, the children's
// share counted in full once they end.
qint64 CpuTicksWithChildren(qint64 pid) {
    qint64 sum = CpuTicks(pid);
    if (sum < 0)
        return -1;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        qint64 parent = 0;
        if (number && child != pid) {
            const qint64 ticks = CpuTicks(child, &parent);
            if (ticks >= 0 && parent == pid)
                sum += ticks;
        }
    }
    return sum;
}

// The process that holds the adb server's listening socket.
qint64 AdbServerPid(int port) {
    QSet<QString> sockets;
    for (const Adb::TListeningSocket &socket : Adb::ListenersOnPort(quint16(port)))
        sockets.insert(QStringLiteral("socket:[%1]").arg(socket.Inode));
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QString fds = QStringLiteral("/proc/%1/fd/").arg(pid);
        for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
            char target[64] = {};
            const QByteArray link = QFile::encodeName(fds + fd);
            const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
            if (n > 0 && sockets.contains(QString::fromLatin1(target, int(n))))
                return pid;
        }
    }
    return 0;
}

struct TWindowFigures {
    bool Ran = false;
    double Pictured = -1; // seconds from the login to a picture on every tile
    int Tiles = 0;        // tiles with a picture by then
    double Cpu = -1;      // cores: the window, its adb children and the adb server
    double UiBlock = -1;  // ms
    QString Error;
};

TWindowFigures MeasureWindow(const TBench &bench, const QString &name, int idleSeconds) {
    TWindowFigures figures;
    const TBenchCart &cart = *bench.Cart;
    const QString bin = QCoreApplication::applicationDirPath() + u'/';
    const QString folder = bench.Folder + name + u'/';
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
    QFile::copy(bench.Folder + QStringLiteral("data/data.db"),
                folder + QStringLiteral("data/data.db"));
    QFile::copy(bench.Folder + QStringLiteral("Config.ini"), folder + QStringLiteral("Config.ini"));

    const QString uiProbe = folder + QStringLiteral("ui-probe");
    const QString pictureProbe = folder + QStringLiteral("picture-probe");
    QProcessEnvironment env;
    env.insert(QStringLiteral("SLATEHUB_UI_PROBE"), uiProbe);
    env.insert(QStringLiteral("SLATEHUB_PICTURE_PROBE"), pictureProbe);
    env.insert(QStringLiteral("TMPDIR"), folder + QStringLiteral("tmp"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("xdg"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder + QStringLiteral("cache"));
    TBenchWindow slatehub;
    QProcess &window = slatehub.Process();
    if (!slatehub.Start(folder, env)) {
        figures.Error = QStringLiteral("slatehub did not start");
        return figures;
    }
    const auto stop = [&] { slatehub.Stop(); };
    if (!slatehub.LogIn(Password)) {
        figures.Error = QStringLiteral("could not type the password over VNC");
        stop();
        return figures;
    }
    const Clock::time_point loggedIn = Clock::now();
    const qint64 loggedInMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(loggedIn.time_since_epoch()).count();

    // Every tile pictured: the probe's lines "MS INDEX", MS on this same clock.
    const auto pictured = [&](qint64 *last) {
        QFile file(pictureProbe);
        QSet<int> indexes;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n')) {
                const QList<QByteArray> fields = line.split(' ');
                if (fields.size() == 2 && fields[0].toLongLong() >= loggedInMs &&
                    !indexes.contains(fields[1].toInt())) {
                    indexes.insert(fields[1].toInt());
                    *last = fields[0].toLongLong();
                }
            }
        return int(indexes.size());
    };
    qint64 last = 0;
    const Clock::time_point until = loggedIn + 5min;
    while (Clock::now() < until && window.state() == QProcess::Running &&
           (figures.Tiles = pictured(&last)) < cart.Count())
        window.waitForFinished(20);
    if (figures.Tiles < cart.Count()) {
        figures.Error =
            QStringLiteral("%1 of %2 tiles pictured").arg(figures.Tiles).arg(cart.Count());
        stop();
        return figures;
    }
    figures.Pictured = double(last - loggedInMs) / 1000.0;

    // Idle once every tablet was read too.
    bool ready = false;
    while (!ready && Clock::now() < until && window.state() == QProcess::Running) {
        ready = true;
        for (int k = 0; k < cart.Count() && ready; ++k)
            ready = cart.Control(QStringLiteral("log %1").arg(k))
                        .contains(QStringLiteral("dumpsys battery"));
        if (!ready)
            window.waitForFinished(1000);
    }
    if (!ready) {
        figures.Error = QStringLiteral("the window's first passes did not reach every tablet");
        stop();
        return figures;
    }
    window.waitForFinished(2000);
    const qint64 pid = window.processId();
    const qint64 server = AdbServerPid(cart.ServerPort());
    const auto ticks = [&] {
        const qint64 own = CpuTicksWithChildren(pid);
        const qint64 theirs = server > 0 ? CpuTicks(server) : 0;
        return own < 0 || theirs < 0 ? -1 : own + theirs;
    };
    const qint64 before = ticks();
    const Clock::time_point idleFrom = Clock::now();
    window.waitForFinished(idleSeconds * 1000);
    const qint64 after = ticks();
    figures.Cpu = double(after - before) / double(::sysconf(_SC_CLK_TCK)) / SecondsSince(idleFrom);
    if (server <= 0)
        figures.Error = QStringLiteral("no adb server found on port %1: its CPU is not counted")
                            .arg(cart.ServerPort());
    // The probe's lines "MS LATE" are on this clock too; it starts once the window is up.
    if (QFile::exists(uiProbe))
        figures.UiBlock = std::max(0.0, LongestBlock(uiProbe, loggedInMs));
    figures.Ran = before >= 0 && after >= 0;
    stop();
    return figures;
}

// ---- The figures ---------------------------------------------------------------------------

struct TRow {
    QString Key;  // of the RESULT line
    QString What; // of the table
    QList<double> Ours, Floor;
    double Target = 0; // the ratio to stay at or below; 0: none
    int Failed = 0;
    QString Note;
    double OursMedian() const { return Median(Ours); }
    double FloorMedian() const { return Median(Floor); }
    double Ratio() const { return FloorMedian() > 0 ? OursMedian() / FloorMedian() : 0; }
};

struct TSizes {
    qint64 ApkBytes = 20LL << 20;
    int SendFiles = 50;
    int HungDelayMs = 20000;
};

class TCartRun {
public:
    TCartRun(TBench &bench, const QString &tag, const QString &release, const TSizes &sizes,
             int repeats)
        : Release(release), bench(bench), tag(tag), sizes(sizes), repeats(repeats) {}
    const QString Release;
    QString Tag() const { return tag; }

    std::deque<TRow> Rows; // rows are held by reference while later ones are added
    TWindowFigures Window;
    QStringList Errors;

    void Run(const QString &release, int idleSeconds, const QString &smallApk) {
        const TBenchCart &cart = *bench.Cart;
        const QString scratch = cart.TempDir();
        const bool execOut = release.section(u'.', 0, 0).toInt() >= 5;

        // Screenshot. Each tablet draws its screen once and keeps it while it does not change:
        // a first capture of every tablet, not timed, so neither side pays the drawing.
        {
            TRow &row = NewRow(QStringLiteral("screenshot"), QStringLiteral("screenshot"), 1.5);
            const auto floor = [&] {
                QList<QStringList> commands;
                QStringList files;
                for (const QString &serial : cart.Serials()) {
                    const QString file = scratch + QStringLiteral("floor-%1.png").arg(serial);
                    if (execOut) {
                        commands.append(
                            bench.Adb(serial, {QStringLiteral("exec-out"),
                                               QStringLiteral("screencap"), QStringLiteral("-p")}));
                        files.append(file);
                    } else {
                        commands.append(bench.Script(
                            serial,
                            QStringLiteral("f=/sdcard/floor.png; \"$0\" -P \"$1\" -s \"$2\" shell "
                                           "screencap -p $f && \"$0\" -P \"$1\" -s \"$2\" pull $f "
                                           "\"$3\" && \"$0\" -P \"$1\" -s \"$2\" shell rm $f"),
                            {file}));
                    }
                }
                return Longest(AllAtOnce(commands, files));
            };
            floor();
            for (int r = 0; r < repeats; ++r)
                InTurn(
                    r,
                    [&] {
                        Ours(row, {QStringLiteral("screenshot"), QStringLiteral("--out"),
                                   scratch + QStringLiteral("shots")});
                    },
                    [&] { row.Floor.append(floor()); });
        }

        // Devices: the program's own combined call, once per tablet.
        {
            TRow &row = NewRow(QStringLiteral("devices"), QStringLiteral("devices (details)"), 1.5);
            const QString separator = QStringLiteral(";echo @@slatehub@@;");
            const QString combined = QStringLiteral("getprop ro.product.model") + separator +
                                     QStringLiteral("getprop ro.product.manufacturer") + separator +
                                     QStringLiteral("getprop ro.build.version.release") +
                                     separator + QStringLiteral("dumpsys battery") + separator +
                                     QStringLiteral("df;echo @@slatehub@@");
            for (int r = 0; r < repeats; ++r)
                InTurn(
                    r, [&] { Ours(row, {QStringLiteral("devices")}); },
                    [&] {
                        Floor(row, [&](const QString &serial) {
                            return bench.Adb(serial, {QStringLiteral("shell"), combined});
                        });
                    });
        }

        // Install at three thread counts; the floor once per repeat for all three.
        {
            const QString mib = QString::number(double(sizes.ApkBytes) / (1 << 20), 'f', 1);
            const QList<std::pair<int, double>> counts = {{10, 1.05}, {3, 1.2}, {100, 0}};
            QList<TRow *> rows;
            for (const auto &[count, target] : counts)
                rows.append(&NewRow(
                    QStringLiteral("install%1").arg(count),
                    QStringLiteral("install %1 MiB, %2 threads").arg(mib).arg(count), target));
            const QString apk = Library::LibraryApkPath(ProgramDir, QStringLiteral("big.apk"));
            for (int r = 0; r < repeats; ++r) {
                QList<double> floor;
                InTurn(
                    r,
                    [&] {
                        for (qsizetype i = 0; i < counts.size(); ++i) {
                            Library::StoreThreadCount(counts[i].first);
                            Ours(*rows[i], {QStringLiteral("install"), QStringLiteral("big.apk")});
                        }
                        Library::StoreThreadCount(10);
                    },
                    [&] {
                        const QList<double> each = AllAtOnce(Each([&](const QString &serial) {
                            return bench.Script(
                                serial,
                                QStringLiteral("t=/data/local/tmp/floor.apk; \"$0\" -P \"$1\" -s "
                                               "\"$2\" push \"$3\" $t && \"$0\" -P \"$1\" -s "
                                               "\"$2\" shell pm install -r $t; \"$0\" -P \"$1\" "
                                               "-s \"$2\" shell rm $t"),
                                {apk});
                        }));
                        for (TRow *row : rows)
                            row->Floor.append(Longest(each));
                    });
            }
            // What the bytes alone take: a root port's tablets share 35 MiB/s, then the last
            // one's package manager (1 s + 40 ms per MiB).
            const int perPort = std::min(16, cart.Count());
            const double bytes = double(sizes.ApkBytes) * perPort / double(35 << 20);
            const double pm = 1.0 + 0.040 * double(sizes.ApkBytes) / double(1 << 20);
            rows[0]->Note = QStringLiteral("bytes over a root port %1 s + last pm install %2 s")
                                .arg(bytes, 0, 'f', 2)
                                .arg(pm, 0, 'f', 2);
        }

        // Send.
        {
            TRow &row = NewRow(QStringLiteral("send"),
                               QStringLiteral("send %1 x 1 MiB").arg(sizes.SendFiles), 0);
            const QString folder = Library::LibraryFilePath(ProgramDir, QStringLiteral("bench50"));
            for (int r = 0; r < repeats; ++r)
                InTurn(
                    r,
                    [&] {
                        Ours(row, {QStringLiteral("send"), QStringLiteral("bench50")});
                    },
                    [&] {
                        Floor(row, [&](const QString &serial) {
                            return bench.Script(
                                serial,
                                QStringLiteral("\"$0\" -P \"$1\" -s \"$2\" shell mkdir -p "
                                               "/sdcard/floor && \"$0\" -P \"$1\" -s \"$2\" "
                                               "push \"$3\" /sdcard/floor/"),
                                {folder});
                        });
                    });
        }

        // Uninstall, each run with the package put back first.
        // Not on a hung tablet, whose package manager would not answer.
        const auto putBack = [&](int hung = -1) {
            AllAtOnce(Each([&](const QString &serial) {
                          return bench.Adb(
                              serial, {QStringLiteral("install"), QStringLiteral("-r"), smallApk});
                      }),
                      {}, hung);
        };
        const auto uninstallFloor = [&](const QString &serial) {
            return bench.Adb(serial, {QStringLiteral("uninstall"), BigPackage});
        };
        {
            TRow &row = NewRow(QStringLiteral("uninstall"), QStringLiteral("uninstall"), 3);
            for (int r = 0; r < repeats; ++r)
                InTurn(
                    r,
                    [&] {
                        putBack();
                        Ours(row, {QStringLiteral("uninstall"), BigPackage});
                    },
                    [&] {
                        putBack();
                        Floor(row, uninstallFloor);
                    });
        }

        // Recycle: the program's own rm of everything in the sync folder.
        const auto recycleFloor = [&](const QString &serial) {
            const QString in = QStringLiteral("'/sdcard/%1/'").arg(SyncName);
            return bench.Adb(serial, {QStringLiteral("shell"), QStringLiteral("rm"), in + u'*',
                                      in + QStringLiteral(".[!.]*"), in + QStringLiteral("..?*"),
                                      QStringLiteral("-rf")});
        };
        {
            TRow &row = NewRow(QStringLiteral("recycle"), QStringLiteral("recycle"), 3);
            // The sent files go first, not timed: the host's deletion of gigabytes would fall
            // on whichever side came first.
            AllAtOnce(Each(recycleFloor));
            for (int r = 0; r < repeats; ++r)
                InTurn(
                    r,
                    [&] {
                        Ours(row, {QStringLiteral("recycle"), QStringLiteral("--yes")});
                    },
                    [&] { Floor(row, recycleFloor); });
        }

        // One tablet hung: its package manager, or its shell.
        {
            TRow &row = NewRow(QStringLiteral("hung_uninstall"),
                               QStringLiteral("uninstall, one hung: others"), 3);
            putBack();
            cart.Control(QStringLiteral("hang-install 0 on"));
            Hung(row, {QStringLiteral("uninstall"), BigPackage}, uninstallFloor,
                 [&] { putBack(0); });
            cart.Control(QStringLiteral("hang-install 0 off"));
        }
        const QString delay = QStringLiteral("delay 0 %1").arg(sizes.HungDelayMs);
        {
            TRow &row = NewRow(QStringLiteral("hung_recycle"),
                               QStringLiteral("recycle, one hung: others"), 3);
            cart.Control(delay);
            Hung(row, {QStringLiteral("recycle"), QStringLiteral("--yes")}, recycleFloor);
            cart.Control(QStringLiteral("delay 0 0"));
        }

        // The window, while every tablet is on.
        Db.Close();
        Window = MeasureWindow(bench, QStringLiteral("window-") + tag, idleSeconds);
        Library::OpenDatabase();
        if (!Window.Error.isEmpty())
            Errors.append(QStringLiteral("window: ") + Window.Error);

        // Shut down last: every tablet is switched on again after each run.
        const auto shutdownFloor = [&](const QString &serial) {
            return bench.Adb(
                serial, {QStringLiteral("shell"), QStringLiteral("reboot"), QStringLiteral("-p")});
        };
        {
            TRow &row = NewRow(QStringLiteral("shutdown"), QStringLiteral("shut down"), 3);
            for (int r = 0; r < repeats; ++r)
                InTurn(
                    r,
                    [&] {
                        const QMap<QString, QString> ids = TransportIds();
                        Ours(row, {QStringLiteral("shutdown"), QStringLiteral("--yes")});
                        PowerOn(ids);
                    },
                    [&] {
                        const QMap<QString, QString> ids = TransportIds();
                        Floor(row, shutdownFloor);
                        PowerOn(ids);
                    });
        }
        {
            TRow &row = NewRow(QStringLiteral("hung_shutdown"),
                               QStringLiteral("shut down, one hung: others"), 3);
            cart.Control(delay);
            QMap<QString, QString> ids = TransportIds();
            Hung(row, {QStringLiteral("shutdown"), QStringLiteral("--yes")}, shutdownFloor, [&] {
                PowerOn(ids);
                ids = TransportIds();
            });
            cart.Control(QStringLiteral("delay 0 0"));
        }
    }

private:
    TRow &NewRow(const QString &key, const QString &what, double target) {
        TRow row;
        row.Key = tag + u'_' + key;
        row.What = what;
        row.Target = target;
        Rows.push_back(row);
        return Rows.back();
    }

    // Ours and the floor in turn, the other first every second repeat.
    static void InTurn(int repeat, const std::function<void()> &ours,
                       const std::function<void()> &floor) {
        if (repeat % 2 == 0) {
            ours();
            floor();
        } else {
            floor();
            ours();
        }
    }

    void Ours(TRow &row, const QStringList &args) {
        const TOurs ours = RunCli(bench, args);
        if (!ours.Error.isEmpty())
            Errors.append(row.Key + QStringLiteral(": ") + ours.Error);
        row.Ours.append(ours.Seconds);
        row.Failed = std::max(row.Failed, ours.Failed);
    }

    QList<QStringList> Each(const std::function<QStringList(const QString &)> &command) const {
        QList<QStringList> commands;
        for (const QString &serial : bench.Cart->Serials())
            commands.append(command(serial));
        return commands;
    }

    void Floor(TRow &row, const std::function<QStringList(const QString &)> &command) {
        row.Floor.append(Longest(AllAtOnce(Each(command))));
    }

    // Tablet 0 hangs: when the others were done, ours (then stopped) and the floor's.
    void Hung(TRow &row, const QStringList &args,
              const std::function<QStringList(const QString &)> &floor,
              const std::function<void()> &after = {}) {
        const double ours = CliOthersDone(bench, args, bench.Cart->Count());
        if (ours < 0)
            Errors.append(row.Key + QStringLiteral(": the others never finished"));
        row.Ours.append(ours);
        if (after)
            after();
        row.Floor.append(Longest(AllAtOnce(Each(floor), {}, 0)));
        if (after)
            after();
    }

    // adb's transport id of every tablet it lists as "device".
    QMap<QString, QString> TransportIds() const {
        QMap<QString, QString> ids;
        for (const QString &line :
             bench.Cart->Adb({QStringLiteral("devices"), QStringLiteral("-l")}).split(u'\n')) {
            const QStringList words = line.simplified().split(u' ');
            if (words.size() < 3 || words[1] != QLatin1String("device"))
                continue;
            for (const QString &word : words)
                if (word.startsWith(QLatin1String("transport_id:")))
                    ids.insert(words[0], word.mid(13));
        }
        return ids;
    }

    // Switches on the tablets a shutdown switched off, and waits until adb lists each again
    // (a new transport id: the old one may still be listed for a moment).
    void PowerOn(const QMap<QString, QString> &before) {
        const TBenchCart &cart = *bench.Cart;
        QSet<QString> off;
        for (const QString &line : cart.Control(QStringLiteral("list")).split(u'\n'))
            if (line.contains(QLatin1String(" powered=0")))
                off.insert(line.section(u' ', 1, 1));
        for (int k = 0; k < cart.Count(); ++k)
            cart.Control(QStringLiteral("power-on %1").arg(k));
        const bool back = SimWaitUntil(
            [&] {
                const QMap<QString, QString> now = TransportIds();
                for (const QString &serial : cart.Serials())
                    if (!now.contains(serial) ||
                        (off.contains(serial) && now.value(serial) == before.value(serial)))
                        return false;
                return true;
            },
            3min);
        if (!back)
            Errors.append(tag + QStringLiteral(": the tablets did not come back after a shutdown"));
    }

    TBench &bench;
    const QString tag;
    const TSizes sizes;
    const int repeats;
};

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    AddBenchCartOptions(&parser, 80, QStringLiteral("real"));
    parser.addOption({QStringLiteral("repeats"), QStringLiteral("Repeats of each figure."),
                      QStringLiteral("N"), QStringLiteral("3")});
    parser.addOption({QStringLiteral("idle"), QStringLiteral("Seconds of the window's idle CPU."),
                      QStringLiteral("S"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("releases"),
                      QStringLiteral("Android releases of the carts, one cart each."),
                      QStringLiteral("LIST"), QStringLiteral("4.4.4,7.1.2")});
    parser.addOption(
        {QStringLiteral("quick"),
         QStringLiteral("16 tablets, small files, no repeats, 5 s idle: does it run?")});
    parser.process(app);
    TBenchCartOptions options = BenchCartOptions(parser);
    int repeats = std::max(1, parser.value(QStringLiteral("repeats")).toInt());
    int idle = std::max(1, parser.value(QStringLiteral("idle")).toInt());
    TSizes sizes;
    if (parser.isSet(QStringLiteral("quick"))) {
        if (!parser.isSet(QStringLiteral("tablets")))
            options.Tablets = 16;
        repeats = 1;
        idle = 5;
        sizes.ApkBytes = 2LL << 20;
        sizes.SendFiles = 5;
        sizes.HungDelayMs = 10000;
    }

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
        !SetConfigValue(ConfigTypePassword, StrToMD5(Password)) || !Library::StoreThreadCount(10)) {
        std::fprintf(stderr, "program folder: %s\n", qPrintable(start.Error));
        return 1;
    }
    TBench bench;
    bench.Folder = folder;
    bench.Cli = app.applicationDirPath() + QStringLiteral("/slatehub-cli");
    bench.PasswordFile = folder + QStringLiteral("password");
    {
        QFile file(bench.PasswordFile);
        file.open(QIODevice::WriteOnly);
        file.write(Password.toUtf8() + '\n');
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    const QString apk = BuildBigApk(folder + QStringLiteral("build"), sizes.ApkBytes);
    const QString smallApk = BuildBigApk(folder + QStringLiteral("small"), 16 * 1024);
    if (apk.isEmpty() || smallApk.isEmpty())
        return 1;
    sizes.ApkBytes = QFileInfo(apk).size();
    QFile::copy(apk, Library::LibraryApkPath(ProgramDir, QStringLiteral("big.apk")));
    const QString sendFolder = Library::LibraryFilePath(ProgramDir, QStringLiteral("bench50"));
    QDir().mkpath(sendFolder);
    for (int i = 0; i < sizes.SendFiles; ++i) {
        QFile file(sendFolder + QStringLiteral("/file%1.bin").arg(i, 2, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(1 << 20, char('a' + i % 26)));
    }

    std::printf("%d tablets, %d root ports, APK %.2f MiB, %d repeat(s), idle %d s\n",
                options.Tablets, (options.Tablets + 15) / 16, double(sizes.ApkBytes) / (1 << 20),
                repeats, idle);
    std::fflush(stdout);

    std::vector<std::unique_ptr<TCartRun>> runs;
    QStringList notes;
    QStringList releases;
    for (const QString &release : parser.value(QStringLiteral("releases")).split(u','))
        if (!release.trimmed().isEmpty())
            releases.append(release.trimmed());
    for (const QString &release : std::as_const(releases)) {
        // "a44" for 4.4.4, "a7" for 7.1.2: the major release, with the minor below 5.
        const int major = release.section(u'.', 0, 0).toInt();
        const QString tag = QStringLiteral("a%1").arg(
            major < 5 ? release.section(u'.', 0, 1).remove(u'.') : QString::number(major));
        TBenchCart cart;
        TBenchCartOptions cartOptions = options;
        cartOptions.Release = release;
        if (!cart.Start(cartOptions)) {
            std::fprintf(stderr, "simulator: %s\n", qPrintable(cart.ErrorText()));
            return 1;
        }
        bench.Cart = &cart;
        std::printf("Android %s: %s; adb server port %d\n", qPrintable(release),
                    qPrintable(cart.TimingNote()), cart.ServerPort());
        std::fflush(stdout);
        runs.push_back(std::make_unique<TCartRun>(bench, tag, release, sizes, repeats));
        runs.back()->Run(cartOptions.Release, idle, smallApk);
        bench.Cart = nullptr;
    }
    Db.Close();

    std::printf("\n%-38s %10s %10s %7s   %s\n", "figure", "ours", "floor", "ratio", "target");
    QStringList result{QStringLiteral("tablets=%1").arg(options.Tablets)};
    int met = 0;
    int targets = 0;
    const auto judge = [&](bool ok) {
        ++targets;
        met += ok;
        return ok ? "ok" : "MISSED";
    };
    for (size_t c = 0; c < runs.size(); ++c) {
        const TCartRun &run = *runs[c];
        const QString &release = run.Release;
        for (const TRow &row : run.Rows) {
            const double ours = row.OursMedian(), floor = row.FloorMedian();
            const double ratio = row.Ratio();
            QString target = QStringLiteral("-");
            if (row.Target > 0)
                target = QStringLiteral("<= %1 x  %2")
                             .arg(row.Target)
                             .arg(QLatin1String(judge(ours >= 0 && ratio <= row.Target)));
            std::printf("%-38s %8.2f s %8.2f s %7.2f   %s\n",
                        qPrintable(QStringLiteral("Android %1: %2").arg(release, row.What)), ours,
                        floor, ratio, qPrintable(target));
            if (!row.Note.isEmpty())
                std::printf("%-38s %s\n", "", qPrintable(row.Note));
            if (row.Failed)
                notes.append(QStringLiteral("%1: %2 failed").arg(row.Key).arg(row.Failed));
            result << QStringLiteral("%1_s=%2").arg(row.Key).arg(ours, 0, 'f', 3)
                   << QStringLiteral("%1_floor_s=%2").arg(row.Key).arg(floor, 0, 'f', 3)
                   << QStringLiteral("%1_ratio=%2").arg(row.Key).arg(ratio, 0, 'f', 2);
        }
        const TWindowFigures &w = run.Window;
        const QString tag = run.Tag();
        const TRow *shot = nullptr;
        for (const TRow &row : run.Rows)
            if (row.Key.endsWith(QLatin1String("_screenshot")))
                shot = &row;
        if (w.Pictured >= 0 && shot) {
            const double ratio = w.Pictured / shot->FloorMedian();
            std::printf("%-38s %8.2f s %8.2f s %7.2f   <= 2 x  %s\n",
                        qPrintable(QStringLiteral("Android %1: window, login to %2 pictured")
                                       .arg(release)
                                       .arg(w.Tiles)),
                        w.Pictured, shot->FloorMedian(), ratio, judge(ratio <= 2));
            result << QStringLiteral("%1_login_pictured_s=%2").arg(tag).arg(w.Pictured, 0, 'f', 3)
                   << QStringLiteral("%1_login_pictured_ratio=%2").arg(tag).arg(ratio, 0, 'f', 2);
        }
        if (w.Ran) {
            std::printf(
                "%-38s %8.3f core over %d s             <= 0.1  %s\n",
                qPrintable(QStringLiteral("Android %1: window idle (with adb)").arg(release)),
                w.Cpu, idle, judge(w.Cpu <= 0.1));
            std::printf(
                "%-38s %8.0f ms                         <= 50   %s\n",
                qPrintable(QStringLiteral("Android %1: UI thread's longest block").arg(release)),
                w.UiBlock, judge(w.UiBlock <= 50));
            result << QStringLiteral("%1_idle_cpu=%2").arg(tag).arg(w.Cpu, 0, 'f', 3)
                   << QStringLiteral("%1_ui_block_ms=%2").arg(tag).arg(w.UiBlock, 0, 'f', 0);
        }
        notes += run.Errors;
    }
    // Every run, for a figure that looks odd.
    std::printf("\nruns (ours | floor, s):\n");
    for (const auto &run : runs)
        for (const TRow &row : run->Rows) {
            QStringList ours, floor;
            for (double s : row.Ours)
                ours.append(QString::number(s, 'f', 2));
            for (double s : row.Floor)
                floor.append(QString::number(s, 'f', 2));
            std::printf("  %-22s %s | %s\n", qPrintable(row.Key), qPrintable(ours.join(u' ')),
                        qPrintable(floor.join(u' ')));
        }
    for (const QString &note : std::as_const(notes))
        std::printf("note: %s\n", qPrintable(note));
    result << QStringLiteral("targets_met=%1/%2").arg(met).arg(targets);
    std::printf("RESULT %s\n", qPrintable(result.join(u' ')));
    return 0;
}

#include "device/Adb.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/AdbServer.h"
#include "device/DeviceParse.h"
#include "device/Inventory.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <limits>
#include <semaphore>
#include <thread>

#include <unistd.h>

namespace {

// adb runs the package manager through a helper that, when it cannot reach the tablet, prints
// this and waits for the tablet without end: after "error: device 'X' not found" for
// uninstall, and for install when the cable goes between its push and "pm install".
const QString WaitingForDevice = QStringLiteral("- waiting for device -");

std::counting_semaphore<> &AdbRunSlots() {
    static std::counting_semaphore<> runSlots(Adb::MaxRunsAtOnce);
    return runSlots;
}

// A slot of AdbRunSlots for the life of the object, unless a stop came first.
class TRunSlot {
public:
    explicit TRunSlot(const std::stop_token &stop) {
        while (!stop.stop_requested())
            if (AdbRunSlots().try_acquire_for(std::chrono::milliseconds(100))) {
                held = true;
                return;
            }
    }
    ~TRunSlot() {
        if (held)
            AdbRunSlots().release();
    }
    TRunSlot(const TRunSlot &) = delete;
    TRunSlot &operator=(const TRunSlot &) = delete;
    bool Held() const { return held; }

private:
    bool held = false;
};

TAdbAnswer Run(const TAdbServer &server, const QStringList &args, int timeoutMs,
               std::stop_token stop, const QString &stopText = QString(), bool rawOutput = false,
               qint64 maxBytes = DefaultMaxOutputBytes) {
    TAdbAnswer answer;
    answer.TimeoutMs = timeoutMs;
    const TRunSlot slot(stop);
    if (!slot.Held()) {
        answer.Stopped = true;
        return answer;
    }
    QStringList argv{Adb::ProgramPath()};
    if (server.Remote())
        argv += {QStringLiteral("-H"), server.Host};
    argv += {QStringLiteral("-P"), server.PortOrDefault()};
    argv += args;
    const TRunResult run =
        RunTool(argv, {timeoutMs, stopText, std::move(stop), rawOutput, maxBytes});
    answer.Output = StripDaemonLines(run.Output);
    answer.Bytes = run.Bytes;
    answer.TimedOut = run.TimedOut;
    answer.Stopped = run.Stopped;
    answer.WaitedForDevice = run.SawStopText;
    answer.TooLarge = run.TooLarge;
    // What was read before the cut is no answer, and must not parse as one.
    if (run.TooLarge) {
        answer.Output = TTavLanguage::Current()->SYSTEM_TASK_REASON_TOO_LARGE();
        answer.Bytes.clear();
    }
    return answer;
}

TAdbAnswer OnTablet(const TTabletAddress &tablet, const QStringList &args, int timeoutMs,
                    std::stop_token stop, const QString &stopText = QString(),
                    bool rawOutput = false, qint64 maxBytes = DefaultMaxOutputBytes) {
    const QStringList target = tablet.TransportId.isEmpty()
                                   ? QStringList{QStringLiteral("-s"), tablet.Serial}
                                   : QStringList{QStringLiteral("-t"), tablet.TransportId};
    return Run(tablet.Server, target + args, timeoutMs, std::move(stop), stopText, rawOutput,
               maxBytes);
}

TAdbAnswer Shell(const TTabletAddress &tablet, const QStringList &words, int timeoutMs,
                 std::stop_token stop) {
    return OnTablet(tablet, QStringList{QStringLiteral("shell")} + words, timeoutMs,
                    std::move(stop));
}

} // namespace

namespace {

int Scaled(int baseMs, qint64 bytes, qint64 bytesPerSecond) {
    const qint64 ms =
        baseMs + (bytesPerSecond > 0 ? std::max<qint64>(bytes, 0) * 1000 / bytesPerSecond : 0);
    return int(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

// What a push moves: the file, or every file below the folder.
qint64 SizeOf(const QString &hostPath) {
    const QFileInfo info(hostPath);
    if (!info.isDir())
        return info.size();
    qint64 total = 0;
    QDirIterator files(hostPath, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        total += files.fileInfo().size();
    }
    return total;
}

} // namespace

int TAdbLimits::PushTimeoutMs(qint64 bytes) const {
    return Scaled(PushBaseMs, bytes, PushBytesPerSecond);
}

int TAdbLimits::InstallTimeoutMs(qint64 bytes) const {
    return Scaled(InstallBaseMs, bytes, InstallBytesPerSecond);
}

QString TAdbServer::PortOrDefault() const {
    if (!Port.isEmpty())
        return Port;
    const QString port = qEnvironmentVariable("ANDROID_ADB_SERVER_PORT");
    return port.isEmpty() ? QStringLiteral("5037") : port;
}

namespace Adb {

QString ProgramPath() {
    return ToolPath(QStringLiteral("adb"));
}

bool UsableArgument(const QString &value) {
    return !value.isEmpty() && !value.contains(QLatin1Char('"'));
}

bool Addressable(const TTabletAddress &tablet) {
    if (!tablet.TransportId.isEmpty()) {
        bool number = false;
        tablet.TransportId.toULongLong(&number);
        return number;
    }
    return UsableArgument(tablet.Serial);
}

TAdbAnswer ListDevices(const TAdbServer &server, std::stop_token stop) {
    return Run(server, {QStringLiteral("devices"), QStringLiteral("-l")}, ListingTimeoutMs,
               std::move(stop));
}

TAdbAnswer DumpsysBattery(const TTabletAddress &tablet, std::stop_token stop) {
    return Shell(tablet, {QStringLiteral("dumpsys"), QStringLiteral("battery")}, QueryTimeoutMs,
                 std::move(stop));
}

TAdbAnswer ReadDetails(const TTabletAddress &tablet, std::stop_token stop) {
    // One shell word, as the tablet's shell reads it; each answer ends with a separator line.
    const QString separator = QStringLiteral(";echo ") + DetailSeparator + u';';
    const QString command = QStringLiteral("getprop ro.product.model") + separator +
                            QStringLiteral("getprop ro.product.manufacturer") + separator +
                            QStringLiteral("getprop ro.build.version.release") + separator +
                            QStringLiteral("dumpsys battery") + separator + QStringLiteral("df") +
                            QStringLiteral(";echo ") + DetailSeparator;
    return Shell(tablet, {command}, QueryTimeoutMs, std::move(stop));
}

TAdbAnswer ReadProperties(const TTabletAddress &tablet, std::stop_token stop) {
    return Shell(tablet, {QStringLiteral("getprop")}, QueryTimeoutMs, std::move(stop));
}

TAdbAnswer ListThirdPartyPackages(const TTabletAddress &tablet, std::stop_token stop) {
    return Shell(tablet,
                 {QStringLiteral("pm"), QStringLiteral("list"), QStringLiteral("packages"),
                  QStringLiteral("-3")},
                 QueryTimeoutMs, std::move(stop));
}

TAdbAnswer ReadInventory(const TTabletAddress &tablet, const QString &syncFolder,
                         std::stop_token stop) {
    // One shell word, as the tablet's shell reads it.
    const QString separator = QStringLiteral(";echo ") + InventorySeparator;
    const QString command = QStringLiteral("getprop ro.build.version.sdk") + separator +
                            QStringLiteral(";pm list packages -3") + separator +
                            QStringLiteral(";pm list packages -3 --show-versioncode") + separator +
                            QStringLiteral(";ls -lRa ") + ShellQuote(syncFolder) + separator;
    return Shell(tablet, {command}, QueryTimeoutMs, std::move(stop));
}

TAdbAnswer DumpsysPackages(const TTabletAddress &tablet, const QStringList &packages,
                           std::stop_token stop) {
    QStringList commands;
    for (const QString &package : packages)
        commands.append(QStringLiteral("dumpsys package ") + ShellQuote(package) +
                        QStringLiteral(";echo ") + InventorySeparator);
    return Shell(tablet, {commands.join(u';')}, QueryTimeoutMs, std::move(stop));
}

TAdbAnswer Uninstall(const TTabletAddress &tablet, const QString &package, std::stop_token stop) {
    return OnTablet(tablet, {QStringLiteral("uninstall"), package}, UninstallTimeoutMs,
                    std::move(stop), WaitingForDevice);
}

TAdbAnswer MakeDir(const TTabletAddress &tablet, const QString &devicePath, std::stop_token stop) {
    return Shell(tablet, {QStringLiteral("mkdir"), ShellQuote(devicePath)}, QueryTimeoutMs,
                 std::move(stop));
}

TAdbAnswer EmptyFolder(const TTabletAddress &tablet, const QString &folder, std::stop_token stop) {
    // "*" never matches a leading dot; ".[!.]*" and "..?*" take the dot entries without ever
    // naming "." or "..". A pattern that matches nothing stays as written, which -f ignores.
    const QString inside = ShellQuote(folder + u'/');
    return Shell(tablet,
                 {QStringLiteral("rm"), inside + u'*', inside + QStringLiteral(".[!.]*"),
                  inside + QStringLiteral("..?*"), QStringLiteral("-rf")},
                 QueryTimeoutMs, std::move(stop));
}

TAdbAnswer Push(const TTabletAddress &tablet, const QString &hostPath, const QString &devicePath,
                std::stop_token stop) {
    return OnTablet(tablet, {QStringLiteral("push"), hostPath, devicePath},
                    tablet.Server.Limits.PushTimeoutMs(SizeOf(hostPath)), std::move(stop));
}

TAdbAnswer PressPowerKey(const TTabletAddress &tablet, std::stop_token stop) {
    return Shell(
        tablet,
        {QStringLiteral("input"), QStringLiteral("keyevent"), QStringLiteral("KEYCODE_POWER")},
        QueryTimeoutMs, std::move(stop));
}

TAdbAnswer PowerOff(const TTabletAddress &tablet, std::stop_token stop) {
    return Shell(tablet, {QStringLiteral("reboot"), QStringLiteral("-p")}, QueryTimeoutMs,
                 std::move(stop));
}

void StopOwnServer(const TAdbServer &server) {
    const QString port = server.PortOrDefault();
    const quint16 number = quint16(port.toUInt());
    const uid_t self = geteuid();
    const auto ours = [&] {
        const QList<TListeningSocket> listeners = ListenersOnPort(number);
        return !listeners.isEmpty() &&
               std::all_of(listeners.begin(), listeners.end(),
                           [&](const TListeningSocket &socket) { return socket.Uid == self; });
    };
    // A server of another account is not ours to stop, and no server is nothing to do. A
    // remote cart's port is our own ssh: kill-server would end the cart PC's server.
    if (server.Remote() || number == 0 || !ours())
        return;
    Run(server, {QStringLiteral("kill-server")}, QueryTimeoutMs, {});
    const QDeadlineTimer deadline(ServerStopTimeoutMs);
    while (!ListenersOnPort(number).isEmpty() && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A wedged server does not answer kill-server.
    if (!ListenersOnPort(number).isEmpty())
        StopServerOnPort(ProgramPath(), port);
}

// ---- Install in steps, and folder pushes ----------------------------------------------------

TAdbAnswer InstallPushedApk(const TTabletAddress &tablet, const QString &devicePath,
                            qint64 apkBytes, std::stop_token stop, bool grant) {
    QStringList words{QStringLiteral("pm"), ShellQuote(QStringLiteral("install")),
                      ShellQuote(QStringLiteral("-r"))};
    if (grant)
        words.append(ShellQuote(QStringLiteral("-g")));
    words.append(ShellQuote(devicePath));
    return Shell(tablet, words, tablet.Server.Limits.InstallTimeoutMs(apkBytes), std::move(stop));
}

TAdbAnswer RemoveDeviceFile(const TTabletAddress &tablet, const QString &devicePath,
                            std::stop_token stop) {
    return Shell(tablet,
                 {QStringLiteral("rm"), ShellQuote(devicePath), QStringLiteral("</dev/null")},
                 CleanupTimeoutMs, std::move(stop));
}

// ---- Split APK sets --------------------------------------------------------------------------

TAdbAnswer ReadSplitTraits(const TTabletAddress &tablet, std::stop_token stop) {
    // One shell word, as the tablet's shell reads it; each answer ends with a separator line.
    QString command;
    for (const char *part :
         {"getprop ro.build.version.release", "getprop ro.build.version.sdk",
          "getprop ro.product.cpu.abilist", "getprop ro.product.cpu.abi",
          "getprop ro.product.cpu.abi2", "wm density", "getprop ro.sf.lcd_density",
          "getprop persist.sys.locale", "getprop ro.product.locale", "getprop persist.sys.language",
          "getprop persist.sys.country"})
        command += QLatin1String(part) + QStringLiteral(";echo ") + DetailSeparator + u';';
    command.chop(1);
    return Shell(tablet, {command}, QueryTimeoutMs, std::move(stop));
}

TAdbAnswer PackageSession(const TTabletAddress &tablet, const QStringList &words, qint64 bytes,
                          std::stop_token stop) {
    QStringList quoted{QStringLiteral("pm")};
    for (const QString &word : words)
        quoted.append(ShellQuote(word));
    return Shell(tablet, quoted,
                 bytes > 0 ? tablet.Server.Limits.InstallTimeoutMs(bytes) : QueryTimeoutMs,
                 std::move(stop));
}

TAdbAnswer AbandonSession(const TTabletAddress &tablet, const QString &session) {
    return Shell(tablet,
                 {QStringLiteral("pm"), QStringLiteral("install-abandon"), ShellQuote(session)},
                 CleanupTimeoutMs, {});
}

TAdbAnswer PackagePaths(const TTabletAddress &tablet, const QString &package,
                        std::stop_token stop) {
    return Shell(tablet, {QStringLiteral("pm"), QStringLiteral("path"), ShellQuote(package)},
                 QueryTimeoutMs, std::move(stop));
}

} // namespace Adb

#include "device/Adb.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "device/AdbServer.h"
#include "device/DeviceParse.h"

namespace {

// adb runs the package manager through a helper that, when it cannot reach the tablet, prints
// this and waits for the tablet without end: after "error: device 'X' not found" for
// uninstall, and for install when the cable goes between its push and "pm install".
const QString WaitingForDevice = QStringLiteral("- waiting for device -");

TAdbAnswer Run(const QStringList &args, int timeoutMs, std::stop_token stop,
               const QString &stopText = QString(), bool rawOutput = false) {
    QStringList argv{Adb::ProgramPath()};
    argv += args;
    const TRunResult run = RunTool(argv, {timeoutMs, stopText, std::move(stop), rawOutput});
    TAdbAnswer answer;
    answer.Output = StripDaemonLines(run.Output);
    answer.Bytes = run.Bytes;
    answer.TimedOut = run.TimedOut;
    answer.Stopped = run.Stopped;
    answer.WaitedForDevice = run.SawStopText;
    return answer;
}

TAdbAnswer OnTablet(const QString &serial, const QStringList &args, int timeoutMs,
                    std::stop_token stop, const QString &stopText = QString(),
                    bool rawOutput = false) {
    return Run(QStringList{QStringLiteral("-s"), serial} + args, timeoutMs, std::move(stop),
               stopText, rawOutput);
}

TAdbAnswer Shell(const QString &serial, const QStringList &words, int timeoutMs,
                 std::stop_token stop) {
    return OnTablet(serial, QStringList{QStringLiteral("shell")} + words, timeoutMs,
                    std::move(stop));
}

} // namespace

namespace Adb {

QString ProgramPath() {
    return ToolPath(QStringLiteral("adb"));
}

QString ServerPort() {
    const QString port = qEnvironmentVariable("ANDROID_ADB_SERVER_PORT");
    return port.isEmpty() ? QStringLiteral("5037") : port;
}

bool UsableArgument(const QString &value) {
    return !value.isEmpty() && !value.contains(QLatin1Char('"'));
}

TAdbAnswer ListDevices(std::stop_token stop) {
    return Run({QStringLiteral("devices")}, ListingTimeoutMs, std::move(stop));
}

TAdbAnswer GetProp(const QString &serial, const QString &property, std::stop_token stop) {
    return Shell(serial, {QStringLiteral("getprop"), property}, QueryTimeoutMs, std::move(stop));
}

TAdbAnswer DumpsysBattery(const QString &serial, std::stop_token stop) {
    return Shell(serial, {QStringLiteral("dumpsys"), QStringLiteral("battery")}, QueryTimeoutMs,
                 std::move(stop));
}

TAdbAnswer DiskFree(const QString &serial, std::stop_token stop) {
    return Shell(serial, {QStringLiteral("df")}, QueryTimeoutMs, std::move(stop));
}

TAdbAnswer ReadDetails(const QString &serial, std::stop_token stop) {
    // One shell word, as the tablet's shell reads it; each answer ends with a separator line.
    const QString separator = QStringLiteral(";echo ") + DetailSeparator + u';';
    const QString command = QStringLiteral("getprop ro.product.model") + separator +
                            QStringLiteral("getprop ro.product.manufacturer") + separator +
                            QStringLiteral("getprop ro.build.version.release") + separator +
                            QStringLiteral("dumpsys battery") + separator + QStringLiteral("df") +
                            QStringLiteral(";echo ") + DetailSeparator;
    return Shell(serial, {command}, QueryTimeoutMs, std::move(stop));
}

TAdbAnswer ListThirdPartyPackages(const QString &serial, std::stop_token stop) {
    return Shell(serial,
                 {QStringLiteral("pm"), QStringLiteral("list"), QStringLiteral("packages"),
                  QStringLiteral("-3")},
                 QueryTimeoutMs, std::move(stop));
}

TAdbAnswer Install(const QString &serial, const QString &apkPath, std::stop_token stop) {
    return OnTablet(serial, {QStringLiteral("install"), QStringLiteral("-r"), apkPath}, -1,
                    std::move(stop), WaitingForDevice);
}

TAdbAnswer Uninstall(const QString &serial, const QString &package, std::stop_token stop) {
    return OnTablet(serial, {QStringLiteral("uninstall"), package}, UninstallTimeoutMs,
                    std::move(stop), WaitingForDevice);
}

TAdbAnswer MakeDir(const QString &serial, const QString &devicePath, std::stop_token stop) {
    return Shell(serial, {QStringLiteral("mkdir"), ShellQuote(devicePath)}, QueryTimeoutMs,
                 std::move(stop));
}

TAdbAnswer EmptyFolder(const QString &serial, const QString &folder, std::stop_token stop) {
    // "*" never matches a leading dot; ".[!.]*" and "..?*" take the dot entries without ever
    // naming "." or "..". A pattern that matches nothing stays as written, which -f ignores.
    const QString inside = ShellQuote(folder + u'/');
    return Shell(serial,
                 {QStringLiteral("rm"), inside + u'*', inside + QStringLiteral(".[!.]*"),
                  inside + QStringLiteral("..?*"), QStringLiteral("-rf")},
                 QueryTimeoutMs, std::move(stop));
}

TAdbAnswer Push(const QString &serial, const QString &hostPath, const QString &devicePath,
                std::stop_token stop) {
    return OnTablet(serial, {QStringLiteral("push"), hostPath, devicePath}, -1, std::move(stop));
}

TAdbAnswer Pull(const QString &serial, const QString &devicePath, const QString &hostPath,
                std::stop_token stop) {
    return OnTablet(serial, {QStringLiteral("pull"), devicePath, hostPath}, QueryTimeoutMs,
                    std::move(stop));
}

TAdbAnswer Screencap(const QString &serial, const QString &devicePath, std::stop_token stop) {
    // One shell word, as the tablet's shell reads it.
    return Shell(serial, {QStringLiteral("screencap -p ") + ShellQuote(devicePath)}, QueryTimeoutMs,
                 std::move(stop));
}

TAdbAnswer ExecOutScreencap(const QString &serial, std::stop_token stop) {
    return OnTablet(serial,
                    {QStringLiteral("exec-out"), QStringLiteral("screencap"), QStringLiteral("-p")},
                    ScreenshotTimeoutMs, std::move(stop), QString(), true);
}

TAdbAnswer PressPowerKey(const QString &serial, std::stop_token stop) {
    return Shell(
        serial,
        {QStringLiteral("input"), QStringLiteral("keyevent"), QStringLiteral("KEYCODE_POWER")},
        QueryTimeoutMs, std::move(stop));
}

TAdbAnswer PowerOff(const QString &serial, std::stop_token stop) {
    return Shell(serial, {QStringLiteral("reboot"), QStringLiteral("-p")}, QueryTimeoutMs,
                 std::move(stop));
}

void StopOwnServer() {
    // The system's adb is every account's: only our own server on our port may go.
    if (InstalledCopy) {
        StopServerOnPort(ProgramPath(), ServerPort());
        return;
    }
    KillProcessByPath(ProgramPath(), true);
}

// ---- Install in steps, and folder pushes ----------------------------------------------------

TAdbAnswer InstallPushedApk(const QString &serial, const QString &devicePath,
                            std::stop_token stop) {
    // Installing takes the tablet a second and more per few megabytes; a stop ends it.
    return Shell(serial,
                 {QStringLiteral("pm"), ShellQuote(QStringLiteral("install")),
                  ShellQuote(QStringLiteral("-r")), ShellQuote(devicePath)},
                 -1, std::move(stop));
}

TAdbAnswer RemoveDeviceFile(const QString &serial, const QString &devicePath,
                            std::stop_token stop) {
    return Shell(serial,
                 {QStringLiteral("rm"), ShellQuote(devicePath), QStringLiteral("</dev/null")},
                 CleanupTimeoutMs, std::move(stop));
}

} // namespace Adb

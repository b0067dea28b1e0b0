#include "device/Device.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "device/DeviceParse.h"

#include <QDir>

namespace {

// Commands that never move much data have a limit, so a wedged tablet cannot hold a worker.
constexpr int QueryTimeoutMs = 30000;
constexpr int UninstallTimeoutMs = 60000;

// adb runs the package manager through a helper that, when it cannot reach the tablet, prints
// this and waits for the tablet without end: after "error: device 'X' not found" for
// uninstall, and for install when the cable goes between its push and "pm install".
const QString WaitingForDevice = QStringLiteral("- waiting for device -");

// A serial or host path travels as one argument; a double quote in it is refused all the same
// (nothing runs), as the tablets' tools and our command lines were never meant to carry one.
bool UsableSerial(const QString &serial) {
    return !serial.isEmpty() && !serial.contains(QLatin1Char('"'));
}

struct TAdbAnswer {
    QString Output; // without the lines of a server start
    bool TimedOut = false;
};

TAdbAnswer RunAdb(const QString &serial, const QStringList &parts, int timeoutMs,
                  const QString &stopText = QString()) {
    QStringList argv{ToolPath(QStringLiteral("adb")), QStringLiteral("-s"), serial};
    argv += parts;
    const TRunResult run = RunTool(argv, {.TimeoutMs = timeoutMs, .StopText = stopText});
    return {StripDaemonLines(run.Output), run.TimedOut};
}

QStringList Shell(std::initializer_list<QString> words) {
    QStringList parts{QStringLiteral("shell")};
    for (const QString &w : words)
        parts.append(w);
    return parts;
}

// Reading commands: an output holding "error" is a failure (adb's answer for a tablet that is
// gone, offline or unauthorized, or the runner's own failure text).
bool Read(const QString &serial, const QStringList &parts, const char *what, QString *output) {
    if (!UsableSerial(serial))
        return false;
    const TAdbAnswer answer = RunAdb(serial, parts, QueryTimeoutMs);
    if (answer.TimedOut || answer.Output.contains(QLatin1String("error"))) {
        OutputDebugString(QStringLiteral("Device: %1 %2 failed!").arg(serial, QLatin1String(what)));
        return false;
    }
    *output = answer.Output;
    return true;
}

void SetReason(QString *reason, const QString &text) {
    if (reason)
        *reason = text;
}

// The answer of a command whose output says nothing on success: only adb's own refusal
// ("error: device 'X' not found", "error: device offline", ...) is a failure.
bool JudgeQuiet(const TAdbAnswer &answer, QString *reason) {
    if (answer.TimedOut) {
        SetReason(reason, QStringLiteral("adb did not answer in time"));
        return false;
    }
    const QString error = AdbErrorLine(answer.Output);
    SetReason(reason, error);
    return error.isEmpty();
}

bool IsPackageName(const QString &name) {
    if (name.isEmpty())
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'_')
            return false;
    return true;
}

// A file-name pattern that the tablet's shell may expand but not read as anything else.
bool IsFilePattern(const QString &pattern) {
    if (pattern.isEmpty() || pattern.contains(QLatin1String("..")))
        return false;
    for (const QChar c : pattern)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && !QStringLiteral("._-*?").contains(c))
            return false;
    return true;
}

} // namespace

QString TDevice::GetModel(const QString &serial) {
    QString output;
    if (!Read(serial, Shell({"getprop", "ro.product.model"}), "get model", &output))
        return QString();
    return FirstLine(output).trimmed();
}

QString TDevice::GetVendor(const QString &serial) {
    QString output;
    if (!Read(serial, Shell({"getprop", "ro.product.manufacturer"}), "get vendor", &output))
        return QString();
    return FirstLine(output).trimmed();
}

QString TDevice::GetAndroidVersion(const QString &serial) {
    QString output;
    if (!Read(serial, Shell({"getprop", "ro.build.version.release"}), "get android version",
              &output))
        return QString();
    return FirstLine(output);
}

QString TDevice::GetBattery(const QString &serial) {
    QString output;
    if (!Read(serial, Shell({"dumpsys", "battery"}), "get battery", &output))
        return QString();
    return ParseBattery(output);
}

QString TDevice::GetStorageInfo(const QString &serial) {
    QString output;
    if (!Read(serial, Shell({"df"}), "get storage info", &output))
        return QString();
    return ParseStorage(output);
}

QList<TAppInfo> TDevice::GetAppList(const QString &serial) {
    QString output;
    if (!Read(serial, Shell({"pm", "list", "packages", "-3"}), "get app", &output))
        return {};
    return ParseAppList(output);
}

bool TDevice::InstallApp(const QString &serial, const QString &apkPath, QString *reason) {
    if (!UsableSerial(serial) || apkPath.isEmpty() || apkPath.contains(QLatin1Char('"'))) {
        SetReason(reason, QStringLiteral("unusable serial or path"));
        return false;
    }
    const TAdbAnswer answer = RunAdb(
        serial, {QStringLiteral("install"), QStringLiteral("-r"), apkPath}, -1, WaitingForDevice);
    return JudgePackageAnswer(answer.Output, reason);
}

bool TDevice::UninstallApp(const QString &serial, const QString &package, QString *reason) {
    if (!UsableSerial(serial) || !IsPackageName(package)) {
        SetReason(reason, QStringLiteral("unusable serial or package name"));
        return false;
    }
    const TAdbAnswer answer = RunAdb(serial, {QStringLiteral("uninstall"), package},
                                     UninstallTimeoutMs, WaitingForDevice);
    if (answer.TimedOut) {
        SetReason(reason, QStringLiteral("adb did not answer in time"));
        return false;
    }
    return JudgePackageAnswer(answer.Output, reason);
}

bool TDevice::MkDir(const QString &serial, const QString &folder, QString *reason) {
    if (!UsableSerial(serial)) {
        SetReason(reason, QStringLiteral("unusable serial"));
        return false;
    }
    const TAdbAnswer answer = RunAdb(
        serial, Shell({"mkdir", ShellQuote(QStringLiteral("/sdcard/") + folder)}), QueryTimeoutMs);
    if (answer.TimedOut || !JudgeMkDirAnswer(answer.Output, reason)) {
        if (answer.TimedOut)
            SetReason(reason, QStringLiteral("adb did not answer in time"));
        OutputDebugString(QStringLiteral("Device: %1 mkdir failed!").arg(serial));
        return false;
    }
    return true;
}

bool TDevice::RemoveFiles(const QString &serial, const QString &pattern, QString *reason) {
    if (!UsableSerial(serial) || !IsFilePattern(pattern)) {
        SetReason(reason, QStringLiteral("unusable serial or file pattern"));
        return false;
    }
    // The folder is quoted; the pattern stays bare so that the tablet's shell expands it.
    const QString target = ShellQuote(QStringLiteral("/sdcard/") + SyncName + u'/') + pattern;
    const TAdbAnswer answer = RunAdb(serial, Shell({"rm", target, "-rf"}), QueryTimeoutMs);
    return JudgeQuiet(answer, reason);
}

bool TDevice::PushFile(const QString &serial, const QString &hostPath, QString *reason) {
    if (!UsableSerial(serial) || hostPath.contains(QLatin1Char('"'))) {
        SetReason(reason, QStringLiteral("unusable serial or path"));
        return false;
    }
    // Only files of the library file folder are pushed, mirrored below the tablet's sync
    // folder. The cleaned path is compared, so "x/../../" cannot climb out of it.
    const QString library = QDir::cleanPath(ProgramDir + SyncFileDir) + u'/';
    const QString cleaned = QDir::cleanPath(hostPath);
    if (!cleaned.startsWith(library) || cleaned.size() == library.size()) {
        SetReason(reason, QStringLiteral("outside the library file folder: ") + hostPath);
        return false;
    }
    const QString devicePath =
        QStringLiteral("/sdcard/") + SyncName + u'/' + cleaned.mid(library.size());
    const TAdbAnswer answer = RunAdb(serial, {QStringLiteral("push"), cleaned, devicePath}, -1);
    return JudgePushAnswer(answer.Output, reason);
}

bool TDevice::PressPowerKey(const QString &serial) {
    if (!UsableSerial(serial))
        return false;
    RunAdb(serial, Shell({"input", "keyevent", "KEYCODE_POWER"}), QueryTimeoutMs);
    return true;
}

bool TDevice::PowerOff(const QString &serial, QString *reason) {
    if (!UsableSerial(serial)) {
        SetReason(reason, QStringLiteral("unusable serial"));
        return false;
    }
    return JudgeQuiet(RunAdb(serial, Shell({"reboot", "-p"}), QueryTimeoutMs), reason);
}

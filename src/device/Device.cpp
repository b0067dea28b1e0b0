#include "device/Device.h"
#include "common/Log.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "device/Adb.h"
#include "device/DeviceParse.h"
#include "store/Library.h"

#include <QDir>

namespace {

void SetReason(QString *reason, const QString &text) {
    if (reason)
        *reason = text;
}

// An adb run that was ended before it answered: why, in words for the task's reason.
bool EndedEarly(const TAdbAnswer &answer, QString *reason) {
    if (answer.Stopped)
        SetReason(reason, QStringLiteral("stopped"));
    else if (answer.TimedOut)
        SetReason(reason, QStringLiteral("adb did not answer in time"));
    else if (answer.WaitedForDevice)
        SetReason(reason, QStringLiteral("adb was left waiting for the tablet"));
    return answer.Ended();
}

// Reading commands: an output holding "error" is a failure (adb's answer for a tablet that is
// gone, offline or unauthorized, or the runner's own failure text).
bool Read(const QString &serial, const TAdbAnswer &answer, const char *what, QString *output) {
    if (answer.Ended() || answer.Output.contains(QLatin1String("error"))) {
        OutputDebugString(lcDevice(),
                          QStringLiteral("Device: %1 %2 failed!").arg(serial, QLatin1String(what)));
        return false;
    }
    *output = answer.Output;
    return true;
}

// The answer of a command whose output says nothing on success: only adb's own refusal
// ("error: device 'X' not found", "error: device offline", ...) is a failure.
bool JudgeQuiet(const TAdbAnswer &answer, QString *reason) {
    if (EndedEarly(answer, reason))
        return false;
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

QString ReadProp(const QString &serial, const char *property, const char *what,
                 std::stop_token stop) {
    if (!Adb::UsableArgument(serial))
        return QString();
    QString output;
    if (!Read(serial, Adb::GetProp(serial, QLatin1String(property), std::move(stop)), what,
              &output))
        return QString();
    return FirstLine(output);
}

} // namespace

QString TDevice::GetModel(const QString &serial, std::stop_token stop) {
    return ReadProp(serial, "ro.product.model", "get model", std::move(stop)).trimmed();
}

QString TDevice::GetVendor(const QString &serial, std::stop_token stop) {
    return ReadProp(serial, "ro.product.manufacturer", "get vendor", std::move(stop)).trimmed();
}

QString TDevice::GetAndroidVersion(const QString &serial, std::stop_token stop) {
    return ReadProp(serial, "ro.build.version.release", "get android version", std::move(stop));
}

QString TDevice::GetBattery(const QString &serial, std::stop_token stop) {
    QString output;
    if (!Adb::UsableArgument(serial) ||
        !Read(serial, Adb::DumpsysBattery(serial, std::move(stop)), "get battery", &output))
        return QString();
    return ParseBattery(output);
}

QString TDevice::GetStorageInfo(const QString &serial, std::stop_token stop) {
    QString output;
    if (!Adb::UsableArgument(serial) ||
        !Read(serial, Adb::DiskFree(serial, std::move(stop)), "get storage info", &output))
        return QString();
    return ParseStorage(output);
}

QList<TAppInfo> TDevice::GetAppList(const QString &serial, std::stop_token stop) {
    QString output;
    if (!Adb::UsableArgument(serial) ||
        !Read(serial, Adb::ListThirdPartyPackages(serial, std::move(stop)), "get app", &output))
        return {};
    return ParseAppList(output);
}

bool TDevice::InstallApp(const QString &serial, const QString &apkPath, QString *reason,
                         std::stop_token stop) {
    if (!Adb::UsableArgument(serial) || !Adb::UsableArgument(apkPath)) {
        SetReason(reason, QStringLiteral("unusable serial or path"));
        return false;
    }
    const TAdbAnswer answer = Adb::Install(serial, apkPath, std::move(stop));
    if (answer.Stopped || answer.TimedOut)
        return !EndedEarly(answer, reason);
    return JudgePackageAnswer(answer.Output, reason);
}

bool TDevice::UninstallApp(const QString &serial, const QString &package, QString *reason,
                           std::stop_token stop) {
    if (!Adb::UsableArgument(serial) || !IsPackageName(package)) {
        SetReason(reason, QStringLiteral("unusable serial or package name"));
        return false;
    }
    const TAdbAnswer answer = Adb::Uninstall(serial, package, std::move(stop));
    if (answer.Stopped || answer.TimedOut)
        return !EndedEarly(answer, reason);
    return JudgePackageAnswer(answer.Output, reason);
}

bool TDevice::MkDir(const QString &serial, const QString &folder, QString *reason,
                    std::stop_token stop) {
    if (!Adb::UsableArgument(serial)) {
        SetReason(reason, QStringLiteral("unusable serial"));
        return false;
    }
    const TAdbAnswer answer =
        Adb::MakeDir(serial, QStringLiteral("/sdcard/") + folder, std::move(stop));
    if (EndedEarly(answer, reason) || !JudgeMkDirAnswer(answer.Output, reason)) {
        OutputDebugString(lcDevice(), QStringLiteral("Device: %1 mkdir failed!").arg(serial));
        return false;
    }
    return true;
}

bool TDevice::RemoveFiles(const QString &serial, const QString &pattern, QString *reason,
                          std::stop_token stop) {
    if (!Adb::UsableArgument(serial) || !IsFilePattern(pattern)) {
        SetReason(reason, QStringLiteral("unusable serial or file pattern"));
        return false;
    }
    return JudgeQuiet(
        Adb::Remove(serial, QStringLiteral("/sdcard/") + SyncName + u'/', pattern, std::move(stop)),
        reason);
}

bool TDevice::PushFile(const QString &serial, const QString &hostPath, QString *reason,
                       std::stop_token stop) {
    if (!Adb::UsableArgument(serial) || hostPath.contains(QLatin1Char('"'))) {
        SetReason(reason, QStringLiteral("unusable serial or path"));
        return false;
    }
    // Only files of the library file folder are pushed, mirrored below the tablet's sync
    // folder.
    if (!Library::InFileFolder(hostPath)) {
        SetReason(reason, QStringLiteral("outside the library file folder: ") + hostPath);
        return false;
    }
    const QString cleaned = QDir::cleanPath(hostPath);
    const QString devicePath = QStringLiteral("/sdcard/") + SyncName + u'/' +
                               cleaned.mid(QDir::cleanPath(Library::FileFolder()).size() + 1);
    const TAdbAnswer answer = Adb::Push(serial, cleaned, devicePath, std::move(stop));
    if (EndedEarly(answer, reason))
        return false;
    return JudgePushAnswer(answer.Output, reason);
}

bool TDevice::PressPowerKey(const QString &serial, std::stop_token stop) {
    if (!Adb::UsableArgument(serial))
        return false;
    Adb::PressPowerKey(serial, std::move(stop));
    return true;
}

bool TDevice::PowerOff(const QString &serial, QString *reason, std::stop_token stop) {
    if (!Adb::UsableArgument(serial)) {
        SetReason(reason, QStringLiteral("unusable serial"));
        return false;
    }
    return JudgeQuiet(Adb::PowerOff(serial, std::move(stop)), reason);
}

#include "device/Device.h"
#include "common/Log.h"

#include "common/Config.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/Adb.h"
#include "device/DeviceParse.h"
#include "store/Library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <atomic>

namespace {

void SetReason(QString *reason, const QString &text) {
    if (reason)
        *reason = text;
}

// A value that adb or the tablet must not be given; nothing was run.
void SetUnusable(QString *reason, const QString &value) {
    if (reason)
        *reason = TTavLanguage::Format(TTavLanguage::Current()->SYSTEM_TASK_REASON_UNUSABLE_VALUE(),
                                       {value});
}

// A failure whose answer holds no words (adb killed, or gone before it printed anything)
// still gets a reason.
bool Judged(bool ok, QString *reason) {
    if (!ok && reason && reason->trimmed().isEmpty())
        *reason = TTavLanguage::Current()->SYSTEM_TASK_REASON_NO_ANSWER();
    return ok;
}

// An adb run that was ended before it answered: why, in words for the task's reason.
bool EndedEarly(const TAdbAnswer &answer, QString *reason) {
    if (answer.Stopped)
        SetReason(reason, TTavLanguage::Current()->SYSTEM_TASK_REASON_STOPPED());
    else if (answer.TimedOut)
        SetReason(reason, TTavLanguage::Current()->SYSTEM_TASK_REASON_TIMED_OUT());
    else if (answer.WaitedForDevice)
        SetReason(reason, TTavLanguage::Current()->SYSTEM_TASK_REASON_WAITING_FOR_DEVICE());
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

// A command whose output says nothing on success, judged by the tablet's words as well as
// adb's.
bool JudgeQuiet(const TAdbAnswer &answer, const QString &tool, QString *reason) {
    if (EndedEarly(answer, reason))
        return false;
    return JudgeQuietAnswer(answer.Output, tool, reason);
}

bool IsPackageName(const QString &name) {
    if (name.isEmpty())
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'_')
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
        SetUnusable(reason, Adb::UsableArgument(serial) ? apkPath : serial);
        return false;
    }
    const TAdbAnswer answer = Adb::Install(serial, apkPath, std::move(stop));
    if (answer.Stopped || answer.TimedOut)
        return !EndedEarly(answer, reason);
    return Judged(JudgePackageAnswer(answer.Output, reason), reason);
}

bool TDevice::UninstallApp(const QString &serial, const QString &package, QString *reason,
                           std::stop_token stop) {
    if (!Adb::UsableArgument(serial) || !IsPackageName(package)) {
        SetUnusable(reason, Adb::UsableArgument(serial) ? package : serial);
        return false;
    }
    const TAdbAnswer answer = Adb::Uninstall(serial, package, std::move(stop));
    if (answer.Stopped || answer.TimedOut)
        return !EndedEarly(answer, reason);
    return Judged(JudgePackageAnswer(answer.Output, reason), reason);
}

bool TDevice::MkDir(const QString &serial, const QString &folder, QString *reason,
                    std::stop_token stop) {
    if (!Adb::UsableArgument(serial)) {
        SetUnusable(reason, serial);
        return false;
    }
    const TAdbAnswer answer =
        Adb::MakeDir(serial, QStringLiteral("/sdcard/") + folder, std::move(stop));
    if (EndedEarly(answer, reason) || !Judged(JudgeMkDirAnswer(answer.Output, reason), reason)) {
        OutputDebugString(lcDevice(), QStringLiteral("Device: %1 mkdir failed!").arg(serial));
        return false;
    }
    return true;
}

bool TDevice::RemoveFiles(const QString &serial, const QString &folder, QString *reason,
                          std::stop_token stop) {
    if (!Adb::UsableArgument(serial) || !TConfig::IsSyncFolderName(folder)) {
        SetUnusable(reason, Adb::UsableArgument(serial) ? folder : serial);
        return false;
    }
    return JudgeQuiet(
        Adb::EmptyFolder(serial, QStringLiteral("/sdcard/") + folder, std::move(stop)),
        QStringLiteral("rm"), reason);
}

bool TDevice::PushFile(const QString &serial, const QString &hostPath, QString *reason,
                       std::stop_token stop) {
    if (!Adb::UsableArgument(serial) || hostPath.contains(QLatin1Char('"'))) {
        SetUnusable(reason, Adb::UsableArgument(serial) ? hostPath : serial);
        return false;
    }
    // Only files of the library file folder are pushed, mirrored below the tablet's sync
    // folder.
    if (!Library::InFileFolder(hostPath)) {
        SetReason(reason, TTavLanguage::Format(
                              TTavLanguage::Current()->SYSTEM_TASK_REASON_OUTSIDE_FILE_FOLDER(),
                              {hostPath}));
        return false;
    }
    const QString cleaned = QDir::cleanPath(hostPath);
    const QString devicePath = QStringLiteral("/sdcard/") + SyncName + u'/' +
                               cleaned.mid(QDir::cleanPath(Library::FileFolder()).size() + 1);
    const TAdbAnswer answer = Adb::Push(serial, cleaned, devicePath, std::move(stop));
    if (EndedEarly(answer, reason))
        return false;
    return Judged(JudgePushAnswer(answer.Output, reason), reason);
}

bool TDevice::PressPowerKey(const QString &serial, std::stop_token stop) {
    if (!Adb::UsableArgument(serial))
        return false;
    Adb::PressPowerKey(serial, std::move(stop));
    return true;
}

bool TDevice::PowerOff(const QString &serial, QString *reason, std::stop_token stop) {
    if (!Adb::UsableArgument(serial)) {
        SetUnusable(reason, serial);
        return false;
    }
    return JudgeQuiet(Adb::PowerOff(serial, std::move(stop)), QStringLiteral("reboot"), reason);
}

TDeviceDetails TDevice::ReadDetails(const QString &serial, std::stop_token stop) {
    TDeviceDetails details;
    if (!Adb::UsableArgument(serial))
        return details;
    const TAdbAnswer answer = Adb::ReadDetails(serial, std::move(stop));
    const QStringList answers = answer.Ended() ? QStringList() : SplitDetailAnswers(answer.Output);
    if (answers.isEmpty()) {
        OutputDebugString(lcDevice(), QStringLiteral("Device: %1 get details failed!").arg(serial));
        return details;
    }
    details.Model = FirstLine(answers.at(0)).trimmed();
    details.Vendor = FirstLine(answers.at(1)).trimmed();
    details.AndroidVersion = FirstLine(answers.at(2)).trimmed();
    details.Battery = ParseBattery(answers.at(3));
    details.Storage = ParseStorage(answers.at(4));
    details.Answered = true;
    return details;
}

namespace {

// Screenshots are a few hundred KB; anything far larger is not one.
constexpr qint64 MaxScreenshotBytes = 64LL * 1024 * 1024;

// The way older tablets need: a file on the tablet, pulled, then removed there.
QByteArray CaptureThroughFile(const QString &serial, const std::stop_token &stop,
                              const QString &pullFolder) {
    QString name = serial;
    for (QChar &c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'_')
            c = u'_';
    const QString remote = QStringLiteral("/sdcard/") + name + QStringLiteral(".png");
    const QString folder = pullFolder.isEmpty() ? QDir::tempPath() : pullFolder;
    QDir().mkpath(folder);
    // Several captures may pull into one folder at once, from any process.
    static std::atomic<quint64> counter{0};
    const QString local = QDir(folder).filePath(QStringLiteral("%1-%2-%3.png")
                                                    .arg(name)
                                                    .arg(QCoreApplication::applicationPid())
                                                    .arg(++counter));
    const TAdbAnswer captured = Adb::Screencap(serial, remote, stop);
    if (captured.Ended())
        return QByteArray();
    const TAdbAnswer pulled = Adb::Pull(serial, remote, local, stop);
    Adb::RemoveDeviceFile(serial, remote, stop);
    QFile file(local);
    QByteArray png;
    if (!pulled.Ended() && file.open(QIODevice::ReadOnly) && file.size() <= MaxScreenshotBytes)
        png = file.readAll();
    file.close();
    file.remove();
    return png;
}

} // namespace

QByteArray TDevice::CaptureScreen(const QString &serial, const QString &androidVersion,
                                  std::stop_token stop, const QString &pullFolder) {
    if (!Adb::UsableArgument(serial))
        return QByteArray();
    if (OffersExecOut(androidVersion)) {
        const TAdbAnswer answer = Adb::ExecOutScreencap(serial, stop);
        if (IsPng(answer.Bytes))
            return answer.Bytes;
        // A tablet whose release is not known yet may be one that refuses exec-out.
        if (answer.Ended() || !androidVersion.isEmpty())
            return QByteArray();
    }
    const QByteArray png = CaptureThroughFile(serial, stop, pullFolder);
    return IsPng(png) ? png : QByteArray();
}

// ---- Install in steps, and folder pushes --------------------------------------------------

bool TDevice::InstallAppByPush(const QString &serial, const QString &apkPath,
                               const std::function<void()> &pushed, QString *reason,
                               std::stop_token stop) {
    if (!Adb::UsableArgument(serial) || !Adb::UsableArgument(apkPath)) {
        SetUnusable(reason, Adb::UsableArgument(serial) ? apkPath : serial);
        return false;
    }
    // A name of our own: the library's ("[my app].apk") is no name for the tablet's shell,
    // and two jobs may install on one tablet at once.
    const QString devicePath = QStringLiteral("/data/local/tmp/slatehub-") +
                               QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".apk");
    const TAdbAnswer push = Adb::Push(serial, apkPath, devicePath, stop);
    if (pushed)
        pushed();
    bool ok = false;
    if (!EndedEarly(push, reason) && Judged(JudgePushAnswer(push.Output, reason), reason)) {
        const TAdbAnswer install = Adb::InstallPushedApk(serial, devicePath, stop);
        ok = !EndedEarly(install, reason) &&
             Judged(JudgePackageAnswer(install.Output, reason), reason);
    }
    // Also after a stop (the caller's token is spent then) or a push cut short: a real
    // tablet keeps what arrived.
    const TAdbAnswer removed = Adb::RemoveDeviceFile(serial, devicePath);
    if (removed.Ended() || !AdbErrorLine(removed.Output).isEmpty())
        OutputDebugString(lcDevice(),
                          QStringLiteral("Device: %1 remove %2 failed!").arg(serial, devicePath));
    return ok;
}

bool TDevice::PushFolder(const QString &serial, const QString &hostFolder, QString *reason,
                         std::stop_token stop) {
    if (!Adb::UsableArgument(serial) || hostFolder.contains(QLatin1Char('"'))) {
        SetUnusable(reason, Adb::UsableArgument(serial) ? hostFolder : serial);
        return false;
    }
    if (!Library::InFileFolder(hostFolder)) {
        SetReason(reason, TTavLanguage::Format(
                              TTavLanguage::Current()->SYSTEM_TASK_REASON_OUTSIDE_FILE_FOLDER(),
                              {hostFolder}));
        return false;
    }
    // "adb push DIR TARGET" copies into TARGET/DIR only when TARGET exists, so the target
    // is the sync folder the folder belongs in, never the folder's own place there.
    const QString cleaned = QDir::cleanPath(hostFolder);
    if (QFileInfo(cleaned).absolutePath() != QDir::cleanPath(Library::FileFolder())) {
        SetUnusable(reason, hostFolder);
        return false;
    }
    QStringList files;
    FindFiles(cleaned, QStringLiteral("*"), &files);
    const TAdbAnswer answer =
        Adb::Push(serial, cleaned, QStringLiteral("/sdcard/") + SyncName + u'/', std::move(stop));
    if (EndedEarly(answer, reason))
        return false;
    const QString error = AdbErrorLine(answer.Output);
    const std::optional<TPushSummary> summary = ParsePushSummary(answer.Output);
    if (!error.isEmpty() || !summary) {
        SetReason(reason, error.isEmpty() ? answer.Output.trimmed() : error);
        return Judged(false, reason);
    }
    if (summary->Pushed != files.size()) {
        // adb leaves out what is no file to it (a FIFO, a socket) and says so in a warning.
        QString words = AdbWarningLine(answer.Output);
        if (words.isEmpty())
            words = summary->Line;
        SetReason(reason,
                  TTavLanguage::Format(
                      TTavLanguage::Current()->SYSTEM_TASK_REASON_PUSH_COUNT(),
                      {QString::number(summary->Pushed), QString::number(files.size()), words}));
        return false;
    }
    return true;
}

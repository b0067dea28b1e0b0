#include "device/DeviceCommands.h"
#include "common/Log.h"

#include "common/Config.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/Adb.h"
#include "device/AdbSocket.h"
#include "device/DeviceParse.h"
#include "store/Library.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <optional>

#include <sys/stat.h>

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

// An adb run that was ended before it answered: why, in words for the task's reason. A
// transfer's limit grows with its size, so its reason names the limit (timedOut, a text
// with the seconds as its one placeholder).
bool EndedEarly(const TAdbAnswer &answer, QString *reason, const QString &timedOut = {}) {
    if (answer.Stopped)
        SetReason(reason, TTavLanguage::Current()->SYSTEM_TASK_REASON_STOPPED());
    else if (answer.TimedOut && !timedOut.isEmpty())
        SetReason(reason,
                  TTavLanguage::Format(timedOut,
                                       {QString::number((qint64(answer.TimeoutMs) + 999) / 1000)}));
    else if (answer.TimedOut)
        SetReason(reason, TTavLanguage::Current()->SYSTEM_TASK_REASON_TIMED_OUT());
    else if (answer.WaitedForDevice)
        SetReason(reason, TTavLanguage::Current()->SYSTEM_TASK_REASON_WAITING_FOR_DEVICE());
    else if (answer.TooLarge)
        SetReason(reason, TTavLanguage::Current()->SYSTEM_TASK_REASON_TOO_LARGE());
    return answer.Ended();
}

// Reading commands: an output holding "error" is a failure (adb's answer for a tablet that is
// gone, offline or unauthorized, or the runner's own failure text).
bool Read(const TTabletAddress &tablet, const TAdbAnswer &answer, const char *what,
          QString *output) {
    if (answer.Ended() || answer.Output.contains(QLatin1String("error"))) {
        LogWarning(lcDevice(),
                   QStringLiteral("Device: %1 %2 failed!").arg(tablet.Serial, QLatin1String(what)));
        return false;
    }
    *output = answer.Output;
    return true;
}

// A command whose output says nothing on success, judged by the tablet's words as well as
// adb's.
bool JudgeQuiet(const TAdbAnswer &answer, QString *reason) {
    if (EndedEarly(answer, reason))
        return false;
    return JudgeQuietAnswer(answer.Output, reason);
}

// adb push follows links, so nothing below the library folder that is a link may be handed
// to it: the links among path, the folders on its way from the library folder and, for a
// folder, everything below it, relative to the library folder. A file to push must be a plain
// file too (a FIFO would be read, a device node copied). Special files below a folder adb
// leaves out itself, and says so. A name that is not there is adb's to report.
QStringList NotPlainEntries(const QString &path) {
    const QString library = QDir::cleanPath(Library::FileFolder()) + u'/';
    QStringList found;
    const auto look = [&](const QString &entry, mode_t *mode) {
        struct stat st {};
        if (lstat(QFile::encodeName(entry).constData(), &st) != 0)
            return false;
        *mode = st.st_mode;
        if (S_ISLNK(st.st_mode))
            found.append(entry.mid(library.size()));
        return !S_ISLNK(st.st_mode);
    };
    const QStringList parts = path.mid(library.size()).split(u'/');
    QString entry = library.chopped(1);
    mode_t mode = 0;
    for (const QString &part : parts) {
        entry += u'/' + part;
        if (!look(entry, &mode))
            return found;
    }
    if (!S_ISDIR(mode)) {
        if (!S_ISREG(mode))
            found.append(path.mid(library.size()));
        return found;
    }
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        mode_t below = 0;
        look(it.next(), &below);
    }
    return found;
}

// What a push may hand adb: a tablet to address and a path of the library file folder, with
// no double quote in it.
bool PushableFromLibrary(const TTabletAddress &tablet, const QString &hostPath, QString *reason) {
    if (!Adb::Addressable(tablet) || hostPath.contains(QLatin1Char('"'))) {
        SetUnusable(reason, Adb::Addressable(tablet) ? hostPath : tablet.Serial);
        return false;
    }
    if (!Library::InFileFolder(hostPath)) {
        SetReason(reason, TTavLanguage::Format(
                              TTavLanguage::Current()->SYSTEM_TASK_REASON_OUTSIDE_FILE_FOLDER(),
                              {hostPath}));
        return false;
    }
    return true;
}

bool RefusedNotPlain(const QString &path, QString *reason) {
    QStringList entries = NotPlainEntries(path);
    if (entries.isEmpty())
        return false;
    entries.sort();
    LogWarning(lcDevice(), QStringLiteral("Device: not pushed, links or special files below %1: %2")
                               .arg(path, entries.join(QStringLiteral(", "))));
    SetReason(reason,
              TTavLanguage::Format(TTavLanguage::Current()->SYSTEM_TASK_REASON_LINKS_LEFT_OUT(),
                                   {entries.join(QStringLiteral(", "))}));
    return true;
}

bool IsPackageName(const QString &name) {
    if (name.isEmpty())
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'_')
            return false;
    return true;
}

} // namespace

QString DeviceCommands::GetBattery(const TTabletAddress &tablet, std::stop_token stop) {
    QString output;
    if (!Adb::Addressable(tablet) ||
        !Read(tablet, Adb::DumpsysBattery(tablet, std::move(stop)), "get battery", &output))
        return QString();
    return ParseBattery(output);
}

QList<TAppInfo> DeviceCommands::GetAppList(const TTabletAddress &tablet, std::stop_token stop) {
    QString output;
    if (!Adb::Addressable(tablet) ||
        !Read(tablet, Adb::ListThirdPartyPackages(tablet, std::move(stop)), "get app", &output))
        return {};
    return ParseAppList(output);
}

TDeviceDetails DeviceCommands::ReadIdentity(const TTabletAddress &tablet, std::stop_token stop) {
    TDeviceDetails details;
    if (!Adb::Addressable(tablet))
        return details;
    // Not judged by "error" anywhere in the text, as the other reads are: many tablets list
    // properties such as ro.error.receiver.default. adb's own refusal lists none.
    const TAdbAnswer answer = Adb::ReadProperties(tablet, std::move(stop));
    const QMap<QString, QString> properties =
        answer.Ended() ? QMap<QString, QString>() : ParseProperties(answer.Output);
    if (properties.isEmpty()) {
        LogWarning(lcDevice(),
                   QStringLiteral("Device: %1 get properties failed!").arg(tablet.Serial));
        return details;
    }
    details.Model = properties.value(QStringLiteral("ro.product.model")).trimmed();
    details.Vendor = properties.value(QStringLiteral("ro.product.manufacturer")).trimmed();
    details.AndroidVersion = properties.value(QStringLiteral("ro.build.version.release")).trimmed();
    details.Answered = true;
    return details;
}

bool DeviceCommands::UninstallApp(const TTabletAddress &tablet, const QString &package,
                                  QString *reason, std::stop_token stop) {
    if (!Adb::Addressable(tablet) || !IsPackageName(package)) {
        SetUnusable(reason, Adb::Addressable(tablet) ? package : tablet.Serial);
        return false;
    }
    const TAdbAnswer answer = Adb::Uninstall(tablet, package, std::move(stop));
    if (answer.Stopped || answer.TimedOut || answer.TooLarge)
        return !EndedEarly(answer, reason);
    return Judged(JudgePackageAnswer(answer.Output, reason), reason);
}

bool DeviceCommands::MkDir(const TTabletAddress &tablet, const QString &folder, QString *reason,
                           std::stop_token stop) {
    if (!Adb::Addressable(tablet)) {
        SetUnusable(reason, tablet.Serial);
        return false;
    }
    const TAdbAnswer answer =
        Adb::MakeDir(tablet, QStringLiteral("/sdcard/") + folder, std::move(stop));
    if (EndedEarly(answer, reason) || !Judged(JudgeMkDirAnswer(answer.Output, reason), reason)) {
        LogWarning(lcDevice(), QStringLiteral("Device: %1 mkdir failed!").arg(tablet.Serial));
        return false;
    }
    return true;
}

bool DeviceCommands::RemoveFiles(const TTabletAddress &tablet, const QString &folder,
                                 QString *reason, std::stop_token stop) {
    if (!Adb::Addressable(tablet) || !TConfig::IsSyncFolderName(folder)) {
        SetUnusable(reason, Adb::Addressable(tablet) ? folder : tablet.Serial);
        return false;
    }
    return JudgeQuiet(
        Adb::EmptyFolder(tablet, QStringLiteral("/sdcard/") + folder, std::move(stop)), reason);
}

bool DeviceCommands::PushFile(const TTabletAddress &tablet, const QString &hostPath,
                              QString *reason, std::stop_token stop) {
    // Only files of the library file folder are pushed, mirrored below the tablet's sync
    // folder.
    if (!PushableFromLibrary(tablet, hostPath, reason))
        return false;
    const QString cleaned = QDir::cleanPath(hostPath);
    if (RefusedNotPlain(cleaned, reason))
        return false;
    const QString devicePath = QStringLiteral("/sdcard/") + SyncName + u'/' +
                               cleaned.mid(QDir::cleanPath(Library::FileFolder()).size() + 1);
    const TAdbAnswer answer = Adb::Push(tablet, cleaned, devicePath, std::move(stop));
    if (EndedEarly(answer, reason, TTavLanguage::Current()->SYSTEM_TASK_REASON_PUSH_NO_ANSWER()))
        return false;
    return Judged(JudgePushAnswer(answer.Output, reason), reason);
}

bool DeviceCommands::PressPowerKey(const TTabletAddress &tablet, std::stop_token stop) {
    if (!Adb::Addressable(tablet))
        return false;
    Adb::PressPowerKey(tablet, std::move(stop));
    return true;
}

bool DeviceCommands::PowerOff(const TTabletAddress &tablet, QString *reason, std::stop_token stop) {
    if (!Adb::Addressable(tablet)) {
        SetUnusable(reason, tablet.Serial);
        return false;
    }
    return JudgeQuiet(Adb::PowerOff(tablet, std::move(stop)), reason);
}

TDeviceDetails DeviceCommands::ReadDetails(const TTabletAddress &tablet, std::stop_token stop) {
    TDeviceDetails details;
    if (!Adb::Addressable(tablet))
        return details;
    const TAdbAnswer answer = Adb::ReadDetails(tablet, std::move(stop));
    const QStringList answers = answer.Ended() ? QStringList() : SplitDetailAnswers(answer.Output);
    if (answers.isEmpty()) {
        LogWarning(lcDevice(), QStringLiteral("Device: %1 get details failed!").arg(tablet.Serial));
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

// The way older tablets need: a file on the tablet, pulled, then removed there.
QByteArray CaptureThroughFile(const TTabletAddress &tablet, const std::stop_token &stop,
                              const DeviceCommands::TTransferTurn &turn, QString *reason) {
    // A name of its own on the tablet: captures of one tablet may run at once, from this
    // process or another.
    const QString remote = QStringLiteral("/sdcard/slatehub-") +
                           QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".png");
    const QByteArray quoted = ShellQuote(remote).toUtf8();
    const auto removeFile = [&] {
        // Also after a stop or a capture cut short: the file is ours, and nobody else
        // removes it.
        const TAdbAnswer removed =
            AdbSocket::Shell(tablet, "rm " + quoted + " </dev/null", Adb::CleanupTimeoutMs);
        if (removed.Ended() || !AdbErrorLine(removed.Output).isEmpty())
            LogWarning(lcDevice(),
                       QStringLiteral("Device: %1 remove %2 failed!").arg(tablet.Serial, remote));
    };
    const TAdbAnswer captured =
        AdbSocket::Shell(tablet, "screencap -p " + quoted, Adb::QueryTimeoutMs, stop);
    if (EndedEarly(captured, reason) || !AdbErrorLine(captured.Output).isEmpty()) {
        removeFile();
        return QByteArray();
    }
    TAdbAnswer pulled;
    {
        std::optional<TAdbTurn> held;
        if (turn.Turns)
            held.emplace(*turn.Turns, turn.Limit ? turn.Limit() : 0, turn.RootPort,
                         [&stop] { return stop.stop_requested(); });
        if (!held || held->ok())
            pulled = AdbSocket::Pull(tablet, remote.toUtf8(), Adb::QueryTimeoutMs,
                                     Adb::MaxScreenshotBytes, stop);
        else
            pulled.Stopped = true;
    }
    removeFile();
    if (EndedEarly(pulled, reason) || !AdbErrorLine(pulled.Output).isEmpty())
        return QByteArray();
    return pulled.Bytes;
}

} // namespace

QByteArray DeviceCommands::CaptureScreen(const TTabletAddress &tablet,
                                         const QString &androidVersion, std::stop_token stop,
                                         const DeviceCommands::TTransferTurn &turn,
                                         QString *reason) {
    if (!Adb::Addressable(tablet))
        return QByteArray();
    if (OffersExecOut(androidVersion)) {
        const TAdbAnswer answer = AdbSocket::Exec(tablet, "screencap -p", Adb::ScreenshotTimeoutMs,
                                                  Adb::MaxScreenshotBytes, stop);
        if (IsPng(answer.Bytes))
            return answer.Bytes;
        // A tablet whose release is not known yet may be one that refuses exec.
        if (EndedEarly(answer, reason) || !androidVersion.isEmpty())
            return QByteArray();
    }
    const QByteArray png = CaptureThroughFile(tablet, stop, turn, reason);
    return IsPng(png) ? png : QByteArray();
}

// ---- Install in steps, and folder pushes --------------------------------------------------

bool DeviceCommands::InstallAppByPush(const TTabletAddress &tablet, const QString &apkPath,
                                      const std::function<void()> &pushed, QString *reason,
                                      std::stop_token stop, bool grant) {
    if (!Adb::Addressable(tablet) || !Adb::UsableArgument(apkPath)) {
        SetUnusable(reason, Adb::Addressable(tablet) ? apkPath : tablet.Serial);
        return false;
    }
    // A name of our own: the library's ("[my app].apk") is no name for the tablet's shell,
    // and two jobs may install on one tablet at once.
    const QString devicePath = QStringLiteral("/data/local/tmp/slatehub-") +
                               QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".apk");
    const TAdbAnswer push = Adb::Push(tablet, apkPath, devicePath, stop);
    if (pushed)
        pushed();
    bool ok = false;
    const std::shared_ptr<TTavLanguage> texts = TTavLanguage::Current();
    if (!EndedEarly(push, reason, texts->SYSTEM_TASK_REASON_PUSH_NO_ANSWER()) &&
        Judged(JudgePushAnswer(push.Output, reason), reason)) {
        const TAdbAnswer install =
            Adb::InstallPushedApk(tablet, devicePath, QFileInfo(apkPath).size(), stop, grant);
        ok = !EndedEarly(install, reason, texts->SYSTEM_TASK_REASON_INSTALL_NO_ANSWER()) &&
             Judged(JudgePackageAnswer(install.Output, reason), reason);
    }
    // Also after a stop (the caller's token is spent then) or a push cut short: a real
    // tablet keeps what arrived.
    const TAdbAnswer removed = Adb::RemoveDeviceFile(tablet, devicePath);
    if (removed.Ended() || !AdbErrorLine(removed.Output).isEmpty())
        LogWarning(lcDevice(),
                   QStringLiteral("Device: %1 remove %2 failed!").arg(tablet.Serial, devicePath));
    return ok;
}

bool DeviceCommands::PushFolder(const TTabletAddress &tablet, const QString &hostFolder,
                                QString *reason, std::stop_token stop) {
    if (!PushableFromLibrary(tablet, hostFolder, reason))
        return false;
    // "adb push DIR TARGET" copies into TARGET/DIR only when TARGET exists, so the target
    // is the sync folder the folder belongs in, never the folder's own place there.
    const QString cleaned = QDir::cleanPath(hostFolder);
    if (QFileInfo(cleaned).absolutePath() != QDir::cleanPath(Library::FileFolder())) {
        SetUnusable(reason, hostFolder);
        return false;
    }
    if (RefusedNotPlain(cleaned, reason))
        return false;
    QStringList files;
    FindFiles(cleaned, QStringLiteral("*"), &files);
    const TAdbAnswer answer =
        Adb::Push(tablet, cleaned, QStringLiteral("/sdcard/") + SyncName + u'/', std::move(stop));
    if (EndedEarly(answer, reason, TTavLanguage::Current()->SYSTEM_TASK_REASON_PUSH_NO_ANSWER()))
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

// ---- Split APK sets ----

std::optional<TSplitTraits> DeviceCommands::ReadSplitTraits(const TTabletAddress &tablet,
                                                            QString *reason, std::stop_token stop) {
    if (!Adb::Addressable(tablet)) {
        SetUnusable(reason, tablet.Serial);
        return std::nullopt;
    }
    const TAdbAnswer answer = Adb::ReadSplitTraits(tablet, std::move(stop));
    if (EndedEarly(answer, reason))
        return std::nullopt;
    const std::optional<TSplitTraits> traits = ParseSplitTraits(answer.Output);
    if (!traits) {
        const QString error = AdbErrorLine(answer.Output);
        SetReason(reason, error.isEmpty() ? FirstLine(answer.Output).trimmed() : error);
        Judged(false, reason);
    }
    return traits;
}

namespace {

// Also after a stop: a session left open holds its copies on the tablet. Not stoppable, and
// held to the clean-up's time limit.
void AbandonSession(const TTabletAddress &tablet, const QString &session) {
    const TAdbAnswer abandon = Adb::AbandonSession(tablet, session);
    if (abandon.Ended() || !JudgeSessionAnswer(abandon.Output, nullptr))
        LogWarning(
            lcDevice(),
            QStringLiteral("Device: %1 abandon session %2 failed!").arg(tablet.Serial, session));
}

} // namespace

bool DeviceCommands::InstallSetByPush(const TTabletAddress &tablet, const QStringList &apkPaths,
                                      const std::function<void()> &pushed, QString *reason,
                                      std::stop_token stop) {
    const bool usable = std::all_of(apkPaths.cbegin(), apkPaths.cend(), Adb::UsableArgument);
    if (!Adb::Addressable(tablet) || apkPaths.isEmpty() || !usable) {
        SetUnusable(reason, Adb::Addressable(tablet) ? apkPaths.join(u' ') : tablet.Serial);
        if (pushed)
            pushed();
        return false;
    }
    const std::shared_ptr<TTavLanguage> texts = TTavLanguage::Current();
    // Names of our own on the tablet: the container's names never reach its shell.
    const QString stem = QStringLiteral("/data/local/tmp/slatehub-") +
                         QUuid::createUuid().toString(QUuid::Id128) + u'-';
    QStringList devicePaths;
    bool ok = true;
    qint64 total = 0;
    for (qsizetype i = 0; i < apkPaths.size() && ok; ++i) {
        const QString devicePath = stem + QString::number(i) + QStringLiteral(".apk");
        devicePaths.append(devicePath);
        const TAdbAnswer push = Adb::Push(tablet, apkPaths.at(i), devicePath, stop);
        ok = !EndedEarly(push, reason, texts->SYSTEM_TASK_REASON_PUSH_NO_ANSWER()) &&
             Judged(JudgePushAnswer(push.Output, reason), reason);
        total += QFileInfo(apkPaths.at(i)).size();
    }
    if (pushed)
        pushed();
    QString session;
    if (ok) {
        const TAdbAnswer create =
            Adb::PackageSession(tablet,
                                {QStringLiteral("install-create"), QStringLiteral("-r"),
                                 QStringLiteral("-S"), QString::number(total)},
                                0, stop);
        ok = !EndedEarly(create, reason) &&
             Judged(JudgeSessionAnswer(create.Output, reason), reason);
        session = ParseCreatedSession(create.Output);
        if (ok && session.isEmpty()) {
            SetReason(reason, create.Output.trimmed());
            ok = Judged(false, reason);
        }
    }
    for (qsizetype i = 0; i < devicePaths.size() && ok; ++i) {
        const qint64 size = QFileInfo(apkPaths.at(i)).size();
        const TAdbAnswer write = Adb::PackageSession(
            tablet,
            {QStringLiteral("install-write"), QStringLiteral("-S"), QString::number(size), session,
             QStringLiteral("%1.apk").arg(i), devicePaths.at(i)},
            size, stop);
        ok = !EndedEarly(write, reason, texts->SYSTEM_TASK_REASON_INSTALL_NO_ANSWER()) &&
             Judged(JudgeSessionAnswer(write.Output, reason), reason);
        if (!ok)
            AbandonSession(tablet, session);
    }
    if (ok) {
        const TAdbAnswer commit =
            Adb::PackageSession(tablet, {QStringLiteral("install-commit"), session}, total, stop);
        // A commit that was cut off may have left its session open; one the package manager
        // judged is gone.
        if (commit.Ended())
            AbandonSession(tablet, session);
        ok = !EndedEarly(commit, reason, texts->SYSTEM_TASK_REASON_INSTALL_NO_ANSWER()) &&
             Judged(JudgeSessionAnswer(commit.Output, reason), reason);
    }
    for (const QString &devicePath : std::as_const(devicePaths)) {
        const TAdbAnswer removed = Adb::RemoveDeviceFile(tablet, devicePath);
        if (removed.Ended() || !AdbErrorLine(removed.Output).isEmpty())
            LogWarning(
                lcDevice(),
                QStringLiteral("Device: %1 remove %2 failed!").arg(tablet.Serial, devicePath));
    }
    return ok;
}

bool DeviceCommands::PushObb(const TTabletAddress &tablet, const QString &hostPath,
                             const QString &package, const QString &name, QString *reason,
                             std::stop_token stop) {
    static const QRegularExpression plainPackage(
        QStringLiteral("^[A-Za-z0-9_]+(\\.[A-Za-z0-9_]+)*$"));
    if (!Adb::Addressable(tablet) || !Adb::UsableArgument(hostPath) ||
        !plainPackage.match(package).hasMatch() || !Library::IsPlainEntryName(name) ||
        name.contains(u'"')) {
        SetUnusable(reason, Adb::Addressable(tablet) ? package + u'/' + name : tablet.Serial);
        return false;
    }
    const TAdbAnswer push =
        Adb::Push(tablet, hostPath, QStringLiteral("/sdcard/Android/obb/%1/%2").arg(package, name),
                  std::move(stop));
    return !EndedEarly(push, reason,
                       TTavLanguage::Current()->SYSTEM_TASK_REASON_PUSH_NO_ANSWER()) &&
           Judged(JudgePushAnswer(push.Output, reason), reason);
}

QStringList DeviceCommands::InstalledSplits(const TTabletAddress &tablet, const QString &package,
                                            std::stop_token stop) {
    if (!Adb::Addressable(tablet) || package.isEmpty())
        return {};
    QString output;
    if (!Read(tablet, Adb::PackagePaths(tablet, package, std::move(stop)), "pm path", &output))
        return {};
    return ParseInstalledSplits(output);
}

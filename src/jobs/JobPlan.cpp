#include "jobs/JobPlan.h"

#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/DeviceCommands.h"
#include "jobs/TaskInfo.h"
#include "store/ApkSet.h"
#include "store/Library.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>
#include <mutex>

int TJobPlan::TaskCount() const {
    qsizetype count = Failures.size();
    for (const TTabletPlan &tablet : Tablets)
        count += tablet.Steps.size();
    return int(count);
}

qint64 TJobPlan::Bytes() const {
    qint64 bytes = 0;
    for (const TTabletPlan &tablet : Tablets)
        for (const TJobStep &step : tablet.Steps)
            bytes += step.Bytes;
    return bytes;
}

namespace {

QString NotInLibrary(const TTavLanguage &language, const QString &name) {
    return TTavLanguage::Format(language.SYSTEM_TASK_REASON_NOT_IN_LIBRARY(), {name});
}

// Takes the names the library lacks out of names, each as a failure, from the last chosen to
// the first.
QList<TJobFailure> TakeMissing(QStringList *names, const std::function<bool(const QString &)> &has,
                               const QString &checkPrompt, const TTavLanguage &language) {
    QList<TJobFailure> failures;
    for (qsizetype i = names->size() - 1; i >= 0; --i) {
        if (has(names->at(i)))
            continue;
        const QString name = names->takeAt(i);
        failures.append(
            {name, TTavLanguage::Format(checkPrompt, {name}), NotInLibrary(language, name)});
    }
    return failures;
}

// A file's size, or the files below a folder (links left out, as the push leaves them).
qint64 EntryBytes(const QString &path) {
    const qint64 folder = FolderBytes(path);
    return folder >= 0 ? folder : FileSizeOf(path);
}

std::function<bool()> StoppingOf(const TStepRun &run) {
    return [stop = run.Stop] { return stop.stop_requested(); };
}

// The task of installing a library entry (an APK or a split set) on one tablet, without its
// run.
TJobStep InstallTask(const QString &apkName, const QString &deviceName, const TPlanContext &context,
                     const TTavLanguage &language) {
    TJobStep step;
    step.File = apkName;
    step.Name =
        TTavLanguage::Format(language.SYSTEM_PROMPT_INSTALL_APP_TO_DEVICE(), {apkName, deviceName});
    step.Kind = TStepKind::Install;
    step.Bytes = EntryBytes(Library::LibraryApkPath(context.ProgramFolder, apkName));
    return step;
}

TJobStep InstallStep(const QString &apkName, const QString &deviceName, const TPlanContext &context,
                     const TTavLanguage &language, bool grant = false) {
    const QString path = Library::LibraryApkPath(context.ProgramFolder, apkName);
    const int threads = context.Threads;
    TJobStep step = InstallTask(apkName, deviceName, context, language);
    step.Run = [path, threads, grant](const TStepRun &run) -> std::optional<TStepResult> {
        const TDeviceInfoPtr &device = run.Device;
        // The turn covers the transfer only: while the tablet's package manager works, the
        // root port's bandwidth is free for others.
        auto turn =
            std::make_optional<TAdbTurn>(run.Turns, threads, device->RootPortKey, StoppingOf(run));
        if (!turn->ok())
            return std::nullopt;
        run.Started();
        TStepResult result;
        result.Ok = DeviceCommands::InstallAppByPush(
            device->Address(), path, [&turn] { turn.reset(); }, &result.Reason, run.Stop, grant);
        return result;
    };
    return step;
}

// A split APK set is unpacked once per job, by the first of its tablets that needs it, into
// the program's cache folder; the others wait for it. The folder goes with the plan.
class TSetUnpack {
public:
    TSetUnpack(QString container, QString programFolder)
        : container(std::move(container)), programFolder(std::move(programFolder)) {}

    // nullptr when a stop came first.
    const TApkSetInspection *Get(const std::stop_token &stop) {
        while (!lock.try_lock_for(std::chrono::milliseconds(100)))
            if (stop.stop_requested())
                return nullptr;
        const std::lock_guard held(lock, std::adopt_lock);
        if (done)
            return &inspection;
        const QString cache = ProgramCacheDir(programFolder);
        folder.emplace((cache.isEmpty() ? QDir::tempPath() + u'/' : cache) +
                       QStringLiteral("set-XXXXXX"));
        inspection = TApkSetInspection{};
        if (folder->isValid())
            inspection = InspectApkSet(container, folder->path(), true, stop);
        else
            inspection.Check = {TSetRefusal::Unreadable, folder->errorString()};
        // A stopped unpacking is no verdict on the set: the next tablet tries again.
        if (stop.stop_requested()) {
            folder.reset();
            return nullptr;
        }
        done = true;
        return &inspection;
    }

private:
    const QString container;
    const QString programFolder;
    std::timed_mutex lock;
    bool done = false;
    TApkSetInspection inspection;
    std::optional<QTemporaryDir> folder;
};

// The reason a set cannot be installed anywhere, or "".
QString SetUnusable(const TApkSetInspection &set) {
    const auto texts = TTavLanguage::Current();
    QString why;
    if (set.ToolMissing)
        why = TTavLanguage::Format(texts->SYS_SETTING_REASON_AAPT_MISSING(),
                                   {ToolPath(QStringLiteral("aapt")) + QStringLiteral(", ") +
                                    ToolPath(QStringLiteral("7z"))});
    else if (!set.Check)
        why = SetRefusalText(set.Check);
    return why.isEmpty() ? why
                         : TTavLanguage::Format(texts->SYSTEM_TASK_REASON_SET_UNUSABLE(), {why});
}

// One task per set and tablet: the tablet's traits, the splits they call for, the session
// install and the OBB files, each transfer in a turn.
TJobStep SetInstallStep(const QString &apkName, const QString &deviceName,
                        const std::shared_ptr<TSetUnpack> &unpack, const TPlanContext &context,
                        const TTavLanguage &language) {
    const int threads = context.Threads;
    // The container's size stands for what goes over: the chosen splits and the OBB files.
    TJobStep step = InstallTask(apkName, deviceName, context, language);
    step.Run = [unpack, threads](const TStepRun &run) -> std::optional<TStepResult> {
        const TDeviceInfoPtr &device = run.Device;
        const auto texts = TTavLanguage::Current();
        run.Started();
        TStepResult result;
        const TApkSetInspection *set = unpack->Get(run.Stop);
        if (!set) {
            result.Reason = texts->SYSTEM_TASK_REASON_STOPPED();
            return result;
        }
        result.Reason = SetUnusable(*set);
        if (!result.Reason.isEmpty())
            return result;
        QString words;
        const std::optional<TSplitTraits> traits =
            DeviceCommands::ReadSplitTraits(device->Address(), &words, run.Stop);
        if (!traits) {
            result.Reason =
                TTavLanguage::Format(texts->SYSTEM_TASK_REASON_TRAITS_UNREAD(), {words});
            return result;
        }
        // Install sessions came with Android 5.0 (API 21).
        if (traits->Sdk < 21) {
            result.Reason = TTavLanguage::Format(
                texts->SYSTEM_TASK_REASON_SPLITS_NEED_ANDROID_5(),
                {traits->Release.isEmpty() ? QStringLiteral("?") : traits->Release});
            return result;
        }
        const TSplitChoice choice =
            ChooseSplits(set->Contents, traits->Abis, traits->Density, traits->Locale);
        if (choice.NoAbiSplit) {
            result.Reason = TTavLanguage::Format(texts->SYSTEM_TASK_REASON_NO_ABI_SPLIT(),
                                                 {traits->Abis.join(QStringLiteral(", "))});
            return result;
        }
        QStringList apks{set->BasePath()};
        for (const TApkSetSplit &split : choice.Splits)
            apks.append(set->Folder + split.Entry);
        auto turn =
            std::make_optional<TAdbTurn>(run.Turns, threads, device->RootPortKey, StoppingOf(run));
        if (!turn->ok()) {
            result.Reason = texts->SYSTEM_TASK_REASON_STOPPED();
            return result;
        }
        result.Ok = DeviceCommands::InstallSetByPush(
            device->Address(), apks, [&turn] { turn.reset(); }, &result.Reason, run.Stop);
        for (const TObbFile &obb : set->Contents.Obbs) {
            if (!result.Ok)
                break;
            const TAdbTurn obbTurn(run.Turns, threads, device->RootPortKey, StoppingOf(run));
            if (!obbTurn.ok()) {
                result.Ok = false;
                result.Reason = texts->SYSTEM_TASK_REASON_STOPPED();
                break;
            }
            result.Ok = DeviceCommands::PushObb(device->Address(), set->Folder + obb.Entry,
                                                set->Package, obb.Name, &result.Reason, run.Stop);
        }
        return result;
    };
    return step;
}

// A mkdir is the tablet's own work: it moves no bytes over the hubs and takes no turn.
TJobStep SyncFolderStep(const QString &deviceName, const TPlanContext &context,
                        const TTavLanguage &language) {
    const QString syncName = context.SyncName;
    TJobStep step;
    step.File = syncName;
    step.Name = TTavLanguage::Format(language.SYSTEM_PROMPT_CREATE_PATH_TO_DEVICE(), {deviceName});
    step.Kind = TStepKind::Shell;
    step.Run = [syncName](const TStepRun &run) -> std::optional<TStepResult> {
        const TDeviceInfoPtr &device = run.Device;
        run.Started();
        TStepResult result;
        result.Ok = DeviceCommands::MkDir(device->Address(), syncName, &result.Reason, run.Stop);
        return result;
    };
    // A tablet without its sync folder gets nothing pushed.
    step.LaterStepsFailWith = [](const QString &reason) {
        return TTavLanguage::Format(TTavLanguage::Current()->SYSTEM_TASK_REASON_NO_SYNC_FOLDER(),
                                    {reason.trimmed()});
    };
    return step;
}

TJobStep SendStep(const QString &name, const QString &deviceName, const TPlanContext &context,
                  const TTavLanguage &language) {
    const QString path = Library::LibraryFilePath(context.ProgramFolder, name);
    const int threads = context.Threads;
    TJobStep step;
    step.File = name;
    step.Name = TTavLanguage::Format(QFileInfo(path).isFile()
                                         ? language.SYSTEM_PROMPT_PUSH_FILE_TO_DEVICE()
                                         : language.SYSTEM_PROMPT_PUSH_PATH_TO_DEVICE(),
                                     {name, deviceName});
    step.Kind = TStepKind::Push;
    step.Bytes = EntryBytes(path);
    step.Run = [name, path, threads](const TStepRun &run) -> std::optional<TStepResult> {
        const TDeviceInfoPtr &device = run.Device;
        run.Started();
        const QFileInfo entry(path);
        TStepResult result;
        // An entry taken out of the library since the check has nothing to push; it is not
        // reported as pushed.
        if (!entry.isFile() && !entry.isDir()) {
            result.Reason = NotInLibrary(*TTavLanguage::Current(), name);
            return result;
        }
        TAdbTurn turn(run.Turns, threads, device->RootPortKey, StoppingOf(run));
        if (!turn.ok()) {
            result.Reason = TTavLanguage::Current()->SYSTEM_TASK_REASON_STOPPED();
            return result;
        }
        // A folder goes in one push, every file below it at any depth.
        result.Ok =
            entry.isFile()
                ? DeviceCommands::PushFile(device->Address(), path, &result.Reason, run.Stop)
                : DeviceCommands::PushFolder(device->Address(), path, &result.Reason, run.Stop);
        return result;
    };
    return step;
}

TJobStep UninstallStep(const QString &package, const QString &deviceName,
                       const TTavLanguage &language) {
    TJobStep step;
    step.File = package;
    step.Name = TTavLanguage::Format(language.SYSTEM_PROMPT_UNINSTALL_APP_FROM_DEVICE(),
                                     {package, deviceName});
    step.Kind = TStepKind::PackageManager;
    step.Run = [package](const TStepRun &run) -> std::optional<TStepResult> {
        const TDeviceInfoPtr &device = run.Device;
        run.Started();
        TStepResult result;
        result.Ok =
            DeviceCommands::UninstallApp(device->Address(), package, &result.Reason, run.Stop);
        return result;
    };
    return step;
}

TJobStep RecycleStep(const QString &deviceName, const TPlanContext &context,
                     const TTavLanguage &language) {
    const QString syncName = context.SyncName;
    TJobStep step;
    step.File = syncName + QStringLiteral("/*");
    step.Name =
        TTavLanguage::Format(language.SYSTEM_PROMPT_DELETE_FILE_FROM_DEVICE(), {deviceName});
    step.Kind = TStepKind::Shell;
    step.Run = [syncName](const TStepRun &run) -> std::optional<TStepResult> {
        const TDeviceInfoPtr &device = run.Device;
        run.Started();
        TStepResult result;
        result.Ok =
            DeviceCommands::RemoveFiles(device->Address(), syncName, &result.Reason, run.Stop);
        return result;
    };
    return step;
}

TJobStep ShutdownStep(const QString &deviceName, const TTavLanguage &language) {
    TJobStep step;
    // The command's caption in the language of the moment the plan is made.
    step.File = language.SYSTEM_PROMPT_SHUTDOWN();
    step.Name = TTavLanguage::Format(language.SYSTEM_PROMPT_SHUTDOWN_DEVICE(), {deviceName});
    step.Kind = TStepKind::Shell;
    step.Run = [](const TStepRun &run) -> std::optional<TStepResult> {
        const TDeviceInfoPtr &device = run.Device;
        run.Started();
        TStepResult result;
        result.Ok = DeviceCommands::PowerOff(device->Address(), &result.Reason, run.Stop);
        return result;
    };
    return step;
}

} // namespace

TJobStep JobSteps::Install(const QString &apkName, const QString &deviceName,
                           const TPlanContext &context, const TTavLanguage &language, bool grant) {
    return InstallStep(apkName, deviceName, context, language, grant);
}

TJobStep JobSteps::SyncFolder(const QString &deviceName, const TPlanContext &context,
                              const TTavLanguage &language) {
    return SyncFolderStep(deviceName, context, language);
}

TJobStep JobSteps::Send(const QString &name, const QString &deviceName, const TPlanContext &context,
                        const TTavLanguage &language) {
    return SendStep(name, deviceName, context, language);
}

TJobStep JobSteps::Uninstall(const QString &package, const QString &deviceName,
                             const TTavLanguage &language) {
    return UninstallStep(package, deviceName, language);
}

TJobPlan MakeJobPlan(const TJobChoice &choice, const TDeviceList &tablets,
                     const TPlanContext &context) {
    const auto language = TTavLanguage::Current();
    TJobPlan plan;
    plan.Kind = choice.Kind;
    QStringList names = choice.Names;
    if (choice.Kind == TJobKind::Install)
        plan.Failures = TakeMissing(
            &names,
            [&](const QString &name) {
                return QFileInfo(Library::LibraryApkPath(context.ProgramFolder, name)).isFile();
            },
            language->SYSTEM_PROMPT_DETECT_APK_EXISTS(), *language);
    else if (choice.Kind == TJobKind::Send)
        plan.Failures = TakeMissing(
            &names,
            [&](const QString &name) {
                return QFileInfo::exists(Library::LibraryFilePath(context.ProgramFolder, name));
            },
            language->SYSTEM_PROMPT_DETECT_FILE_EXISTS(), *language);

    std::map<QString, std::shared_ptr<TSetUnpack>> unpacks; // the sets among the names
    if (choice.Kind == TJobKind::Install)
        for (const QString &name : std::as_const(names))
            if (IsApkSetName(name))
                unpacks[name] = std::make_shared<TSetUnpack>(
                    Library::LibraryApkPath(context.ProgramFolder, name), context.ProgramFolder);

    for (const TDeviceInfoPtr &device : tablets) {
        if (!device)
            continue;
        TTabletPlan tablet;
        tablet.Device = device;
        tablet.Tablet = device->Key();
        const QString deviceName = device->Get(&TDeviceInfo::Name);
        switch (choice.Kind) {
        case TJobKind::Install:
            for (const QString &apkName : std::as_const(names))
                tablet.Steps.append(
                    unpacks.contains(apkName)
                        ? SetInstallStep(apkName, deviceName, unpacks[apkName], context, *language)
                        : InstallStep(apkName, deviceName, context, *language));
            break;
        case TJobKind::Send:
            // The sync folder first, then one step per entry.
            tablet.Steps.append(SyncFolderStep(deviceName, context, *language));
            for (const QString &name : std::as_const(names))
                tablet.Steps.append(SendStep(name, deviceName, context, *language));
            break;
        case TJobKind::Uninstall:
            for (const QString &package : std::as_const(names))
                tablet.Steps.append(UninstallStep(package, deviceName, *language));
            break;
        case TJobKind::Recycle:
            tablet.Steps.append(RecycleStep(deviceName, context, *language));
            break;
        case TJobKind::Shutdown:
            tablet.Steps.append(ShutdownStep(deviceName, *language));
            break;
        }
        const QString prefix = PositionPrefix(device->Position);
        for (TJobStep &step : tablet.Steps)
            step.Name.prepend(prefix);
        plan.Tablets.append(std::move(tablet));
    }
    return plan;
}

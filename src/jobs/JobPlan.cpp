#include "jobs/JobPlan.h"

#include "common/TavLanguage.h"
#include "device/DeviceCommands.h"
#include "jobs/TaskInfo.h"
#include "store/Library.h"

#include <QFileInfo>

int TJobPlan::TaskCount() const {
    qsizetype count = Failures.size();
    for (const TTabletPlan &tablet : Tablets)
        count += tablet.Steps.size();
    return int(count);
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

std::function<bool()> StoppingOf(const TStepRun &run) {
    return [stop = run.Stop] { return stop.stop_requested(); };
}

TJobStep InstallStep(const QString &apkName, const QString &deviceName, const TPlanContext &context,
                     const TTavLanguage &language) {
    const QString path = Library::LibraryApkPath(context.ProgramFolder, apkName);
    const int threads = context.Threads;
    TJobStep step;
    step.File = apkName;
    step.Name =
        TTavLanguage::Format(language.SYSTEM_PROMPT_INSTALL_APP_TO_DEVICE(), {apkName, deviceName});
    step.Kind = TStepKind::Install;
    step.Run = [path, threads](const TStepRun &run) -> std::optional<TStepResult> {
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
            device->Address(), path, [&turn] { turn.reset(); }, &result.Reason, run.Stop);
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
                tablet.Steps.append(InstallStep(apkName, deviceName, context, *language));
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

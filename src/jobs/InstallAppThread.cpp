#include "jobs/InstallAppThread.h"
#include "device/DeviceCommands.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "jobs/TaskInfo.h"
#include "store/Library.h"

#include <QFileInfo>

#include <optional>

TInstallAppThread::TInstallAppThread(TDeviceList devices, QStringList apkNames, QString baseFolder,
                                     int threadCount)
    : TJobThread(std::move(devices)), apkNames(std::move(apkNames)),
      baseFolder(std::move(baseFolder)), threadCount(threadCount) {}

void TInstallAppThread::Run() {
    const auto language = TTavLanguage::Current();

    // From the end, so taking a name out keeps the indexes still to be visited.
    for (qsizetype i = apkNames.size() - 1; i >= 0; --i) {
        if (Terminated())
            break;
        if (QFileInfo(Library::LibraryApkPath(baseFolder, apkNames.at(i))).isFile())
            continue;
        const QString name = apkNames.takeAt(i);
        const TTaskInfoPtr task = NewTask(
            name, TTavLanguage::Format(language->SYSTEM_PROMPT_DETECT_APK_EXISTS(), {name}));
        FinishTask(task, false,
                   TTavLanguage::Format(language->SYSTEM_TASK_REASON_NOT_IN_LIBRARY(), {name}));
    }

    MakeWaitingTasks([&](const TDeviceInfo &device) {
        TTaskNames names;
        for (const QString &apkName : std::as_const(apkNames))
            names.append(
                {apkName, TTavLanguage::Format(language->SYSTEM_PROMPT_INSTALL_APP_TO_DEVICE(),
                                               {apkName, device.Get(&TDeviceInfo::Name)})});
        return names;
    });
    StartPerDevice([this](TDeviceHold tablet) {
        const QList<TTaskInfoPtr> tasks = TasksOf(tablet.Devices().value(0));
        return std::make_unique<TInstallAppExecThread>(std::move(tablet), apkNames, tasks,
                                                       baseFolder, threadCount);
    });
}

TInstallAppExecThread::TInstallAppExecThread(TDeviceHold tablet, QStringList apkNames,
                                             QList<TTaskInfoPtr> tasks, QString baseFolder,
                                             int threadCount)
    : hold(std::move(tablet)), device(hold.Devices().value(0)), apkNames(std::move(apkNames)),
      tasks(std::move(tasks)), baseFolder(std::move(baseFolder)), threadCount(threadCount) {}

void TInstallAppExecThread::Execute() {
    for (qsizetype i = 0; i < apkNames.size() && i < tasks.size(); ++i) {
        if (Stopping())
            break;
        // The turn covers the transfer only: while the tablet's package manager works, the
        // root port's bandwidth is free for others.
        auto turn = std::make_optional<TAdbTurn>(threadCount, device->RootPort,
                                                 [this] { return Stopping(); });
        if (!turn->ok())
            break;
        const TTaskInfoPtr &task = tasks.at(i);
        StartTask(task);
        QString reason;
        const bool ok = DeviceCommands::InstallAppByPush(
            device->Address(), Library::LibraryApkPath(baseFolder, apkNames.at(i)),
            [&turn] { turn.reset(); }, &reason, StopToken());
        FinishTask(task, ok, reason);
    }
    FinishUnfinished(tasks, TTavLanguage::Current()->SYSTEM_TASK_REASON_STOPPED());
}

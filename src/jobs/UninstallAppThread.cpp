#include "jobs/UninstallAppThread.h"
#include "device/DeviceCommands.h"

#include "common/TavLanguage.h"
#include "jobs/TaskInfo.h"

TUninstallAppThread::TUninstallAppThread(TDeviceList devices, QStringList packageNames)
    : TJobThread(std::move(devices)), packageNames(std::move(packageNames)) {}

void TUninstallAppThread::Run() {
    const auto language = TTavLanguage::Current();
    MakeWaitingTasks([&](const TDeviceInfo &device) {
        TTaskNames names;
        for (const QString &package : std::as_const(packageNames))
            names.append(
                {package, TTavLanguage::Format(language->SYSTEM_PROMPT_UNINSTALL_APP_FROM_DEVICE(),
                                               {package, device.Get(&TDeviceInfo::Name)})});
        return names;
    });
    for (const TDeviceInfoPtr &device : std::as_const(devices)) {
        const QList<TTaskInfoPtr> tasks = TasksOf(device);
        for (qsizetype i = 0; i < packageNames.size(); ++i) {
            if (Terminated())
                return;
            StartTask(tasks.at(i));
            QString reason;
            const bool ok = DeviceCommands::UninstallApp(device->Address(), packageNames.at(i),
                                                         &reason, StopToken());
            FinishTask(tasks.at(i), ok, reason);
        }
    }
}

#include "jobs/UninstallAppThread.h"

#include "common/TavLanguage.h"
#include "jobs/TaskInfo.h"

TUninstallAppThread::TUninstallAppThread(TDeviceList devices, QStringList packageNames)
    : TJobThread(std::move(devices)), packageNames(std::move(packageNames)) {}

void TUninstallAppThread::Run() {
    const auto language = TTavLanguage::Current();
    for (const TDeviceInfoPtr &device : std::as_const(devices)) {
        const QString deviceName = device->Get(&TDeviceInfo::Name);
        for (const QString &package : std::as_const(packageNames)) {
            if (Terminated())
                return;
            const TTaskInfoPtr task = NewTask(
                package, TTavLanguage::Format(language->SYSTEM_PROMPT_UNINSTALL_APP_FROM_DEVICE(),
                                              {package, deviceName}));
            QString reason;
            const bool ok = TDevice::UninstallApp(device->Serial, package, &reason, StopToken());
            FinishTask(task, ok, reason);
        }
    }
}

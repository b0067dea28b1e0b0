#include "jobs/DeleteFileThread.h"
#include "device/DeviceCommands.h"

#include "common/Global.h"
#include "common/TavLanguage.h"
#include "jobs/TaskInfo.h"

TDeleteFileThread::TDeleteFileThread(TDeviceList devices) : TJobThread(std::move(devices)) {}

void TDeleteFileThread::Run() {
    const auto language = TTavLanguage::Current();
    MakeWaitingTasks([&](const TDeviceInfo &device) {
        return TTaskNames{{SyncName + QStringLiteral("/*"),
                           TTavLanguage::Format(language->SYSTEM_PROMPT_DELETE_FILE_FROM_DEVICE(),
                                                {device.Get(&TDeviceInfo::Name)})}};
    });
    for (const TDeviceInfoPtr &device : std::as_const(devices)) {
        if (Terminated())
            return;
        const TTaskInfoPtr task = TasksOf(device).value(0);
        StartTask(task);
        QString reason;
        const bool ok =
            DeviceCommands::RemoveFiles(device->Address(), SyncName, &reason, StopToken());
        FinishTask(task, ok, reason);
    }
}

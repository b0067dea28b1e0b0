#include "jobs/ShutdownThread.h"
#include "device/DeviceCommands.h"

#include "common/TavLanguage.h"
#include "jobs/TaskInfo.h"

TShutdownThread::TShutdownThread(TDeviceList devices) : TJobThread(std::move(devices)) {}

void TShutdownThread::Run() {
    const auto language = TTavLanguage::Current();
    // The command's caption in the language of the moment the tasks are made.
    MakeWaitingTasks([&](const TDeviceInfo &device) {
        return TTaskNames{{language->SYSTEM_PROMPT_SHUTDOWN(),
                           TTavLanguage::Format(language->SYSTEM_PROMPT_SHUTDOWN_DEVICE(),
                                                {device.Get(&TDeviceInfo::Name)})}};
    });
    for (const TDeviceInfoPtr &device : std::as_const(devices)) {
        if (Terminated())
            return;
        const TTaskInfoPtr task = TasksOf(device).value(0);
        StartTask(task);
        QString reason;
        const bool ok = DeviceCommands::PowerOff(device->Address(), &reason, StopToken());
        FinishTask(task, ok, reason);
    }
}

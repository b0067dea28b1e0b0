#include "jobs/ShutdownThread.h"

#include "common/TavLanguage.h"
#include "jobs/TaskInfo.h"

TShutdownThread::TShutdownThread(TDeviceList devices) : TJobThread(std::move(devices)) {}

void TShutdownThread::Run() {
    const auto language = TTavLanguage::Current();
    for (const TDeviceInfoPtr &device : std::as_const(devices)) {
        if (Terminated())
            return;
        // The command's caption in the language of the moment the task is made.
        const TTaskInfoPtr task =
            NewTask(language->SYSTEM_PROMPT_SHUTDOWN(),
                    TTavLanguage::Format(language->SYSTEM_PROMPT_SHUTDOWN_DEVICE(),
                                         {device->Get(&TDeviceInfo::Name)}));
        QString reason;
        const bool ok = TDevice::PowerOff(device->Serial, &reason, StopToken());
        FinishTask(task, ok, reason);
    }
}

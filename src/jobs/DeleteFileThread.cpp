#include "jobs/DeleteFileThread.h"

#include "common/Global.h"
#include "common/TavLanguage.h"
#include "jobs/TaskInfo.h"

TDeleteFileThread::TDeleteFileThread(TDeviceList devices) : TJobThread(std::move(devices)) {}

void TDeleteFileThread::Run() {
    const auto language = TTavLanguage::Current();
    for (const TDeviceInfoPtr &device : std::as_const(devices)) {
        if (Terminated())
            return;
        const TTaskInfoPtr task =
            NewTask(SyncName + QStringLiteral("/*"),
                    TTavLanguage::Format(language->SYSTEM_PROMPT_DELETE_FILE_FROM_DEVICE(),
                                         {device->Get(&TDeviceInfo::Name)}));
        QString reason;
        const bool ok = TDevice::RemoveFiles(device->Serial, SyncName, &reason, StopToken());
        FinishTask(task, ok, reason);
    }
}

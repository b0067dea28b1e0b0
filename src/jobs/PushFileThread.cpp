#include "jobs/PushFileThread.h"
#include "device/DeviceCommands.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "jobs/TaskInfo.h"
#include "store/Library.h"

#include <QFileInfo>

TPushFileThread::TPushFileThread(TDeviceList devices, QStringList fileNames, QString baseFolder,
                                 int threadCount)
    : TJobThread(std::move(devices)), fileNames(std::move(fileNames)),
      baseFolder(std::move(baseFolder)), threadCount(threadCount) {}

void TPushFileThread::Run() {
    const auto language = TTavLanguage::Current();

    for (qsizetype i = fileNames.size() - 1; i >= 0; --i) {
        if (Stopping())
            break;
        if (QFileInfo::exists(Library::LibraryFilePath(baseFolder, fileNames.at(i))))
            continue;
        const QString name = fileNames.takeAt(i);
        const TTaskInfoPtr task = NewTask(
            name, TTavLanguage::Format(language->SYSTEM_PROMPT_DETECT_FILE_EXISTS(), {name}));
        FinishTask(task, false,
                   TTavLanguage::Format(language->SYSTEM_TASK_REASON_NOT_IN_LIBRARY(), {name}));
    }

    // The sync folder first, then one task per entry.
    MakeWaitingTasks([&](const TDeviceInfo &device) {
        const QString deviceName = device.Get(&TDeviceInfo::Name);
        TTaskNames names{
            {SyncName,
             TTavLanguage::Format(language->SYSTEM_PROMPT_CREATE_PATH_TO_DEVICE(), {deviceName})}};
        for (const QString &name : std::as_const(fileNames)) {
            const bool isFile = QFileInfo(Library::LibraryFilePath(baseFolder, name)).isFile();
            names.append(
                {name, TTavLanguage::Format(isFile ? language->SYSTEM_PROMPT_PUSH_FILE_TO_DEVICE()
                                                   : language->SYSTEM_PROMPT_PUSH_PATH_TO_DEVICE(),
                                            {name, deviceName})});
        }
        return names;
    });
    StartPerDevice([this](TDeviceHold tablet) {
        const QList<TTaskInfoPtr> tasks = TasksOf(tablet.Devices().value(0));
        return std::make_unique<TPushFileExecThread>(std::move(tablet), fileNames, tasks,
                                                     baseFolder, threadCount);
    });
}

TPushFileExecThread::TPushFileExecThread(TDeviceHold tablet, QStringList fileNames,
                                         QList<TTaskInfoPtr> tasks, QString baseFolder,
                                         int threadCount)
    : hold(std::move(tablet)), device(hold.Devices().value(0)), fileNames(std::move(fileNames)),
      tasks(std::move(tasks)), baseFolder(std::move(baseFolder)), threadCount(threadCount) {}

bool TPushFileExecThread::Push(const QString &hostPath, bool folder, QString *reason) {
    TAdbTurn turn(threadCount, device->RootPort, [this] { return Stopping(); });
    if (!turn.ok()) {
        *reason = TTavLanguage::Current()->SYSTEM_TASK_REASON_STOPPED();
        return false;
    }
    return folder ? DeviceCommands::PushFolder(device->Address(), hostPath, reason, StopToken())
                  : DeviceCommands::PushFile(device->Address(), hostPath, reason, StopToken());
}

void TPushFileExecThread::Execute() {
    const auto language = TTavLanguage::Current();
    if (tasks.size() != fileNames.size() + 1)
        return;

    // The sync folder first: a tablet without it gets nothing pushed.
    bool folderMade = false;
    QString folderReason = language->SYSTEM_TASK_REASON_STOPPED();
    {
        TAdbTurn turn(threadCount, device->RootPort, [this] { return Stopping(); });
        if (turn.ok()) {
            StartTask(tasks.at(0));
            folderMade =
                DeviceCommands::MkDir(device->Address(), SyncName, &folderReason, StopToken());
            FinishTask(tasks.at(0), folderMade, folderReason);
            if (!folderMade)
                folderReason = TTavLanguage::Format(language->SYSTEM_TASK_REASON_NO_SYNC_FOLDER(),
                                                    {folderReason.trimmed()});
        }
    }

    for (qsizetype i = 0; folderMade && i < fileNames.size(); ++i) {
        if (Stopping())
            break;
        const QString &name = fileNames.at(i);
        const TTaskInfoPtr &task = tasks.at(i + 1);
        StartTask(task);
        const QString path = Library::LibraryFilePath(baseFolder, name);
        QString reason;
        if (QFileInfo(path).isFile()) {
            FinishTask(task, Push(path, false, &reason), reason);
            continue;
        }
        // An entry taken out of the library since the check has nothing to push; it is not
        // reported as pushed.
        if (!QFileInfo(path).isDir()) {
            FinishTask(task, false,
                       TTavLanguage::Format(language->SYSTEM_TASK_REASON_NOT_IN_LIBRARY(), {name}));
            continue;
        }
        // A folder goes in one push, every file below it at any depth.
        FinishTask(task, Push(path, true, &reason), reason);
    }
    FinishUnfinished(tasks, folderMade ? language->SYSTEM_TASK_REASON_STOPPED() : folderReason);
}

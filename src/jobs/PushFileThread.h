#pragma once

#include "jobs/JobThread.h"
#include "jobs/TaskInfo.h"

// Copies chosen entries of the library file folder (files and whole folders) into the sync
// folder of every tablet of the list: checks the entries, then starts one
// TPushFileExecThread per tablet and ends.
class TPushFileThread : public TJobThread {
public:
    // fileNames: the library's FileName values. baseFolder: ProgramDir. threadCount: as for
    // TInstallAppThread.
    TPushFileThread(TDeviceList devices, QStringList fileNames, QString baseFolder,
                    int threadCount = 0);

protected:
    void Run() override;

private:
    QStringList fileNames;
    QString baseFolder;
    int threadCount;
};

// Makes the sync folder on one tablet and pushes the entries one after another; its hold
// gives the tablet back at the end.
class TPushFileExecThread : public TWorkerThread {
public:
    // tasks: the waiting tasks of this tablet: the sync folder's, then one per entry.
    TPushFileExecThread(TDeviceHold tablet, QStringList fileNames, QList<TTaskInfoPtr> tasks,
                        QString baseFolder, int threadCount = 0);

protected:
    void Execute() override;

private:
    // One push of a file or a whole folder, in its turn. False also when the worker was
    // stopped before it ran.
    bool Push(const QString &hostPath, bool folder, QString *reason);

    TDeviceHold hold;
    TDeviceInfoPtr device;
    QStringList fileNames;
    QList<TTaskInfoPtr> tasks;
    QString baseFolder;
    int threadCount;
};

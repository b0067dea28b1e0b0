#pragma once

#include "jobs/JobThread.h"
#include "jobs/TaskInfo.h"

// Installs the chosen library APKs on every tablet of the list: checks the library copies,
// then starts one TInstallAppExecThread per tablet and ends.
class TInstallAppThread : public TJobThread {
public:
    // apkNames: the library's ApkName values. baseFolder: ProgramDir. threadCount: the stored
    // thread count, the most install and push adb runs at once across all jobs (below 1: no
    // limit).
    TInstallAppThread(TDeviceList devices, QStringList apkNames, QString baseFolder,
                      int threadCount = 0);

protected:
    void Run() override;

private:
    QStringList apkNames;
    QList<TTaskInfoPtr> tasks;
    QString baseFolder;
    int threadCount;
};

// Installs the APKs on one tablet, one after another; its hold gives the tablet back at the
// end.
class TInstallAppExecThread : public TWorkerThread {
public:
    // tasks: the waiting task of each APK on this tablet, in the same order.
    TInstallAppExecThread(TDeviceHold tablet, QStringList apkNames, QList<TTaskInfoPtr> tasks,
                          QString baseFolder, int threadCount = 0);

protected:
    void Execute() override;

private:
    TDeviceHold hold;
    TDeviceInfoPtr device;
    QStringList apkNames;
    QList<TTaskInfoPtr> tasks;
    QString baseFolder;
    int threadCount;
};

#pragma once

// What the job tests against the simulator share: a private adb server with a cart, a
// throw-away program folder with its library folders, the tablets as a job's list, and the
// cart's executor, task log and turns.

#include "device/Turns.h"
#include "jobs/JobExecutor.h"
#include "jobs/JobPlan.h"
#include "jobs/TaskInfo.h"
#include "jobs/TaskLog.h"

#include "../support/TestSupport.h"
#include "sim/testing/SimFixture.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class TJobsSimTest {
public:
    TJobsSimTest();
    ~TJobsSimTest();

    // Starts the cart; the task log starts empty.
    bool Start(int tablets);
    bool Start(const std::vector<TSimTabletProfile> &profiles);

    // Tablet i as the main window would hand it over: position i + 1, name "Tab <i+1>", the
    // root-hub port the simulator's USB tree (Usb) gives it, taken into the job.
    TDeviceList Devices();
    TDeviceList Devices(const QList<int> &indexes);

    // Writes a real APK built with aapt into the library's app folder under its bracketed
    // name; returns the library name ("alpha.apk").
    QString AddLibraryApk(const QString &fileName, const QString &package);
    // A file of the library file folder (relative path, folders made), with given bytes.
    QString AddLibraryFile(const QString &relativePath, const QByteArray &bytes);
    QString LibraryFileDir() const;
    // What the tablet holds in /data/local/tmp (where installs put their APKs), dot files too.
    QStringList TempFilesOn(int tablet);

    // The plan of choice over devices, made as the window makes it (threads: the thread
    // count).
    TJobPlan Plan(const TJobChoice &choice, const TDeviceList &devices, int threads = 0) const;
    // Starts that plan on Jobs with Log and Turns.
    quint64 StartJob(const TJobChoice &choice, const TDeviceList &devices, int threads = 0,
                     std::function<void()> onDone = {});
    // Starts it and waits until every worker of Jobs has ended.
    bool RunJob(const TJobChoice &choice, const TDeviceList &devices, int threads = 0,
                std::chrono::milliseconds deadline = std::chrono::seconds(120));
    QList<TTaskInfo> Tasks() const { return Log->Copy(); }

    std::shared_ptr<TTaskLog> Log = std::make_shared<TTaskLog>();
    std::shared_ptr<TTurnScheduler> Turns = std::make_shared<TTurnScheduler>();
    TJobExecutor Jobs;
    TSimFixture Sim;
    TTempProgramDir Program;
    TSimUsbLayout Usb;
};

// The tasks whose names begin with the given position prefix, in list order.
QList<TTaskInfo> TasksOf(const QList<TTaskInfo> &tasks, int position);

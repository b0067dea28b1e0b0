#include "JobsTestSupport.h"

#include "common/Global.h"
#include "common/TavFunction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TJobsSimTest::TJobsSimTest() {
    QDir().mkpath(ProgramDir + SyncAppDir);
    QDir().mkpath(ProgramDir + SyncFileDir);
}

TJobsSimTest::~TJobsSimTest() {
    // Nothing a test started may outlive its cart.
    Jobs.Close(std::chrono::seconds(60));
}

bool TJobsSimTest::Start(int tablets) {
    return Sim.Start(tablets);
}

bool TJobsSimTest::Start(const std::vector<TSimTabletProfile> &profiles) {
    return Sim.Start(profiles);
}

TDeviceList TJobsSimTest::Devices() {
    QList<int> all;
    for (int i = 0; i < Sim.Count(); ++i)
        all.append(i);
    return Devices(all);
}

TDeviceList TJobsSimTest::Devices(const QList<int> &indexes) {
    TDeviceList list;
    for (const int i : indexes) {
        auto device = std::make_shared<TDeviceInfo>();
        device->Position = i + 1;
        const TSimUsbPlace place = SimUsbPlaceOf(i, Usb);
        device->RootPortKey = QStringLiteral("%1-%2").arg(place.Bus).arg(place.RootPort);
        device->Serial = Sim.Serial(i);
        device->Set(&TDeviceInfo::Name, QStringLiteral("Tab %1").arg(i + 1));
        device->InJob = true;
        list.append(device);
    }
    return list;
}

QString TJobsSimTest::AddLibraryApk(const QString &fileName, const QString &package) {
    const QString built = BuildTestApk(Sim.TempDir(), package, package, QStringLiteral("1.0"));
    if (built.isEmpty())
        return QString();
    const QString target = ProgramDir + SyncAppDir + BracketFileName(fileName);
    QFile::remove(target);
    if (!QFile::copy(built, target))
        return QString();
    return fileName;
}

QString TJobsSimTest::AddLibraryFile(const QString &relativePath, const QByteArray &bytes) {
    const QString path = LibraryFileDir() + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

QString TJobsSimTest::LibraryFileDir() const {
    return ProgramDir + SyncFileDir;
}

QStringList TJobsSimTest::TempFilesOn(int tablet) {
    return QDir(Sim.Tablet(tablet).HostPath(QStringLiteral("/data/local/tmp")))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

TJobPlan TJobsSimTest::Plan(const TJobChoice &choice, const TDeviceList &devices,
                            int threads) const {
    return MakeJobPlan(choice, devices, {ProgramDir, SyncName, threads});
}

quint64 TJobsSimTest::StartJob(const TJobChoice &choice, const TDeviceList &devices, int threads,
                               std::function<void()> onDone) {
    return Jobs.Start(Plan(choice, devices, threads), Log, Turns, std::move(onDone));
}

bool TJobsSimTest::RunJob(const TJobChoice &choice, const TDeviceList &devices, int threads,
                          std::chrono::milliseconds deadline) {
    StartJob(choice, devices, threads);
    return Jobs.Wait(deadline);
}

QList<TTaskInfo> TasksOf(const QList<TTaskInfo> &tasks, int position) {
    const QString prefix = PositionPrefix(position);
    QList<TTaskInfo> mine;
    for (const TTaskInfo &task : tasks)
        if (task.TaskName.startsWith(prefix))
            mine.append(task);
    return mine;
}

#if defined(__SANITIZE_THREAD__)
// Qt starts tools with vfork. The child shares the parent's memory until it execs, so
// ThreadSanitizer's "forked after threads" mark lands in the parent, and the next thread the
// parent starts aborts with "starting new threads after multi-threaded fork". The child
// only execs, so the check does not apply here.
extern "C" const char *__tsan_default_options() {
    return "die_after_fork=0";
}
#endif

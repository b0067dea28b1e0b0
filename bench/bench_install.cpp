// Install of one 20 MiB APK on 16 and on 64 simulated tablets, each limited to 30 MB/s:
// wall time of the install job against the same job on one tablet alone, and against a plain
// sequential loop of "adb install -r" over the same tablets, measured in one run.
//
//     bench_install [--tablets 64] [--sizes 16,64] [--mib 20] [--rate 30] [--profile instant]

#include "bench/BenchCart.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "device/Turns.h"
#include "jobs/JobExecutor.h"
#include "jobs/JobPlan.h"
#include "jobs/TaskInfo.h"
#include "jobs/TaskLog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

TDeviceList DevicesOf(TBenchCart &sim, int count) {
    TDeviceList list;
    for (int i = 0; i < count; ++i) {
        auto device = std::make_shared<TDeviceInfo>();
        device->Position = i + 1;
        device->Serial = sim.Serial(i);
        device->Set(&TDeviceInfo::Name, QStringLiteral("Tab %1").arg(i + 1));
        device->InJob = true;
        list.append(device);
    }
    return list;
}

// Seconds for the install job over the first count tablets; failures counted in *failed.
double TimeJob(TBenchCart &sim, int count, const QString &apkName, int *failed) {
    auto log = std::make_shared<TTaskLog>();
    TJobExecutor jobs;
    QElapsedTimer timer;
    timer.start();
    jobs.Start(MakeJobPlan({TJobKind::Install, {apkName}}, DevicesOf(sim, count),
                           {ProgramDir, SyncName, 0}),
               log, std::make_shared<TTurnScheduler>());
    jobs.Wait(std::chrono::minutes(20));
    const double seconds = timer.nsecsElapsed() / 1e9;
    *failed = 0;
    for (const TTaskInfo &task : log->Copy())
        if (!task.Succeeded)
            ++*failed;
    return seconds;
}

double TimeSequential(TBenchCart &sim, int count, const QString &apkPath, int *failed) {
    QElapsedTimer timer;
    timer.start();
    *failed = 0;
    for (int i = 0; i < count; ++i) {
        const QString out =
            RunTool({ToolPath(QStringLiteral("adb")), QStringLiteral("-s"), sim.Serial(i),
                     QStringLiteral("install"), QStringLiteral("-r"), apkPath})
                .Output;
        if (!out.contains(QStringLiteral("Success")))
            ++*failed;
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    AddBenchCartOptions(&parser, 64);
    parser.addOption({QStringLiteral("sizes"), QStringLiteral("Job sizes, up to --tablets."),
                      QStringLiteral("list"), QStringLiteral("16,64")});
    parser.addOption({QStringLiteral("mib"), QStringLiteral("APK size in MiB."),
                      QStringLiteral("N"), QStringLiteral("20")});
    parser.addOption({QStringLiteral("rate"), QStringLiteral("MB/s per tablet."),
                      QStringLiteral("N"), QStringLiteral("30")});
    parser.process(app);
    const TBenchCartOptions cartOptions = BenchCartOptions(parser);
    QList<int> sizes;
    for (const QString &s : parser.value(QStringLiteral("sizes")).split(u','))
        sizes.append(std::clamp(s.toInt(), 1, cartOptions.Tablets));
    const qint64 mib = parser.value(QStringLiteral("mib")).toLongLong();
    const qint64 rateMB = parser.value(QStringLiteral("rate")).toLongLong();

    QTemporaryDir program;
    ProgramDir = program.path() + u'/';
    QFile::link(app.applicationDirPath() + QStringLiteral("/tools"),
                ProgramDir + QStringLiteral("tools"));
    QDir().mkpath(ProgramDir + SyncAppDir);

    const QString apk = BuildBigApk(program.path() + QStringLiteral("/build"), mib << 20);
    if (apk.isEmpty())
        return 1;
    const QString apkName = QStringLiteral("big.apk");
    const QString library = ProgramDir + SyncAppDir + BracketFileName(apkName);
    QFile::copy(apk, library);

    TBenchCart sim;
    if (!sim.Start(cartOptions)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.ErrorText()));
        return 1;
    }
    for (int i = 0; i < sim.Count(); ++i)
        sim.Control(QStringLiteral("rate %1 %2").arg(i).arg(rateMB * 1000 * 1000));

    std::printf("install of a %lld MiB APK (%lld bytes), each tablet limited to %lld MB/s; %s\n",
                static_cast<long long>(mib), static_cast<long long>(QFileInfo(apk).size()),
                static_cast<long long>(rateMB), qPrintable(sim.TimingNote()));
    int failed = 0;
    const double one = TimeJob(sim, 1, apkName, &failed);
    std::printf("job, 1 tablet: %.2f s (%d failed)\n", one, failed);
    for (const int count : sizes) {
        int jobFailed = 0;
        int loopFailed = 0;
        const double job = TimeJob(sim, count, apkName, &jobFailed);
        const double loop = TimeSequential(sim, count, library, &loopFailed);
        std::printf("%2d tablets: job %.2f s (%d failed), sequential adb install loop %.2f s "
                    "(%d failed); job / one tablet = %.2f, loop / job = %.2f\n",
                    count, job, jobFailed, loop, loopFailed, job / one, loop / job);
    }
    return 0;
}

// Install of one 20 MiB APK on 16 and on 64 simulated tablets, each limited to 30 MB/s:
// wall time of the install job against the same job on one tablet alone, and against a plain
// sequential loop of "adb install -r" over the same tablets, measured in one run.
//
//     bench_install [--sizes 16,64] [--mib 20] [--rate 30]

#include "common/Global.h"
#include "common/TavFunction.h"
#include "jobs/InstallAppThread.h"
#include "jobs/TaskInfo.h"
#include "sim/testing/SimFixture.h"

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

// A real APK with a stored (uncompressed) asset of the given size, built with aapt.
QString BuildBigApk(const QString &dir, qint64 bytes) {
    QDir().mkpath(dir + QStringLiteral("/assets"));
    QFile manifest(dir + QStringLiteral("/AndroidManifest.xml"));
    if (!manifest.open(QIODevice::WriteOnly))
        return QString();
    manifest.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                   "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\"\n"
                   "    package=\"com.bench.big\" android:versionCode=\"1\" "
                   "android:versionName=\"1.0\">\n"
                   "  <application android:label=\"Big\" android:hasCode=\"false\"/>\n"
                   "</manifest>\n");
    manifest.close();
    QFile asset(dir + QStringLiteral("/assets/payload.bin"));
    if (!asset.open(QIODevice::WriteOnly))
        return QString();
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 left = bytes; left > 0; left -= chunk.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()),
                                              chunk.size() / 4);
        asset.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
    }
    asset.close();
    const QString apk = dir + QStringLiteral("/big.apk");
    const QString out = RunAndCapture(
        {ToolPath(QStringLiteral("aapt")), QStringLiteral("package"), QStringLiteral("-f"),
         QStringLiteral("-0"), QStringLiteral("bin"), QStringLiteral("-M"), manifest.fileName(),
         QStringLiteral("-A"), dir + QStringLiteral("/assets"), QStringLiteral("-I"),
         QStringLiteral("/usr/share/android-framework-res/framework-res.apk"), QStringLiteral("-F"),
         apk});
    if (!QFile::exists(apk)) {
        std::fprintf(stderr, "aapt failed: %s\n", qPrintable(out));
        return QString();
    }
    return apk;
}

TDeviceList DevicesOf(TSimFixture &sim, int count) {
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
double TimeJob(TSimFixture &sim, int count, const QString &apkName, int *failed) {
    {
        std::lock_guard guard(TaskLock);
        TaskList.clear();
    }
    QElapsedTimer timer;
    timer.start();
    TWorkerThread::Start(std::make_unique<TInstallAppThread>(DevicesOf(sim, count),
                                                             QStringList{apkName}, ProgramDir, 0));
    TWorkerThread::WaitForWorkers(std::chrono::minutes(20));
    const double seconds = timer.nsecsElapsed() / 1e9;
    *failed = 0;
    for (const TTaskInfo &task : CopyTaskList())
        if (!task.Succeeded)
            ++*failed;
    return seconds;
}

double TimeSequential(TSimFixture &sim, int count, const QString &apkPath, int *failed) {
    QElapsedTimer timer;
    timer.start();
    *failed = 0;
    for (int i = 0; i < count; ++i) {
        const QString out =
            RunAndCapture({ToolPath(QStringLiteral("adb")), QStringLiteral("-s"), sim.Serial(i),
                           QStringLiteral("install"), QStringLiteral("-r"), apkPath});
        if (!out.contains(QStringLiteral("Success")))
            ++*failed;
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QList<int> sizes{16, 64};
    qint64 mib = 20;
    qint64 rateMB = 30;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--sizes")) {
            sizes.clear();
            for (const QString &s : args[i + 1].split(u','))
                sizes.append(s.toInt());
        } else if (args[i] == QStringLiteral("--mib")) {
            mib = args[i + 1].toLongLong();
        } else if (args[i] == QStringLiteral("--rate")) {
            rateMB = args[i + 1].toLongLong();
        }
    }
    const int most = *std::max_element(sizes.begin(), sizes.end());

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

    TSimFixture sim;
    if (!sim.Start(most, std::chrono::minutes(3))) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.ErrorText()));
        return 1;
    }
    for (int i = 0; i < most; ++i)
        sim.Tablet(i).SetRateLimit(rateMB * 1000 * 1000);

    std::printf("install of a %lld MiB APK (%lld bytes), each tablet limited to %lld MB/s\n",
                static_cast<long long>(mib), static_cast<long long>(QFileInfo(apk).size()),
                static_cast<long long>(rateMB));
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

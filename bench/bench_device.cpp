// The device registry's two passes over 16 and 64 simulated tablets: a refresh pass from
// nothing to every record filled, a later refresh pass (battery only), and a screenshot pass
// (capture, pull and compose for every tablet). Prints wall time in all and per tablet.
//
//     bench_device [--tablets 16] [--profile instant]

#include "bench/BenchCart.h"
#include "common/Global.h"
#include "device/Device.h"
#include "device/DeviceRegistry.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdio>

namespace {

void Print(const char *what, int tablets, qint64 ms) {
    std::printf("%-34s %3d tablets: %7lld ms in all, %7.1f ms per tablet\n", what, tablets,
                (long long)ms, double(ms) / tablets);
}

bool Run(const TBenchCartOptions &options) {
    const int tablets = options.Tablets;
    TBenchCart sim;
    if (!sim.Start(options)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.ErrorText()));
        return false;
    }
    std::printf("%s\n", qPrintable(sim.TimingNote()));
    // Passes run on this thread: the registry then calls its (absent) view directly.
    TDeviceRegistry registry(TAdbServer{}, sim.TempDir() + QStringLiteral("thumbs/"));
    registry.SetDefaultThumbnail(TDeviceRegistry::DefaultDevicePicture(QStringLiteral("EN")));

    QElapsedTimer clock;
    clock.start();
    registry.RefreshPass();
    const qint64 first = clock.elapsed();
    int filled = 0;
    for (const TDeviceInfoPtr &device : registry.Devices())
        if (!device->Get(&TDeviceInfo::Battery).isEmpty() &&
            !device->Get(&TDeviceInfo::Storage).isEmpty())
            ++filled;
    if (filled != tablets) {
        std::fprintf(stderr, "only %d of %d tablets filled\n", filled, tablets);
        return false;
    }
    Print("refresh pass, from nothing", tablets, first);

    clock.restart();
    registry.RefreshPass();
    Print("refresh pass, battery only", tablets, clock.elapsed());

    clock.restart();
    registry.ScreenshotPass();
    Print("screenshot pass", tablets, clock.elapsed());
    const int files =
        int(QDir(registry.ThumbnailDir()).entryList({QStringLiteral("*.png")}).size());
    if (files != tablets)
        std::fprintf(stderr, "only %d of %d screenshots pulled\n", files, tablets);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    AddBenchCartOptions(&parser, 16);
    parser.addHelpOption();
    parser.process(app);
    ProgramDir = QCoreApplication::applicationDirPath() + u'/';
    return Run(BenchCartOptions(parser)) ? 0 : 1;
}

// Tablets swapped all day: plug cycles (a tablet pulled, a refresh, put back, a refresh and
// a screenshot pass) through the device registry into the window's tile model, and what
// they leave behind: the growth of this process's resident memory and the model's picture
// count against the tablets there are.
//
//     bench_plug [--tablets 16] [--cycles 1000]

#include "bench/BenchCart.h"
#include "common/Global.h"
#include "device/DeviceRegistry.h"
#include "device/DeviceView.h"
#include "ui/DeviceGrid.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <unistd.h>

namespace {

// The registry's view as the main window gives it: every call into the tile model.
class TModelView : public IDeviceView {
public:
    explicit TModelView(TDeviceGridModel *model) : model(model) {}
    void AddRow(const QString &key, int position, int imageIndex) override {
        model->AddRow(key, position, imageIndex);
    }
    void RemoveRow(const QString &key) override { model->RemoveRow(key); }
    void SortRows() override { model->Sort(); }
    void RedrawRow(const QString &key) override { model->RedrawRow(key); }
    int AppendThumbnail(const QImage &picture) override { return model->AppendPicture(picture); }
    void ReplaceThumbnail(int index, const QImage &thumbnail) override {
        model->ReplacePicture(index, thumbnail);
    }
    void DeviceListChanged() override {}

private:
    TDeviceGridModel *model;
};

qint64 ResidentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Until adb lists none (gone) or all (!gone) of the cart's tablets.
bool WaitForListing(const TBenchCart &cart, bool gone) {
    for (int tries = 0; tries < 600; ++tries) {
        const QString listing = cart.Adb({QStringLiteral("devices")});
        int listed = 0;
        for (const QString &serial : cart.Serials())
            listed += listing.contains(serial + QStringLiteral("\tdevice"));
        if (listed == (gone ? 0 : cart.Count()))
            return true;
        // adb is asked, not waited for: it tells no change of its listing.
        usleep(50 * 1000);
    }
    return false;
}

double MiB(qint64 bytes) {
    return double(bytes) / (1 << 20);
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    AddBenchCartOptions(&parser, 16);
    parser.addOption({QStringLiteral("cycles"), QStringLiteral("Plug cycles in all."),
                      QStringLiteral("N"), QStringLiteral("1000")});
    parser.addHelpOption();
    parser.process(app);
    ProgramDir = QCoreApplication::applicationDirPath() + u'/';
    const TBenchCartOptions options = BenchCartOptions(parser);
    const int cycles = std::max(1, parser.value(QStringLiteral("cycles")).toInt());

    TBenchCart cart;
    if (!cart.Start(options)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(cart.ErrorText()));
        return 1;
    }
    std::printf("%s\n", qPrintable(cart.TimingNote()));
    TDeviceGridModel model;
    TModelView view(&model);
    // The passes run on this thread, which owns the registry: its view is called directly
    // or through this thread's event queue.
    TDeviceRegistry registry(TAdbServer{}, cart.TempDir() + QStringLiteral("thumbs/"));
    registry.SetDefaultThumbnail(TDeviceRegistry::DefaultDevicePicture(QStringLiteral("EN")));
    registry.SetView(&view);
    model.SetLookup([&registry](const QString &key) { return registry.FindDevice(key); });
    const auto pass = [&] {
        registry.RefreshPass();
        registry.ScreenshotPass(true);
        QCoreApplication::processEvents();
    };
    pass();
    const qint64 start = ResidentBytes();
    std::printf("%d tablets, %d pictures, %.1f MiB resident before the cycles\n", cart.Count(),
                model.PictureCount(), MiB(start));

    // Every tablet of the cart goes out and comes back in each round: a cycle per tablet.
    int done = 0;
    int round = 0;
    while (done < cycles) {
        for (int k = 0; k < cart.Count(); ++k)
            cart.Control(QStringLiteral("unplug %1").arg(k));
        if (!WaitForListing(cart, true)) {
            std::fprintf(stderr, "adb still lists tablets that were pulled\n");
            return 1;
        }
        pass();
        for (int k = 0; k < cart.Count(); ++k)
            cart.Control(QStringLiteral("plug %1").arg(k));
        if (!WaitForListing(cart, false)) {
            std::fprintf(stderr, "adb does not list the tablets put back\n");
            return 1;
        }
        pass();
        done += cart.Count();
        if (++round % 10 == 0)
            std::printf("  %5d cycles: %+7.1f MiB, %d pictures\n", done,
                        MiB(ResidentBytes() - start), model.PictureCount());
    }
    registry.Stop();
    const qint64 growth = ResidentBytes() - start;
    std::printf("%d plug cycles: resident memory %+.1f MiB (target: growth under 5 MiB), "
                "%d pictures for %d tablets (target: as many pictures as tablets)\n",
                done, MiB(growth), model.PictureCount(), model.TabletCount());
    std::printf("RESULT cycles=%d growth_mib=%.1f pictures=%d tablets=%d\n", done, MiB(growth),
                model.PictureCount(), model.TabletCount());
    return 0;
}

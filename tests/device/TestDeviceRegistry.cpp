// The registry against simulated tablets, driven by the real adb through a private server.

#include "common/Global.h"
#include "common/TavFunction.h"
#include "device/Device.h"
#include "device/DeviceCommands.h"
#include "device/DeviceHold.h"
#include "device/DeviceRegistry.h"
#include "device/DeviceView.h"
#include "device/Turns.h"
#include "sim/testing/SimFixture.h"

#include "../support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "../support/PrintQt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace {

QString S(const char *text) {
    return QString::fromUtf8(text);
}

// The grid as the registry sees it. Every call must come on the UI thread.
class TTestView : public IDeviceView {
public:
    struct TRow {
        QString Key;
        int Position;
        int ImageIndex;
    };
    // The registry's record of a row's key, for its serial.
    std::function<TDeviceInfoPtr(const QString &)> Lookup;
    QList<TRow> Rows;
    int Images = 0;
    QMap<int, QImage> Thumbnails;
    QMap<int, int> Replacements;
    int Notices = 0;
    int Removals = 0;
    QMap<QString, int> Redraws;
    bool WrongThread = false;

    void AddRow(const QString &key, int position, int imageIndex) override {
        Check();
        Rows.append({key, position, imageIndex});
    }
    void RemoveRow(const QString &key) override {
        Check();
        ++Removals;
        for (qsizetype i = Rows.size() - 1; i >= 0; --i)
            if (Rows.at(i).Key == key) {
                Rows.removeAt(i);
                break;
            }
    }
    void SortRows() override {
        Check();
        std::stable_sort(Rows.begin(), Rows.end(),
                         [](const TRow &a, const TRow &b) { return a.Position < b.Position; });
    }
    void RedrawRow(const QString &key) override {
        Check();
        ++Redraws[key];
    }
    int AppendThumbnail(const QImage &picture) override {
        Check();
        EXPECT_EQ(picture.size(), QSize(180, 180));
        return Images++;
    }
    void ReplaceThumbnail(int index, const QImage &thumbnail) override {
        Check();
        Thumbnails[index] = thumbnail;
        ++Replacements[index];
    }
    void DeviceListChanged() override {
        Check();
        ++Notices;
    }
    QStringList Serials() const {
        QStringList serials;
        for (const TRow &row : Rows) {
            const TDeviceInfoPtr device = Lookup ? Lookup(row.Key) : nullptr;
            serials << (device ? device->Serial : row.Key);
        }
        return serials;
    }

private:
    void Check() {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            WrongThread = true;
    }
};

class DeviceRegistry : public ::testing::Test {
protected:
    void TearDown() override { registry.reset(); }
    // A registry over the sim's tablets, its view set, its picture and USB mapping loaded.
    void MakeRegistry() {
        registry = std::make_unique<TDeviceRegistry>(TAdbServer{}, sim.TempDir() + S("thumbs/"));
        registry->SetView(&view);
        view.Lookup = [this](const QString &key) { return registry->FindDevice(key); };
        registry->SetDefaultThumbnail(TDeviceRegistry::DefaultDevicePicture(S("EN")));
        QFile config(program.path() + S("Config.ini"));
        config.open(QIODevice::WriteOnly);
        config.write("[USB]\nusb1=2\nusb2=1\n");
        config.close();
        registry->SetLayout(TCartLayout::Read(config.fileName()));
    }
    // Runs work (one pass) on a worker of its own, the UI thread serving it meanwhile, then
    // what the pass queued for the view.
    void OnWorker(const std::function<void()> &work) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        EXPECT_TRUE(WaitFor([&] { return done.load(); }, std::chrono::seconds(60)));
        worker.join();
        QCoreApplication::processEvents();
    }
    void Pass() {
        OnWorker([this] { registry->RefreshPass(); });
    }
    void Shots(bool forced) {
        OnWorker([this, forced] { registry->ScreenshotPass(forced); });
    }
    int ImageOf(int tablet) { return registry->FindBySerial(sim.Serial(tablet))->ImageIndex; }
    bool Filled(const TDeviceInfoPtr &device) {
        return device && !device->Get(&TDeviceInfo::Battery).isEmpty() &&
               !device->Get(&TDeviceInfo::Storage).isEmpty() &&
               !device->Get(&TDeviceInfo::AndroidVersion).isEmpty();
    }

    TTempProgramDir program;
    TSimFixture sim;
    TTestView view;
    std::unique_ptr<TDeviceRegistry> registry;
};

// Three kinds of tablet: an old toolbox one with LF, a newer toybox one with CR LF, and one
// whose shell ends lines with CR CR LF.
std::vector<TSimTabletProfile> MixedCart() {
    TSimTabletProfile a;
    TSimTabletProfile b;
    b.Model = S("Lenovo TB-X505F");
    b.Manufacturer = S("LENOVO");
    b.Release = S("9");
    b.Df = TSimDfStyle::Toybox;
    b.LineEnd = TSimLineEnd::CrLf;
    b.Battery = 55;
    TSimTabletProfile c = a;
    c.LineEnd = TSimLineEnd::CrCrLf;
    c.Battery = 100;
    return {a, b, c};
}

TEST_F(DeviceRegistry, TabletsComeUpThroughTheCycles) {
    ASSERT_TRUE(sim.Start(MixedCart())) << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    MakeRegistry();
    registry->StartCycles();
    ASSERT_TRUE(WaitFor(
        [&] {
            const TDeviceList devices = registry->Devices();
            return devices.size() == 3 &&
                   std::all_of(devices.begin(), devices.end(),
                               [&](const TDeviceInfoPtr &d) { return Filled(d); }) &&
                   view.Thumbnails.size() == 3;
        },
        std::chrono::seconds(60)));

    const TDeviceInfoPtr first = registry->FindBySerial(sim.Serial(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Get(&TDeviceInfo::Model), S("SM-T560"));
    EXPECT_EQ(first->Get(&TDeviceInfo::Vendor), S("samsung"));
    EXPECT_EQ(first->Get(&TDeviceInfo::Name), S("samsung-SM-T560"));
    EXPECT_EQ(first->Get(&TDeviceInfo::AndroidVersion), S("4.4.4"));
    EXPECT_EQ(first->Get(&TDeviceInfo::Battery), S("84"));
    EXPECT_EQ(first->Get(&TDeviceInfo::Storage), S("1.5G / 12.0G"));
    const TDeviceInfoPtr second = registry->FindBySerial(sim.Serial(1));
    EXPECT_EQ(second->Get(&TDeviceInfo::Name), S("LENOVO-Lenovo TB-X505F"));
    EXPECT_EQ(second->Get(&TDeviceInfo::AndroidVersion), S("9"));
    EXPECT_EQ(second->Get(&TDeviceInfo::Battery), S("55"));
    EXPECT_FALSE(second->Get(&TDeviceInfo::Storage).contains(u'G'));
    EXPECT_EQ(registry->FindBySerial(sim.Serial(2))->Get(&TDeviceInfo::Battery), S("100"));
    EXPECT_EQ(registry->FindBySerial(S("emulator-1")), nullptr);

    // Root port 1 is ranked second: the tablets at hub ports 1.1, 1.2, 1.3 are 17, 18, 19,
    // and the grid is in position order.
    EXPECT_EQ(view.Serials(), (QStringList{sim.Serial(0), sim.Serial(1), sim.Serial(2)}));
    QList<int> positions, images;
    for (const auto &row : view.Rows) {
        positions << row.Position;
        images << row.ImageIndex;
        EXPECT_EQ(registry->FindDevice(row.Key)->ImageIndex, row.ImageIndex);
    }
    EXPECT_EQ(positions, (QList<int>{17, 18, 19}));
    std::sort(images.begin(), images.end());
    EXPECT_EQ(images, (QList<int>{0, 1, 2}));
    EXPECT_EQ(view.Notices, 1); // one for the listing's three rows
    // A composed thumbnail has the default picture's size and the screen drawn into it.
    const QImage thumb = view.Thumbnails.value(first->ImageIndex);
    EXPECT_EQ(thumb.size(), QSize(180, 180));
    EXPECT_NE(thumb.pixel(90, 67), TDeviceRegistry::DefaultDevicePicture(S("EN")).pixel(90, 67));

    // Details are asked for once; only the battery on every pass.
    sim.Tablet(0).ClearShellLog();
    sim.Tablet(0).SetBattery(31);
    registry->RequestRefresh();
    EXPECT_EQ(registry->RefreshTimer()->interval(), 1000);
    EXPECT_TRUE(registry->RefreshTimer()->isActive());
    ASSERT_TRUE(WaitFor([&] { return first->Get(&TDeviceInfo::Battery) == S("31"); }));
    QStringList getprops = sim.Tablet(0).ShellLog().filter(S("getprop"));
    EXPECT_TRUE(getprops.isEmpty()) << qPrintable(getprops.join(u','));
    EXPECT_FALSE(view.WrongThread);
}

// Config.ini lists root ports 2 and 1; a tablet on root port 3 gets no number, and the
// registry names the port.
TEST_F(DeviceRegistry, TabletsOnRootPortsNotListedHaveNoNumber) {
    ASSERT_TRUE(sim.Start(3)) << qPrintable(sim.ErrorText());
    TSimUsbLayout layout;
    layout.TabletsPerRootPort = 1; // tablet k alone on root port k + 1
    sim.WriteUsbTree(layout);
    MakeRegistry();
    Pass();
    ASSERT_EQ(registry->Devices().size(), 3);
    EXPECT_EQ(registry->FindBySerial(sim.Serial(0))->Position, 17);
    EXPECT_EQ(registry->FindBySerial(sim.Serial(1))->Position, 1);
    EXPECT_EQ(registry->FindBySerial(sim.Serial(2))->Position, 0);
    EXPECT_EQ(registry->FindBySerial(sim.Serial(2))->PlaceReason,
              S("root port 1-3 is not listed in Config.ini"));
    EXPECT_EQ(registry->UnlistedRootPorts(), QStringList{S("1-3")});
}

// Two tablets with one serial are two records and two rows, each at its own place.
TEST_F(DeviceRegistry, TabletsSharingASerialHaveARowEach) {
    ASSERT_TRUE(sim.Start(2)) << qPrintable(sim.ErrorText());
    ASSERT_TRUE(UseSharedSerialAdb(program.path()));
    MakeRegistry();
    Pass();
    const TDeviceList devices = registry->Devices();
    ASSERT_EQ(devices.size(), 2);
    ASSERT_EQ(view.Rows.size(), 2);
    EXPECT_EQ(devices[0]->Serial, devices[1]->Serial);
    EXPECT_NE(devices[0]->Key(), devices[1]->Key());
    QList<int> positions{devices[0]->Position, devices[1]->Position};
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(positions, (QList<int>{17, 18}));
    for (const TDeviceInfoPtr &device : devices) {
        EXPECT_EQ(registry->FindDevice(device->Key()), device);
        EXPECT_EQ(device->Get(&TDeviceInfo::Model), S("SM-T560"));
    }
}

TEST_F(DeviceRegistry, UnpluggedTabletIsRemovedWithOneNotice) {
    ASSERT_TRUE(sim.Start(3)) << qPrintable(sim.ErrorText());
    MakeRegistry();
    Pass();
    ASSERT_EQ(view.Rows.size(), 3);
    EXPECT_EQ(view.Notices, 1);
    const TDeviceInfoPtr held = registry->FindBySerial(sim.Serial(1)); // as a job holds it

    sim.Tablet(1).Unplug();
    ASSERT_TRUE(sim.WaitForState(sim.Serial(1), QString()));
    Pass();
    Pass(); // a second pass changes nothing more
    QStringList left = view.Serials();
    left.sort();
    QStringList expected{sim.Serial(0), sim.Serial(2)};
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_EQ(view.Removals, 1);
    EXPECT_EQ(view.Notices, 2);
    EXPECT_EQ(registry->FindBySerial(sim.Serial(1)), nullptr);
    EXPECT_EQ(held->Serial, sim.Serial(1)); // still a valid record for its holder

    // Back again: a new record, a new image, a new row.
    sim.Tablet(1).Plug();
    ASSERT_TRUE(sim.WaitForState(sim.Serial(1), S("device")));
    Pass();
    const TDeviceInfoPtr again = registry->FindBySerial(sim.Serial(1));
    ASSERT_TRUE(again);
    EXPECT_NE(again, held);
    EXPECT_EQ(again->ImageIndex, 3);
    EXPECT_EQ(view.Rows.size(), 3);
    EXPECT_EQ(view.Notices, 3);
}

// A tablet waiting for USB debugging to be allowed, or offline, has its row and its state, but
// nothing is asked of it until adb lists it as a device.
TEST_F(DeviceRegistry, UnauthorizedAndOfflineTabletsHaveRowsAndWaitUntilTheyAreDevices) {
    TSimTabletProfile unauthorized;
    unauthorized.State = TSimAuthState::Unauthorized;
    TSimTabletProfile offline;
    offline.State = TSimAuthState::Offline;
    ASSERT_TRUE(sim.Start({TSimTabletProfile{}, unauthorized, offline}))
        << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    MakeRegistry();
    Pass();
    Shots(true);
    EXPECT_EQ(view.Rows.size(), 3);
    const TDeviceInfoPtr waiting = registry->FindBySerial(sim.Serial(1));
    const TDeviceInfoPtr away = registry->FindBySerial(sim.Serial(2));
    ASSERT_TRUE(waiting && away);
    EXPECT_EQ(waiting->Get(&TDeviceInfo::State), S("unauthorized"));
    EXPECT_EQ(away->Get(&TDeviceInfo::State), S("offline"));
    EXPECT_FALSE(waiting->Usable());
    EXPECT_TRUE(registry->FindBySerial(sim.Serial(0))->Usable());
    EXPECT_EQ(waiting->Position, 18); // found on the USB tree all the same
    EXPECT_FALSE(Filled(waiting));
    EXPECT_EQ(view.Replacements.value(waiting->ImageIndex), 0);
    EXPECT_EQ(view.Replacements.value(away->ImageIndex), 0);

    sim.Tablet(1).SetState(TSimAuthState::Device);
    sim.Tablet(2).SetState(TSimAuthState::Device);
    ASSERT_TRUE(sim.WaitForState(sim.Serial(1), S("device")));
    ASSERT_TRUE(sim.WaitForState(sim.Serial(2), S("device")));
    const int notices = view.Notices;
    Pass();
    EXPECT_EQ(registry->FindBySerial(sim.Serial(1)), waiting); // the same record, now usable
    EXPECT_TRUE(waiting->Usable());
    EXPECT_TRUE(Filled(waiting));
    EXPECT_TRUE(Filled(away));
    EXPECT_GE(view.Redraws.value(waiting->Key()), 1);
    EXPECT_EQ(view.Rows.size(), 3);
    EXPECT_EQ(view.Notices, notices);
}

TEST_F(DeviceRegistry, StopEndsTheRunningPassesAndNothingFollows) {
    ASSERT_TRUE(sim.Start(4)) << qPrintable(sim.ErrorText());
    for (int i = 0; i < 4; ++i)
        sim.Tablet(i).SetCommandDelay(std::chrono::milliseconds(300));
    MakeRegistry();
    registry->StartCycles();
    const auto commands = [&] {
        int n = 0;
        for (int i = 0; i < 4; ++i)
            n += int(sim.Tablet(i).ShellLog().size());
        return n;
    };
    // The details walk has begun (the merge is done: four records).
    ASSERT_TRUE(WaitFor([&] { return commands() > 0; }, std::chrono::seconds(60)));
    const int notices = view.Notices;
    registry->Stop();
    EXPECT_EQ(registry->RunningWorkers(), 0);
    EXPECT_FALSE(registry->RefreshTimer()->isActive());
    EXPECT_FALSE(registry->ScreenshotTimer()->isActive());
    // Only what was running when the stop came went on: at most one details read and one
    // capture per tablet, and nothing after.
    const int after = commands();
    for (int i = 0; i < 4; ++i)
        EXPECT_LE(sim.Tablet(i).ShellLog().size(), 2) << i;
    QCoreApplication::processEvents();
    EXPECT_EQ(view.Notices, notices); // nothing reaches the view after Stop
    EXPECT_EQ(registry->Devices().size(), 4);
    EXPECT_EQ(commands(), after);
}

// Model, maker, release, battery and storage come in one shell call, whatever the tablet's
// line ends and df.
// adb push follows links: a library folder holding one that points out of the library is
// never handed to it, so nothing outside the library reaches the tablet.
TEST_F(DeviceRegistry, ALinkInALibraryFolderNeverTakesOutsideBytesToTheTablet) {
    ASSERT_TRUE(sim.Start(1)) << qPrintable(sim.ErrorText());
    QTemporaryDir outside;
    QFile secret(outside.filePath(S("secret.txt")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("outside the library");
    secret.close();
    const QString folder = program.path() + SyncFileDir + S("docs");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile plain(folder + S("/a.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("inside");
    plain.close();
    ASSERT_TRUE(QFile::link(secret.fileName(), folder + S("/passwd")));

    const TTabletAddress tablet{TAdbServer{}, QString(), sim.Serial(0)};
    ASSERT_TRUE(DeviceCommands::MkDir(tablet, SyncName));
    QString reason;
    EXPECT_FALSE(DeviceCommands::PushFolder(tablet, folder, &reason));
    EXPECT_TRUE(reason.contains(S("passwd")) || reason.contains(folder)) << qPrintable(reason);
    EXPECT_FALSE(DeviceCommands::PushFile(tablet, folder + S("/passwd"), &reason));
    // Not a byte of it on the tablet, under any name.
    QStringList found;
    FindFiles(sim.SdcardDir(0), S("*"), &found);
    for (const QString &file : found) {
        QFile copy(file);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << qPrintable(file);
        EXPECT_NE(copy.readAll(), QByteArray("outside the library")) << qPrintable(file);
    }
}

TEST_F(DeviceRegistry, OneShellCallReadsEveryDetail) {
    ASSERT_TRUE(sim.Start(MixedCart())) << qPrintable(sim.ErrorText());
    const struct {
        int Tablet;
        const char *Model, *Vendor, *Release, *Battery, *Storage;
    } cases[] = {
        {0, "SM-T560", "samsung", "4.4.4", "84", "1.5G / 12.0G"},
        {1, "Lenovo TB-X505F", "LENOVO", "9", "55", nullptr},
        {2, "SM-T560", "samsung", "4.4.4", "100", "1.5G / 12.0G"},
    };
    for (const auto &c : cases) {
        sim.Tablet(c.Tablet).ClearShellLog();
        const TDeviceDetails details =
            DeviceCommands::ReadDetails(TTabletAddress{{}, {}, sim.Serial(c.Tablet)});
        EXPECT_TRUE(details.Answered) << c.Tablet;
        EXPECT_EQ(details.Model, S(c.Model)) << c.Tablet;
        EXPECT_EQ(details.Vendor, S(c.Vendor)) << c.Tablet;
        EXPECT_EQ(details.AndroidVersion, S(c.Release)) << c.Tablet;
        EXPECT_EQ(details.Battery, S(c.Battery)) << c.Tablet;
        if (c.Storage)
            EXPECT_EQ(details.Storage, S(c.Storage)) << c.Tablet;
        else
            EXPECT_TRUE(details.Storage.contains(u'/')) << c.Tablet;
        EXPECT_EQ(sim.Tablet(c.Tablet).ShellLog().size(), 1) << c.Tablet;
    }
    sim.Tablet(2).Unplug();
    ASSERT_TRUE(sim.WaitForState(sim.Serial(2), QString()));
    EXPECT_FALSE(DeviceCommands::ReadDetails(TTabletAddress{{}, {}, sim.Serial(2)}).Answered);
}

// A newer tablet's screen comes straight through exec; an older one writes a file that is
// pulled and removed; a tablet whose release is not known yet works either way.
TEST_F(DeviceRegistry, ScreensOfNewerAndOlderTablets) {
    TSimTabletProfile older;
    TSimTabletProfile newer;
    newer.Release = S("9");
    newer.Landscape = true;
    ASSERT_TRUE(sim.Start({older, newer})) << qPrintable(sim.ErrorText());
    const TTabletAddress olderTablet{{}, {}, sim.Serial(0)};
    const TTabletAddress newerTablet{{}, {}, sim.Serial(1)};

    sim.Tablet(1).ClearShellLog();
    EXPECT_EQ(DeviceCommands::CaptureScreen(newerTablet, S("9")), sim.Tablet(1).ScreenPng());
    // One command, no file.
    const QStringList direct = sim.Tablet(1).ShellLog();
    ASSERT_EQ(direct.size(), 1);
    EXPECT_TRUE(direct.at(0).startsWith(S("screencap")));
    EXPECT_FALSE(direct.at(0).contains(u'/')) << qPrintable(direct.at(0));

    sim.Tablet(0).ClearShellLog();
    EXPECT_EQ(DeviceCommands::CaptureScreen(olderTablet, S("4.4.4")), sim.Tablet(0).ScreenPng());
    const QStringList log = sim.Tablet(0).ShellLog();
    ASSERT_EQ(log.size(), 2) << qPrintable(log.join(u'|'));
    EXPECT_TRUE(log.at(0).startsWith(S("screencap -p '/sdcard/"))) << qPrintable(log.at(0));
    EXPECT_TRUE(log.at(1).startsWith(S("rm '/sdcard/"))) << qPrintable(log.at(1));
    EXPECT_TRUE(QDir(sim.SdcardDir(0)).entryList({S("*.png")}, QDir::Files).isEmpty());

    EXPECT_EQ(DeviceCommands::CaptureScreen(olderTablet, QString()), sim.Tablet(0).ScreenPng());
    EXPECT_EQ(DeviceCommands::CaptureScreen(newerTablet, QString()), sim.Tablet(1).ScreenPng());

    // A stop ends a capture at once, on either way.
    sim.Tablet(0).SetCommandDelay(std::chrono::seconds(30));
    sim.Tablet(1).SetCommandDelay(std::chrono::seconds(30));
    for (const auto &[tablet, release] :
         {std::pair{olderTablet, S("4.4.4")}, std::pair{newerTablet, S("9")}}) {
        std::stop_source stop;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop.request_stop();
        });
        QElapsedTimer clock;
        clock.start();
        QString reason;
        EXPECT_TRUE(DeviceCommands::CaptureScreen(tablet, release, stop.get_token(), {}, &reason)
                        .isEmpty());
        stopper.join();
        EXPECT_LT(clock.elapsed(), 10000) << qPrintable(release);
        EXPECT_FALSE(reason.isEmpty()) << qPrintable(release);
    }
    sim.Tablet(0).SetCommandDelay({});
    sim.Tablet(1).SetCommandDelay({});

    sim.Tablet(1).Unplug();
    ASSERT_TRUE(sim.WaitForState(sim.Serial(1), QString()));
    EXPECT_TRUE(DeviceCommands::CaptureScreen(newerTablet, S("9")).isEmpty());
}

// A tablet that does not answer holds back neither the pass nor the other tiles, and gets no
// second capture while its first is still running.
TEST_F(DeviceRegistry, AWedgedTabletDelaysOnlyItself) {
    TSimTabletProfile newer;
    newer.Release = S("9");
    ASSERT_TRUE(sim.Start({newer, newer, newer, newer})) << qPrintable(sim.ErrorText());
    MakeRegistry();
    Pass();
    ASSERT_EQ(registry->Devices().size(), 4);
    sim.Tablet(0).SetCommandDelay(std::chrono::seconds(40));

    Shots(true);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(view.Replacements.value(ImageOf(i)), 1) << i;
    EXPECT_EQ(view.Replacements.value(ImageOf(0)), 0);
    EXPECT_EQ(sim.Tablet(0).StreamCount(), 1);

    Shots(true);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(view.Replacements.value(ImageOf(i)), 1) << i; // unchanged: not drawn again
    EXPECT_EQ(sim.Tablet(0).StreamCount(), 1);
    EXPECT_FALSE(view.WrongThread);
}

// A picture is composed and drawn again only when the screen or the texts on the tile
// changed; an unchanged one waits longer before it is captured again.
TEST_F(DeviceRegistry, OnlyAChangedScreenIsDrawnAgain) {
    ASSERT_TRUE(sim.Start(2)) << qPrintable(sim.ErrorText());
    MakeRegistry();
    Pass();
    ASSERT_EQ(registry->Devices().size(), 2);
    Shots(true);
    Shots(true);
    EXPECT_EQ(view.Replacements.value(ImageOf(0)), 1);
    EXPECT_EQ(view.Replacements.value(ImageOf(1)), 1);

    sim.Tablet(0).SetLandscape(true);
    registry->FindBySerial(sim.Serial(1))->Set(&TDeviceInfo::Battery, S("12"));
    Shots(true);
    EXPECT_EQ(view.Replacements.value(ImageOf(0)), 2);
    EXPECT_EQ(view.Replacements.value(ImageOf(1)), 2);

    // Neither is due yet: the pass captures nothing.
    sim.Tablet(0).ClearShellLog();
    Shots(false);
    Shots(false);
    EXPECT_TRUE(sim.Tablet(0).ShellLog().filter(S("screencap")).size() <= 1);
}

// How far the tablet drawn on a tile reaches along its middle row and column: what is not the
// white of the default picture above its texts.
QSize FrameExtent(const QImage &thumb) {
    const auto drawn = [](QRgb p) { return qRed(p) < 245 || qGreen(p) < 245 || qBlue(p) < 245; };
    int left = 180, right = -1, top = 180, bottom = -1;
    for (int x = 40; x < 180; ++x)
        if (drawn(thumb.pixel(x, 67))) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    for (int y = 0; y < 129; ++y)
        if (drawn(thumb.pixel(92, y))) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    return QSize(right - left + 1, bottom - top + 1);
}

// A tablet held landscape (a cart file's screen size and orientation) is drawn in a landscape
// frame, a portrait one in a portrait frame, and a tablet turned over gets the other frame at
// its next capture.
TEST_F(DeviceRegistry, EachScreenIsDrawnInAFrameOfItsOwnShape) {
    QFile cartFile(program.path() + S("cart.json"));
    ASSERT_TRUE(cartFile.open(QIODevice::WriteOnly));
    cartFile.write(R"({"tablets": [{"release": "9", "screenWidth": 1200, "screenHeight": 1920,
                                    "landscape": true},
                                   {"release": "9", "screenWidth": 600, "screenHeight": 1024}]})");
    cartFile.close();
    std::vector<TSimTabletProfile> profiles;
    QString error;
    ASSERT_TRUE(LoadSimCartFile(cartFile.fileName(), &profiles, &error)) << qPrintable(error);
    ASSERT_TRUE(sim.Start(profiles)) << qPrintable(sim.ErrorText());
    MakeRegistry();
    Pass();
    Shots(true);
    const QSize landscape = FrameExtent(view.Thumbnails.value(ImageOf(0)));
    const QSize portrait = FrameExtent(view.Thumbnails.value(ImageOf(1)));
    EXPECT_GT(landscape.width(), landscape.height() + 20) << landscape.width();
    EXPECT_GT(portrait.height(), portrait.width() + 20) << portrait.width();

    sim.Tablet(1).SetLandscape(true);
    Shots(true);
    const QSize turned = FrameExtent(view.Thumbnails.value(ImageOf(1)));
    EXPECT_GT(turned.width(), turned.height() + 20) << turned.width();
}

// The battery on a picture follows the label: a refresh that reads a new level composes the
// picture again from the screen it kept, without a capture.
TEST_F(DeviceRegistry, ANewBatteryLevelRedrawsThePictureWithoutACapture) {
    ASSERT_TRUE(sim.Start(1)) << qPrintable(sim.ErrorText());
    MakeRegistry();
    Pass();
    Shots(true);
    const int image = ImageOf(0);
    ASSERT_EQ(view.Replacements.value(image), 1);
    const QImage before = view.Thumbnails.value(image);

    sim.Tablet(0).ClearShellLog();
    sim.Tablet(0).SetBattery(15);
    Pass();
    EXPECT_EQ(registry->FindBySerial(sim.Serial(0))->Get(&TDeviceInfo::Battery), S("15"));
    ASSERT_TRUE(WaitFor([&] { return view.Replacements.value(image) == 2; }));
    EXPECT_TRUE(sim.Tablet(0).ShellLog().filter(S("screencap")).isEmpty());
    const QImage after = view.Thumbnails.value(image);
    EXPECT_NE(after.copy(30, 150, 60, 30), before.copy(30, 150, 60, 30));   // the level
    EXPECT_EQ(after.copy(23, 17, 138, 100), before.copy(23, 17, 138, 100)); // the screen

    // Nothing new: nothing drawn.
    Pass();
    Shots(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.Replacements.value(image), 2);
}

// Only the pull of an older tablet's picture takes a transfer turn: a tablet's slow screencap
// holds none, and a slow pull on one root port holds no capture on another.
TEST_F(DeviceRegistry, OnlyThePullTakesATurnAndOnlyOnItsRootPort) {
    ASSERT_TRUE(sim.Start(3)) << qPrintable(sim.ErrorText()); // Android 4.4: file and pull
    TSimUsbLayout layout;
    layout.TabletsPerRootPort = 2; // tablets 0 and 1 on root port 1, tablet 2 on root port 2
    sim.WriteUsbTree(layout);
    MakeRegistry();
    auto turns = std::make_shared<TTurnScheduler>();
    int limit = 1;
    registry->SetTransferTurns(turns, [&limit] { return limit; });
    Pass();
    ASSERT_EQ(registry->Devices().size(), 3);
    ASSERT_NE(registry->FindBySerial(sim.Serial(0))->RootPortKey,
              registry->FindBySerial(sim.Serial(2))->RootPortKey);

    // The smallest thread count; tablet 0 takes ten seconds for its screencap, which holds
    // no turn while it runs: the others are pictured, and no turn is out meanwhile.
    sim.Tablet(0).SetCommandDelay(std::chrono::seconds(10));
    std::atomic<bool> done{false};
    std::thread pass([&] {
        registry->ScreenshotPass(true);
        done = true;
    });
    EXPECT_TRUE(WaitFor([&] {
        return view.Replacements.value(ImageOf(1)) == 1 && view.Replacements.value(ImageOf(2)) == 1;
    }));
    EXPECT_EQ(view.Replacements.value(ImageOf(0)), 0);
    EXPECT_EQ(turns->Running(), 0);
    for (const auto &[port, most] : turns->MostRunning().ByRootPort)
        EXPECT_LE(most, TurnsThatFillAPort) << qPrintable(port);
    sim.Tablet(0).SetCommandDelay({});
    ASSERT_TRUE(WaitFor([&] { return done.load(); }, std::chrono::seconds(30)));
    pass.join();

    // Two turns; tablet 0's pull crawls: tablet 2, behind another root port, is pictured
    // while it still runs.
    limit = 2;
    sim.Tablet(1).SetLandscape(true);
    sim.Tablet(2).SetLandscape(true);
    sim.Tablet(0).SetLandscape(true);
    sim.Tablet(0).SetRateLimit(std::max<qint64>(sim.Tablet(0).ScreenPng().size() / 5, 1));
    turns->ResetMostRunning();
    const int first = view.Replacements.value(ImageOf(0));
    done = false;
    std::thread slow([&] {
        registry->ScreenshotPass(true);
        done = true;
    });
    // On a busy machine tablet 0's screencap may end after tablet 2 is pictured: its pull is
    // waited for, not taken for granted.
    EXPECT_TRUE(WaitFor([&] {
        return view.Replacements.value(ImageOf(2)) == 2 &&
               turns->MostRunning().ByRootPort.size() >= 2u;
    }));
    EXPECT_EQ(view.Replacements.value(ImageOf(0)), first);
    sim.Tablet(0).SetRateLimit(0);
    ASSERT_TRUE(WaitFor([&] { return done.load(); }, std::chrono::seconds(30)));
    slow.join();
    EXPECT_FALSE(view.WrongThread);
}

// The registry follows the server's notices: a tablet unplugged and plugged in again leaves
// and comes back without waiting for the refresh timer (30 s).
TEST_F(DeviceRegistry, APluggedTabletArrivesWithoutTheTimer) {
    ASSERT_TRUE(sim.Start(2)) << qPrintable(sim.ErrorText());
    MakeRegistry();
    registry->StartCycles();
    ASSERT_TRUE(WaitFor([&] { return view.Rows.size() == 2 && registry->Following(); },
                        std::chrono::seconds(20)));
    ASSERT_TRUE(WaitFor([&] {
        return !registry->RefreshTimer()->isActive() ||
               registry->RefreshTimer()->interval() == 30000;
    }));
    sim.Tablet(1).Unplug();
    EXPECT_TRUE(WaitFor([&] { return view.Rows.size() == 1; }, std::chrono::seconds(10)));
    sim.Tablet(1).Plug();
    EXPECT_TRUE(WaitFor(
        [&] {
            const TDeviceInfoPtr back = registry->FindBySerial(sim.Serial(1));
            return view.Rows.size() == 2 && back && back->Usable() && Filled(back);
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(registry->RefreshTimer()->interval(), 30000); // no pass was asked for
    EXPECT_FALSE(view.WrongThread);
}

} // namespace

// Without a simulator: the refresh timer's table of triggers.
// The simulator's cart of 80 (16 behind each of root ports 1 to 5) with the five ports listed,
// as the demo writes Config.ini: positions 1 to 80, each once. With only the first port
// listed, the other 64 have no number rather than negative ones they share.
TEST(DeviceRegistryPositions, EightyTabletsOnFiveListedRootPortsAreOneToEighty) {
    QTemporaryDir dir;
    TTabletSim cart(dir.path(), 1);
    QStringList serials;
    for (int k = 0; k < 80; ++k) {
        TSimTabletProfile profile;
        profile.Port = 40001 + 2 * k; // never opened: only the USB tree is written
        serials.append(cart.AddTablet(profile).Serial());
    }
    ASSERT_TRUE(cart.WriteUsbTree(dir.filePath(S("usb"))));
    qputenv("SLATEHUB_SYSFS_USB", dir.filePath(S("usb")).toUtf8());
    const QString config = dir.filePath(S("Config.ini"));
    const auto writeConfig = [&](const QByteArray &usb) {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[USB]\n" + usb);
    };

    writeConfig("usb1=1\nusb2=2\nusb3=3\nusb4=4\nusb5=5\n");
    QList<TListedDevice> listing;
    for (const QString &serial : serials)
        listing.append(TListedDevice{serial, S("device"), {}, {}, {}, {}, {}, {}});
    const auto placesNow = [&] {
        return PlaceListed(listing, TCartLayout::Read(config), dir.filePath(S("usb"))).Places;
    };
    QList<TUsbPlace> places = placesNow();
    ASSERT_EQ(places.size(), 80);
    for (int k = 0; k < 80; ++k) {
        EXPECT_EQ(places[k].Position, k + 1) << k;
        EXPECT_EQ(places[k].Problem, TPlaceProblem::None) << k;
    }

    writeConfig("usb1=1\n");
    places = placesNow();
    for (int k = 0; k < 80; ++k) {
        EXPECT_EQ(places[k].Position, k < 16 ? k + 1 : 0) << k;
        EXPECT_EQ(places[k].Problem,
                  k < 16 ? TPlaceProblem::None : TPlaceProblem::RootPortNotListed)
            << k;
    }
    qunsetenv("SLATEHUB_SYSFS_USB");
}

TEST(DeviceRegistryTimers, Triggers) {
    TDeviceRegistry registry(TAdbServer{}, QDir::tempPath() + S("/"));
    QTimer *timer = registry.RefreshTimer();
    EXPECT_EQ(timer->interval(), 100);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(registry.ScreenshotTimer()->interval(), int(TDeviceRegistry::CaptureTick.count()));
    EXPECT_FALSE(registry.ScreenshotTimer()->isActive());
    registry.UsbArrival(); // works before StartCycles
    EXPECT_EQ(timer->interval(), 3000);
    EXPECT_TRUE(timer->isActive());
    registry.UsbRemoval();
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_TRUE(timer->isActive());
    registry.RequestRefresh();
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_TRUE(timer->isActive());
}

TEST(DeviceHold, TakesTabletsAndGivesEachBackWhenItsHoldEnds) {
    const TDeviceList list{std::make_shared<TDeviceInfo>(), std::make_shared<TDeviceInfo>(),
                           std::make_shared<TDeviceInfo>()};
    TDeviceHold one;
    {
        TDeviceHold job(list);
        for (const auto &d : list)
            EXPECT_TRUE(d->InJob);
        one = job.TakeAt(1);
        ASSERT_EQ(one.Devices(), TDeviceList{list[1]});
        TDeviceHold moved = std::move(job);
        EXPECT_TRUE(job.IsEmpty());
        EXPECT_EQ(moved.Devices(), (TDeviceList{list[0], list[2]}));
    }
    // The job's hold ended; the tablet handed over is still taken.
    EXPECT_FALSE(list[0]->InJob);
    EXPECT_TRUE(list[1]->InJob);
    EXPECT_FALSE(list[2]->InJob);
    one.Release();
    EXPECT_FALSE(list[1]->InJob);
}

// Places of listed tablets from small sysfs-like folders written by the tests, and the USB
// change monitor.

#include "device/Device.h"
#include "device/DeviceParse.h"
#include "device/DevicePlaces.h"
#include "device/UsbMonitor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "../support/PrintQt.h"
#include "../support/SysfsFixture.h"

#include <gtest/gtest.h>

namespace {

QString S(const char *text) {
    return QString::fromUtf8(text);
}

// A listing placed at once: adb's usb: token where it gives one, else the one sysfs device
// with the serial. All tablets here are of one model (same vendor and product IDs), yet each
// gets the position of its own port.
TEST(UsbPlaces, ListedTabletsFromTheirTokenOrTheirSerial) {
    TSysfs sysfs;
    sysfs.RootHub(1, 6);
    for (const char *hub : {"1-3", "1-3.1", "1-4", "1-4.2", "1-4.4"})
        sysfs.Hub(S(hub));
    sysfs.Tablet(S("1-3.1.1"), "T1");  // root port 3, hub ports 1, 1
    sysfs.Tablet(S("1-4.2.3"), "T23"); // root port 4, hub ports 2, 3
    sysfs.Tablet(S("1-5"), "R5");      // directly on root port 5, not configured
    TCartLayout layout;
    layout.RootPorts = {S("3"), S("4")};
    const auto listed = [](const char *serial, const char *usb) {
        TListedDevice entry;
        entry.Serial = S(serial);
        entry.State = S("device");
        entry.UsbPath = S(usb);
        return entry;
    };
    // The token wins over sysfs (it is the server's own view); sysfs is read at each call,
    // so a tablet plugged in a moment ago is found too.
    sysfs.Tablet(S("1-3.1.4"), "LATE");
    const TPlacement placed =
        PlaceListed({listed("T1", ""), listed("t23", ""), listed("T23", "1-4.4.4"),
                     listed("R5", ""), listed("LATE", ""), listed("unknown", "")},
                    layout, sysfs.Root());
    QList<int> positions;
    for (const TUsbPlace &place : placed.Places)
        positions << place.Position;
    EXPECT_EQ(positions, (QList<int>{1, 23, 32, 0, 4, 0}));
    EXPECT_EQ(placed.Places[3].Problem, TPlaceProblem::OutsideLayout);
    EXPECT_EQ(placed.Places[5].Problem, TPlaceProblem::NotFound);
    // The whole serial, never a part of it.
    EXPECT_EQ(UsbPathOfSerial(S("T2"), sysfs.Root()), QString());
    EXPECT_EQ(UsbPathOfSerial(S("t23"), sysfs.Root()), S("1-4.2.3"));
    // A cart whose server runs on another PC has no sysfs here.
    EXPECT_EQ(PlaceListed({listed("T1", "")}, layout, QString()).Places[0].Problem,
              TPlaceProblem::NotFound);
    EXPECT_EQ(PositionText(0), S("\u2013"));
    EXPECT_EQ(PositionText(23), S("23"));
}

TEST(UsbMonitor, DispatchesAddAndRemove) {
    TUSB monitor;
    QStringList seen;
    monitor.OnArrival = [&](TUSB *sender) {
        EXPECT_EQ(sender, &monitor);
        seen << S("arrival");
    };
    monitor.OnRemoval = [&](TUSB *) { seen << S("removal"); };
    monitor.Dispatch("add");
    monitor.Dispatch("bind");
    monitor.Dispatch("remove");
    monitor.Dispatch("");
    EXPECT_EQ(seen, (QStringList{S("arrival"), S("removal")}));
    monitor.OnArrival = [](TUSB *) { throw std::runtime_error("handler failed"); };
    EXPECT_NO_THROW(monitor.Dispatch("add"));
}

} // namespace

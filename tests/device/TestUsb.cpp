// USB topology from small sysfs-like folders written by the tests, the position formula and
// the root-port mapping.

#include "device/Device.h"
#include "device/DeviceParse.h"
#include "device/DevicePlaces.h"
#include "device/DeviceRegistry.h"
#include "device/UsbMonitor.h"
#include "device/UsbUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "../support/PrintQt.h"
#include "../support/SysfsFixture.h"
#include "device/DeviceParse.h"

#include <gtest/gtest.h>

namespace {

QString S(const char *text) {
    return QString::fromUtf8(text);
}

// Config.ini with the root ports listed in order.
class TConfigFile {
public:
    explicit TConfigFile(const QByteArray &usbSection) {
        QFile file(Path());
        file.open(QIODevice::WriteOnly);
        file.write("[SYSTEM]\nLANGUAGE=CN\n[USB]\n" + usbSection);
    }
    QString Path() const { return dir.filePath(S("Config.ini")); }

private:
    QTemporaryDir dir;
};

TEST(UsbTree, ShapeFromSysfs) {
    TSysfs sysfs;
    sysfs.RootHub(2, 2);
    sysfs.RootHub(1, 3);
    sysfs.Hub(S("1-1"), 2);
    sysfs.Tablet(S("1-1.2"), "AAA");
    sysfs.Tablet(S("1-3"), "BBB");
    const auto tree = BuildUsbTopology(sysfs.Root());
    QStringList shape;
    for (const TUsbNode *node : tree->Nodes()) {
        int depth = 0;
        for (const TUsbNode *p = node->Parent; p; p = p->Parent)
            ++depth;
        shape << QString(depth * 2, u' ') + node->Label;
    }
    // Controllers in bus order; every port, empty ones too; a hub's ports before the next
    // port of its parent.
    const QStringList expected = {
        S("我的计算机"),
        S("  USB2.0 Hub"),
        S("    RootHub"),
        S("      [端口1] 设备已连接: USB2.0 Hub"),
        S("        [端口1] 无设备连接"),
        S("        [端口2] 设备已连接: Tablet"),
        S("      [端口2] 无设备连接"),
        S("      [端口3] 设备已连接: Tablet"),
        S("  USB2.0 Hub"),
        S("    RootHub"),
        S("      [端口1] 无设备连接"),
        S("      [端口2] 无设备连接"),
    };
    EXPECT_EQ(shape, expected);

    const TUsbNode *tablet = tree->FindDevice(S("1-1.2"));
    ASSERT_NE(tablet, nullptr);
    EXPECT_EQ(tablet->Data->IdVendor, 0x18d1);
    EXPECT_EQ(tablet->Data->IdProduct, 0x4ee2);
    EXPECT_EQ(tablet->Data->Serial, S("AAA"));
    EXPECT_EQ(PortPath(tablet), (QList<int>{1, 2}));
    const TUsbNode *empty = tree->Nodes().at(4);
    EXPECT_EQ(empty->Data->IdVendor, 0);
    EXPECT_EQ(empty->Data->IdProduct, 0);
    EXPECT_EQ(empty->Data->ConnectionStatus, 0);
    EXPECT_TRUE(empty->Children.empty());
    EXPECT_EQ(tree->FindDevice(QString()), nullptr);
}

TEST(UsbTree, NoControllerGivesTheRootAlone) {
    TSysfs sysfs;
    EXPECT_EQ(BuildUsbTopology(sysfs.Root())->Nodes().size(), 1u);
    EXPECT_EQ(BuildUsbTopology(S("/nonexistent/usb"))->Nodes().size(), 1u);
}

TEST(UsbTree, FindUsbDeviceIdComparesTheWholeSerial) {
    TSysfs sysfs;
    sysfs.RootHub(1, 4);
    sysfs.Tablet(S("1-1"), "0123456789ABCDEF0");
    sysfs.Tablet(S("1-2"), "0123456789ABCDEF");
    QString name;
    EXPECT_EQ(FindUsbDeviceId(S("0123456789abcdef"), sysfs.Root(), &name),
              S("USB\\VID_18D1&PID_4EE2\\0123456789ABCDEF"));
    EXPECT_EQ(name, S("1-2"));
    EXPECT_EQ(FindUsbDeviceId(S("0123456789"), sysfs.Root(), &name), QString());
    EXPECT_EQ(name, QString());
    EXPECT_EQ(FindUsbDeviceId(QString(), sysfs.Root()), QString());
}

TEST(UsbTree, SplitVidPid) {
    const struct {
        const char *id, *vid, *pid;
    } cases[] = {
        {"USB\\VID_18D1&PID_4EE2\\0123456789ABCDEF", "18D1", "4EE2"},
        {"USB\\VID_18D1&PID_4EE2&MI_01\\6&1234", "18D1", "4EE2"},
        {"", "", ""},
        {"no backslash", "", ""},
        {"USB\\VID_18D1\\X", "", ""},
    };
    for (const auto &c : cases) {
        QString vid = S("x"), pid = S("x");
        SplitVidPid(S(c.id), &vid, &pid);
        EXPECT_EQ(vid, S(c.vid)) << c.id;
        EXPECT_EQ(pid, S(c.pid)) << c.id;
    }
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

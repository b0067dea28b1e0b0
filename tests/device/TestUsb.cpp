// USB topology from small sysfs-like folders written by the tests, the position formula and
// the root-port mapping.

#include "device/Device.h"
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

TEST(UsbMapping, RanksFromConfig) {
    TConfigFile config("usb1=\nusb2=3\nusb3= 1 \nusb6=9\n");
    const TUsbMapping mapping(config.Path());
    EXPECT_EQ(mapping.Ports(), (QStringList{S("3"), S("1")}));
    EXPECT_EQ(mapping.RankOf(3), 1);
    EXPECT_EQ(mapping.RankOf(1), 2);
    EXPECT_EQ(mapping.RankOf(9), 0);
    TConfigFile leadingZero("usb1=03\nusb2=5\n");
    EXPECT_EQ(TUsbMapping(leadingZero.Path()).RankOf(3), 0);
    EXPECT_EQ(TUsbMapping(leadingZero.Path()).RankOf(5), 2);
    EXPECT_EQ(TUsbMapping(S("/nonexistent/Config.ini")).RankOf(1), 0);
}

TEST(UsbMapping, PositionFormula) {
    TConfigFile config("usb1=3\nusb2=4\n");
    const TUsbMapping mapping(config.Path());
    const struct {
        QList<int> ports;
        int position;
        int unlistedRootPort;
    } cases[] = {
        {{4, 2, 3}, 23, 0},
        {{3, 1, 1}, 1, 0},
        {{4, 4, 4}, 32, 0},
        {{4}, 2, 0},
        {{3, 1}, 1, 0},
        {{4, 1}, 1, 0},
        {{4, 3}, 3, 0},
        {{9, 4, 2, 3}, 23, 0},
        {{}, 0, 0},
        // A root port Config.ini does not list: no number, never a negative or shared one.
        {{7, 1, 1}, 0, 7},
        {{7, 4, 4}, 0, 7},
        {{7}, 0, 7},
        {{7, 3}, 0, 7},
    };
    for (const auto &c : cases) {
        const TUsbPlace place = TDeviceRegistry::ComputePlace(c.ports, &mapping);
        EXPECT_EQ(place.Position, c.position) << QString::number(c.ports.size()).toStdString();
        EXPECT_EQ(place.UnlistedRootPort, c.unlistedRootPort);
    }
    EXPECT_EQ(TDeviceRegistry::ComputePosition({4, 2, 3}, nullptr), 0);
    EXPECT_EQ(PositionText(0), S("\u2013"));
    EXPECT_EQ(PositionText(23), S("23"));
}

// The registry's lookup: the tablet's own node, found by its serial. All tablets here are of
// one model (same vendor and product IDs), yet each gets the position of its own port.
TEST(UsbMapping, PositionsOfTabletsBehindHubs) {
    TSysfs sysfs;
    sysfs.RootHub(1, 6);
    for (const char *hub : {"1-3", "1-3.1", "1-4", "1-4.2", "1-4.4"})
        sysfs.Hub(S(hub));
    sysfs.Tablet(S("1-3.1.1"), "T1");  // root port 3, hub ports 1, 1
    sysfs.Tablet(S("1-4.2.3"), "T23"); // root port 4, hub ports 2, 3
    sysfs.Tablet(S("1-4.4.4"), "T32"); // root port 4, hub ports 4, 4
    sysfs.Tablet(S("1-5"), "R5");      // directly on root port 5, not configured
    sysfs.RootHub(2, 4);
    sysfs.Tablet(S("2-4"), "R4"); // directly on root port 4 of the second controller
    TConfigFile config("usb1=3\nusb2=4\n");
    qputenv("SLATEHUB_SYSFS_USB", sysfs.Root().toUtf8());
    TDeviceRegistry registry(TAdbServer{}, QDir::tempPath() + u'/');
    registry.LoadUsbMapping(config.Path());
    registry.BuildUsbTree();
    EXPECT_EQ(registry.PositionOf(S("T1")), 1);
    EXPECT_EQ(registry.PositionOf(S("t23")), 23);
    EXPECT_EQ(registry.PositionOf(S("T32")), 32);
    EXPECT_EQ(registry.PositionOf(S("R4")), 2);
    EXPECT_EQ(registry.PositionOf(S("R5")), 0); // rank 0
    EXPECT_EQ(registry.PlaceOf(S("R5")).UnlistedRootPort, 5);
    const QList<TUsbPlace> places =
        TDeviceRegistry::PlacesOf({S("T23"), S("R5"), S("unknown")}, config.Path());
    ASSERT_EQ(places.size(), 3);
    EXPECT_EQ(places[0].Position, 23);
    EXPECT_EQ(places[1].UnlistedRootPort, 5);
    EXPECT_EQ(places[2].UnlistedRootPort, 0);
    EXPECT_EQ(registry.PositionOf(S("unknown")), 0);

    // Plugged in after the tree was built, with no notice reaching us: found all the same.
    sysfs.Tablet(S("1-3.1.4"), "LATE");
    EXPECT_EQ(registry.PositionOf(S("LATE")), 4);
    qunsetenv("SLATEHUB_SYSFS_USB");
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

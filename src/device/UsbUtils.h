#pragma once

// The PC's USB topology from sysfs (/sys/bus/usb/devices, or $SLATEHUB_SYSFS_USB): a tree of
// controllers, their root hubs, every hub behind them and every port of every hub.

#include <QList>
#include <QString>

#include <memory>
#include <vector>

// What a node knows of its hub and of the port it hangs on.
struct TUsbNodeData {
    // Root hubs and external hubs.
    bool IsHub = false;
    QString HubName;       // sysfs name of the hub ("usb1", "1-2")
    int NumberOfPorts = 0; // its maxchild

    // Port leaves and external hubs: the port they hang on. Controllers, root hubs and the
    // root carry none, which ends the walk up from a tablet at its root-hub port.
    bool HasConnection = false;
    int ConnectionIndex = 0; // port number, from 1
    unsigned short IdVendor = 0;
    unsigned short IdProduct = 0;
    bool DeviceIsHub = false;
    int ConnectionStatus = 0; // 0 no device connected, 1 device connected
    QString DeviceName;       // sysfs name of the attached device ("1-2.3"); "" on an empty port
    QString Serial;           // its serial attribute
};

struct TUsbNode {
    QString Label;
    std::unique_ptr<TUsbNodeData> Data; // none on the root and on controllers
    TUsbNode *Parent = nullptr;
    std::vector<std::unique_ptr<TUsbNode>> Children;

    TUsbNode *AddChild(const QString &label, std::unique_ptr<TUsbNodeData> data);
};

class TUsbTree {
public:
    TUsbTree();

    TUsbNode Root; // "我的计算机"

    // All nodes, a node before its children (the order positions are looked up in).
    std::vector<const TUsbNode *> Nodes() const;
    // The node of the port whose attached device has this sysfs name, or none.
    const TUsbNode *FindDevice(const QString &deviceName) const;
};

// The sysfs folder of USB devices, with a trailing "/".
QString UsbSysfsRoot();

// Reads the tree from a sysfs folder. A folder without root hubs gives the root alone.
std::unique_ptr<TUsbTree> BuildUsbTopology(const QString &sysfsRoot = UsbSysfsRoot());

// Label text of a connection status; "" outside the known values.
QString ConnectionStatusText(int status);

// The ID text ("USB\VID_18D1&PID_4EE2\0123456789ABCDEF") of the USB device whose serial is
// the adb serial (whole, without regard to case), "" when none; deviceName, when given,
// receives its sysfs name.
QString FindUsbDeviceId(const QString &serial, const QString &sysfsRoot = UsbSysfsRoot(),
                        QString *deviceName = nullptr);

// "USB\VID_18D1&PID_4EE2\..." gives "18D1" and "4EE2"; both "" for another form.
void SplitVidPid(const QString &id, QString *vendorId, QString *productId);

// Port numbers from the root-hub port down to the node's own port.
QList<int> PortPath(const TUsbNode *node);

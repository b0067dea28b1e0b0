#include "device/UsbUtils.h"

#include "common/TavFunction.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <functional>

namespace {

QString Attribute(const QString &folder, const char *name) {
    QFile file(folder + u'/' + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll()).trimmed();
}

unsigned short Hex16(const QString &text) {
    return (unsigned short)text.toUInt(nullptr, 16);
}

// A USB device proper: "usbN" (root hub) or "B-P[.P...]"; interfaces ("1-2:1.0") are not.
bool IsDeviceName(const QString &name) {
    static const QRegularExpression pattern(QStringLiteral("^(usb\\d+|\\d+-\\d+(\\.\\d+)*)$"));
    return pattern.match(name).hasMatch();
}

struct TSysfsDevice {
    QString Folder;
    QString Name;
    bool Exists = false;
};

TSysfsDevice Device(const QString &root, const QString &name) {
    TSysfsDevice d;
    d.Name = name;
    d.Folder = root + name;
    d.Exists = QFileInfo(d.Folder).isDir();
    return d;
}

bool IsHubDevice(const QString &folder) {
    return Attribute(folder, "bDeviceClass") == QLatin1String("09") ||
           Attribute(folder, "maxchild").toInt() > 0;
}

std::unique_ptr<TUsbNodeData> HubData(const QString &folder, const QString &name) {
    auto data = std::make_unique<TUsbNodeData>();
    data->IsHub = true;
    data->HubName = name;
    data->NumberOfPorts = std::max(0, Attribute(folder, "maxchild").toInt());
    return data;
}

// Ports 1..maxchild of a hub; the device on port p of hub "1-2" is "1-2.p", of root hub
// "usb1" it is "1-p".
void AddPorts(TUsbNode *hubNode, const QString &root, const QString &childPrefix) {
    const int ports = hubNode->Data ? hubNode->Data->NumberOfPorts : 0;
    for (int port = 1; port <= ports; ++port) {
        const TSysfsDevice child = Device(root, childPrefix + QString::number(port));
        auto connection = std::make_unique<TUsbNodeData>();
        connection->HasConnection = true;
        connection->ConnectionIndex = port;
        QString description;
        if (child.Exists) {
            connection->ConnectionStatus = 1;
            connection->DeviceName = child.Name;
            connection->IdVendor = Hex16(Attribute(child.Folder, "idVendor"));
            connection->IdProduct = Hex16(Attribute(child.Folder, "idProduct"));
            connection->Serial = Attribute(child.Folder, "serial");
            connection->DeviceIsHub = IsHubDevice(child.Folder);
            description = Attribute(child.Folder, "product");
        }
        QString label = QStringLiteral("[端口%1] ").arg(port) +
                        ConnectionStatusText(connection->ConnectionStatus);
        if (connection->DeviceIsHub) {
            auto data = HubData(child.Folder, child.Name);
            data->HasConnection = true;
            data->ConnectionIndex = port;
            data->ConnectionStatus = connection->ConnectionStatus;
            data->DeviceName = connection->DeviceName;
            data->IdVendor = connection->IdVendor;
            data->IdProduct = connection->IdProduct;
            data->DeviceIsHub = true;
            data->Serial = connection->Serial;
            label += QStringLiteral(": ") + (description.isEmpty() ? child.Name : description);
            TUsbNode *node = hubNode->AddChild(label, std::move(data));
            AddPorts(node, root, child.Name + u'.');
        } else {
            if (!description.isEmpty())
                label += QStringLiteral(": ") + description;
            hubNode->AddChild(label, std::move(connection));
        }
    }
}

} // namespace

TUsbNode *TUsbNode::AddChild(const QString &label, std::unique_ptr<TUsbNodeData> data) {
    auto child = std::make_unique<TUsbNode>();
    child->Label = label;
    child->Data = std::move(data);
    child->Parent = this;
    Children.push_back(std::move(child));
    return Children.back().get();
}

TUsbTree::TUsbTree() {
    Root.Label = QStringLiteral("我的计算机");
}

std::vector<const TUsbNode *> TUsbTree::Nodes() const {
    std::vector<const TUsbNode *> nodes;
    std::function<void(const TUsbNode *)> visit = [&](const TUsbNode *node) {
        nodes.push_back(node);
        for (const auto &child : node->Children)
            visit(child.get());
    };
    visit(&Root);
    return nodes;
}

const TUsbNode *TUsbTree::FindDevice(const QString &deviceName) const {
    if (deviceName.isEmpty())
        return nullptr;
    for (const TUsbNode *node : Nodes())
        if (node->Data && node->Data->HasConnection && node->Data->DeviceName == deviceName)
            return node;
    return nullptr;
}

QString UsbSysfsRoot() {
    QString root = qEnvironmentVariable("SLATEHUB_SYSFS_USB");
    if (root.isEmpty())
        root = QStringLiteral("/sys/bus/usb/devices");
    if (!root.endsWith(u'/'))
        root += u'/';
    return root;
}

std::unique_ptr<TUsbTree> BuildUsbTopology(const QString &sysfsRoot) {
    auto tree = std::make_unique<TUsbTree>();
    QString root = sysfsRoot;
    if (!root.endsWith(u'/'))
        root += u'/';
    // One root hub per host controller, in bus-number order.
    QList<int> buses;
    for (const QString &name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (name.startsWith(QLatin1String("usb")) && IsDeviceName(name))
            buses.append(name.mid(3).toInt());
    }
    std::sort(buses.begin(), buses.end());
    for (int bus : buses) {
        const QString name = QStringLiteral("usb%1").arg(bus);
        const QString folder = root + name;
        QString description = Attribute(folder, "product");
        if (description.isEmpty())
            description = name;
        TUsbNode *controller = tree->Root.AddChild(description, nullptr);
        TUsbNode *rootHub = controller->AddChild(QStringLiteral("RootHub"), HubData(folder, name));
        AddPorts(rootHub, root, QStringLiteral("%1-").arg(bus));
    }
    return tree;
}

QString ConnectionStatusText(int status) {
    static const char *const texts[] = {"无设备连接",   "设备已连接",   "设备不能枚举",
                                        "设备普通错误", "设备引起过流", "设备功率不够"};
    if (status < 0 || status >= int(std::size(texts)))
        return QString();
    return QString::fromUtf8(texts[status]);
}

QString FindUsbDeviceId(const QString &serial, const QString &sysfsRoot, QString *deviceName) {
    if (deviceName)
        deviceName->clear();
    if (serial.isEmpty())
        return QString();
    QString root = sysfsRoot;
    if (!root.endsWith(u'/'))
        root += u'/';
    for (const QString &name :
         QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!IsDeviceName(name))
            continue;
        const QString folder = root + name;
        const QString deviceSerial = Attribute(folder, "serial");
        if (deviceSerial.compare(serial, Qt::CaseInsensitive) != 0)
            continue;
        if (deviceName)
            *deviceName = name;
        return QStringLiteral("USB\\VID_%1&PID_%2\\%3")
            .arg(Attribute(folder, "idVendor").toUpper(), Attribute(folder, "idProduct").toUpper(),
                 deviceSerial);
    }
    return QString();
}

void SplitVidPid(const QString &id, QString *vendorId, QString *productId) {
    vendorId->clear();
    productId->clear();
    const QStringList pieces = SplitLines(id, QStringLiteral("\\"));
    if (pieces.size() < 2)
        return;
    const QStringList parts = SplitLines(pieces.at(1), QStringLiteral("&"));
    if (parts.size() < 2)
        return;
    *vendorId = parts.at(0).mid(4);
    *productId = parts.at(1).mid(4);
}

QList<int> PortPath(const TUsbNode *node) {
    QList<int> ports;
    for (; node && node->Data && node->Data->HasConnection; node = node->Parent)
        ports.prepend(node->Data->ConnectionIndex);
    return ports;
}

#pragma once

// A sysfs folder of USB devices written by a test (the form of /sys/bus/usb/devices, handed
// to the code as $SLATEHUB_SYSFS_USB or a sysfsRoot argument): usbN root hubs, hubs and
// tablets, each with the attributes the device layer reads.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

class TSysfs {
public:
    QString Root() const { return dir.path() + u'/'; }
    void RootHub(int bus, int ports) {
        Device(QStringLiteral("usb%1").arg(bus), "1d6b", "0002", "0000:00:14.0", ports);
    }
    void Hub(const QString &name, int ports = 4) { Device(name, "05e3", "0610", "", ports); }
    void Tablet(const QString &name, const char *serial, const char *product = "4ee2") {
        Device(name, "18d1", product, serial, 0);
        // An interface folder beside it, as Linux has them; it is no device.
        QDir(Root()).mkpath(name + QStringLiteral(":1.0"));
        Write(name + QStringLiteral(":1.0"), "serial", serial);
    }

private:
    void Device(const QString &name, const char *vid, const char *pid, const char *serial,
                int ports) {
        QDir(Root()).mkpath(name);
        Write(name, "idVendor", vid);
        Write(name, "idProduct", pid);
        if (*serial)
            Write(name, "serial", serial);
        Write(name, "bDeviceClass", ports > 0 ? "09" : "00");
        Write(name, "maxchild", QByteArray::number(ports));
        Write(name, "product", ports > 0 ? "USB2.0 Hub" : "Tablet");
    }
    void Write(const QString &name, const char *attribute, const QByteArray &value) {
        QFile file(Root() + name + u'/' + QLatin1String(attribute));
        if (file.open(QIODevice::WriteOnly))
            file.write(value + '\n');
    }
    QTemporaryDir dir;
};

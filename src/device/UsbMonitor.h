#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;
struct udev;
struct udev_monitor;

// Reports every USB device that comes or goes (udev: subsystem "usb", device type
// "usb_device"), on the thread that created it. Where udev cannot be reached (containers
// often have no netlink udev events) it says so once in the log and stays quiet; the
// registry's periodic refresh still finds the changes.
class TUSB : public QObject {
    Q_OBJECT
public:
    using THandler = std::function<void(TUSB *sender)>;

    explicit TUSB(QObject *parent = nullptr);
    ~TUSB() override;

    THandler OnArrival;
    THandler OnRemoval;

    bool Listening() const { return notifier != nullptr; }

    // What an event of udev's action does ("add", "remove"; others are ignored).
    void Dispatch(const QByteArray &action);

private:
    void Receive();

    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    QSocketNotifier *notifier = nullptr;
};

#include "device/UsbMonitor.h"
#include "common/Log.h"

#include "common/Global.h"

#include <QSocketNotifier>

#include <libudev.h>

TUSB::TUSB(QObject *parent) : QObject(parent) {
    context = udev_new();
    if (context)
        monitor = udev_monitor_new_from_netlink(context, "udev");
    if (monitor &&
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") >= 0 &&
        udev_monitor_enable_receiving(monitor) >= 0) {
        notifier = new QSocketNotifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &TUSB::Receive);
        return;
    }
    LogWarning(lcDevice(),
               QStringLiteral("USB monitor: udev cannot be reached, no USB change notices"));
    if (monitor)
        udev_monitor_unref(monitor);
    monitor = nullptr;
}

TUSB::~TUSB() {
    delete notifier;
    if (monitor)
        udev_monitor_unref(monitor);
    if (context)
        udev_unref(context);
}

void TUSB::Receive() {
    udev_device *device = udev_monitor_receive_device(monitor);
    if (!device)
        return;
    const QByteArray action(udev_device_get_action(device));
    udev_device_unref(device);
    Dispatch(action);
}

void TUSB::Dispatch(const QByteArray &action) {
    // A failure in a handler must not leave the notifier's slot.
    try {
        if (action == "add" && OnArrival)
            OnArrival(this);
        else if (action == "remove" && OnRemoval)
            OnRemoval(this);
    } catch (const std::exception &e) {
        LogWarning(lcDevice(), QString::fromUtf8(e.what()));
    }
}

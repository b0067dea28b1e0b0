#include "device/DeviceHold.h"

TDeviceHold::TDeviceHold(TDeviceList list) : devices(std::move(list)) {
    devices.removeAll(nullptr);
    for (const TDeviceInfoPtr &device : devices)
        device->InJob = true;
}

TDeviceHold::TDeviceHold(TDeviceHold &&other) noexcept : devices(std::move(other.devices)) {
    other.devices.clear();
}

TDeviceHold &TDeviceHold::operator=(TDeviceHold &&other) noexcept {
    if (this != &other) {
        Release();
        devices = std::move(other.devices);
        other.devices.clear();
    }
    return *this;
}

TDeviceHold TDeviceHold::TakeAt(qsizetype index) {
    TDeviceHold one;
    one.devices.append(devices.takeAt(index));
    return one;
}

void TDeviceHold::Release() {
    for (const TDeviceInfoPtr &device : devices)
        device->InJob = false;
    devices.clear();
}

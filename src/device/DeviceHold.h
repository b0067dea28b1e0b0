#pragma once

#include "device/Device.h"

#include <vector>

// A job's hold on its tablets. Taking a list marks each record as taken into a job (InJob);
// the hold gives them back when it ends, however the job ends. A job splits its hold into one
// hold per tablet for its per-tablet workers; what it never hands out goes back with it.
class TDeviceHold {
public:
    TDeviceHold() = default;
    explicit TDeviceHold(TDeviceList devices);
    ~TDeviceHold() { Release(); }
    TDeviceHold(TDeviceHold &&other) noexcept;
    TDeviceHold &operator=(TDeviceHold &&other) noexcept;
    TDeviceHold(const TDeviceHold &) = delete;
    TDeviceHold &operator=(const TDeviceHold &) = delete;

    const TDeviceList &Devices() const { return devices; }
    bool IsEmpty() const { return devices.isEmpty(); }

    // Hands the hold on the tablet at index over to a hold of its own.
    TDeviceHold TakeAt(qsizetype index);

    // Gives every tablet back now.
    void Release();

private:
    TDeviceList devices;
};

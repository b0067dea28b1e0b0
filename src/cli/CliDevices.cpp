#include "cli/CliApp.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "device/Device.h"
#include "device/UsbUtils.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs work(i) for every i below count on at most threads threads at once.
template <typename Work> void ForEachInParallel(qsizetype count, int threads, Work work) {
    if (count <= 0)
        return;
    const qsizetype workers = threads < 1 ? count : std::min<qsizetype>(threads, count);
    std::atomic<qsizetype> next{0};
    std::vector<std::thread> pool;
    pool.reserve(size_t(workers));
    for (qsizetype w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            for (qsizetype i = next++; i < count; i = next++)
                work(i);
        });
    }
    for (std::thread &thread : pool)
        thread.join();
}

// The registry's position computation for each serial, without the registry's timers: one
// read of the USB tree and of Config.ini's root ports.
QList<int> UsbPositions(const QList<TCliDevice> &devices) {
    const QString sysfs = UsbSysfsRoot();
    const std::unique_ptr<TUsbTree> tree = BuildUsbTopology(sysfs);
    const TUsbMapping mapping(ProgramDir + QStringLiteral("Config.ini"));
    QList<int> positions;
    for (const TCliDevice &device : devices) {
        QString deviceName;
        FindUsbDeviceId(device.Serial, sysfs, &deviceName);
        const TUsbNode *node = deviceName.isEmpty() ? nullptr : tree->FindDevice(deviceName);
        positions.append(node ? TDevice::ComputePosition(PortPath(node), &mapping) : 0);
    }
    return positions;
}

} // namespace

QList<TCliDevice> ListDevicesOnce(bool details, int threads, bool *ok, QString *error) {
    *ok = false;
    const QString adb = ToolPath(QStringLiteral("adb"));
    if (!QFileInfo(adb).isExecutable()) {
        *error = QStringLiteral("No adb at %1.").arg(adb);
        return {};
    }
    const QString output = RunAndCapture({adb, QStringLiteral("devices")});
    bool listed = false;
    const QList<TListedDevice> listing = ParseDeviceStates(output, &listed);
    if (!listed) {
        *error = QStringLiteral("adb gave no device listing: %1").arg(OneLine(output));
        return {};
    }

    QList<TCliDevice> devices;
    for (const TListedDevice &entry : listing) {
        TCliDevice device;
        device.Serial = entry.Serial;
        device.State = entry.State;
        devices.append(device);
    }
    // Positions come from the USB tree, which knows tablets by serial whatever adb thinks of
    // them, so an unauthorized tablet can be found in the cart too.
    const QList<int> positions = UsbPositions(devices);
    for (qsizetype i = 0; i < devices.size(); ++i)
        devices[i].Position = positions.value(i);

    // Each thread fills its own elements; data() detaches once, before any thread runs.
    TCliDevice *const records = devices.data();
    ForEachInParallel(devices.size(), threads, [&](qsizetype i) {
        TCliDevice &device = records[i];
        if (device.State != QLatin1String("device"))
            return;
        device.Model = TDevice::GetModel(device.Serial);
        device.Vendor = TDevice::GetVendor(device.Serial);
        device.Name = QStringLiteral("%1-%2").arg(device.Vendor, device.Model);
        if (!details)
            return;
        device.AndroidVersion = TDevice::GetAndroidVersion(device.Serial);
        device.Storage = TDevice::GetStorageInfo(device.Serial);
        device.Battery = TDevice::GetBattery(device.Serial);
    });
    *ok = true;
    return devices;
}

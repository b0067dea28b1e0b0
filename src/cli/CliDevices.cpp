#include "cli/CliApp.h"

#include "common/Global.h"
#include "common/Worker.h"
#include "device/Adb.h"
#include "device/Device.h"
#include "device/DeviceCommands.h"
#include "device/DevicePlaces.h"
#include "device/DeviceRegistry.h"
#include "device/UsbUtils.h"

#include <QFileInfo>

#include <utility>

namespace {

// Runs work(i, stop) for every i below count on at most threads workers at once.
template <typename Work> void InParallel(qsizetype count, int threads, Work work) {
    TWorkerGroup group(QStringLiteral("Device read thread"), lcCli);
    ForEachInParallel(group, count, threads, std::move(work));
}

} // namespace

TTabletAddress AddressOf(const TCliDevice &device) {
    return {TAdbServer{}, device.TransportId, device.Serial};
}

QList<TCliDevice> ListDevicesOnce(bool *ok, QString *error, TCliPlaces *places) {
    *ok = false;
    if (!QFileInfo(Adb::ProgramPath()).isExecutable()) {
        *error = QStringLiteral("No adb at %1.").arg(Adb::ProgramPath());
        return {};
    }
    const QString output = Adb::ListDevices(TAdbServer{}).Output;
    bool listed = false;
    const QList<TListedDevice> listing = ParseDeviceStates(output, &listed);
    if (!listed) {
        *error = QStringLiteral("adb gave no device listing: %1").arg(OneLine(output));
        return {};
    }
    // Placed from their USB paths whatever adb thinks of them, so an unauthorized tablet can
    // be found in the cart too.
    const TPlacement placed = PlaceListed(
        listing, TCartLayout::Read(ProgramDir + QStringLiteral("Config.ini")), UsbSysfsRoot());
    QList<TCliDevice> devices;
    for (qsizetype i = 0; i < listing.size(); ++i) {
        const TListedDevice &entry = listing.at(i);
        const TUsbPlace place = placed.Places.value(i);
        TCliDevice device;
        device.Serial = entry.Serial;
        device.TransportId = entry.TransportId;
        device.UsbPath = entry.UsbPath.isEmpty() ? place.Path : entry.UsbPath;
        device.State = entry.State;
        device.StateHint = entry.Hint;
        device.Position = place.Position;
        device.PlaceReason = PlaceReason(place);
        device.RootPort = place.RootPort;
        devices.append(device);
    }
    if (places)
        *places = {placed.UnlistedRootPorts, placed.Problems};
    *ok = true;
    return devices;
}

void ReadDeviceDetails(QList<TCliDevice> *devices, int threads) {
    // Each worker fills its own elements; data() detaches once, before any worker runs.
    TCliDevice *const records = devices->data();
    InParallel(devices->size(), threads, [&](qsizetype i, std::stop_token stop) {
        TCliDevice &device = records[i];
        if (device.State != QLatin1String("device"))
            return;
        const TDeviceDetails details = DeviceCommands::ReadDetails(AddressOf(device), stop);
        device.Model = details.Model;
        device.Vendor = details.Vendor;
        device.Name = QStringLiteral("%1-%2").arg(details.Vendor, details.Model);
        device.AndroidVersion = details.AndroidVersion;
        device.Battery = details.Battery;
        device.Storage = details.Storage;
    });
}

QList<QByteArray> CaptureScreens(const QList<TCliDevice> &devices, int threads) {
    QList<QByteArray> screens(devices.size());
    QByteArray *const results = screens.data();
    InParallel(devices.size(), threads, [&](qsizetype i, std::stop_token stop) {
        results[i] =
            DeviceCommands::CaptureScreen(AddressOf(devices[i]), devices[i].AndroidVersion, stop);
    });
    return screens;
}

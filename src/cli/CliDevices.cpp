#include "cli/CliApp.h"

#include "common/Global.h"
#include "common/Worker.h"
#include "device/Adb.h"
#include "device/Device.h"
#include "device/DeviceCommands.h"

#include <QFileInfo>

#include <memory>
#include <utility>

namespace {

// Runs work(i, stop) for every i below count, each on a worker of its own; a stop ends the
// running adb commands and starts no further work.
template <typename Work> void AllAtOnce(qsizetype count, std::stop_token stop, Work work) {
    TWorkerGroup group(QStringLiteral("Device read thread"), lcCli);
    std::stop_source source;
    // On the heap: the signal watcher runs this callback, and ThreadSanitizer takes its walk of
    // a node on this stack for a race with what an earlier frame (the listing's) wrote there.
    const auto forward = [&source] { source.request_stop(); };
    const auto link = std::make_unique<std::stop_callback<decltype(forward)>>(stop, forward);
    ForEachInParallel(group, count, 0, std::move(work), source);
}

} // namespace

TTabletAddress AddressOf(const TCliDevice &device) {
    return device.Record ? device.Record->Address() : TTabletAddress{{}, {}, device.Serial};
}

QList<TCliDevice> ListDevicesOnce(const TCart &cart, bool *ok, QString *error, TCliPlaces *places,
                                  std::stop_token stop) {
    const TCartListing listing = cart.ListOnce(stop);
    *ok = listing.Listed;
    if (!listing.Listed) {
        *error = listing.Error;
        return {};
    }
    QList<TCliDevice> devices;
    for (const TDeviceInfoPtr &record : listing.Tablets) {
        TCliDevice device;
        device.Serial = record->Serial;
        device.TransportId = record->TransportId;
        device.UsbPath = record->UsbPath;
        device.State = record->Get(&TDeviceInfo::State);
        device.StateHint = record->Get(&TDeviceInfo::StateHint);
        device.Position = record->Position;
        device.PlaceReason = record->PlaceReason;
        device.RootPort = record->RootPortKey;
        device.Record = record;
        devices.append(device);
    }
    if (places)
        *places = {listing.Placement.UnlistedRootPorts, listing.Placement.Problems};
    return devices;
}

void ReadDevices(QList<TCliDevice> *devices, TCliRead what, std::stop_token stop,
                 const std::function<void(qsizetype)> &read) {
    // Each worker fills its own elements; data() detaches once, before any worker runs.
    TCliDevice *const records = devices->data();
    AllAtOnce(devices->size(), stop, [&](qsizetype i, std::stop_token stop) {
        TCliDevice &device = records[i];
        if (device.State != QLatin1String("device")) {
            if (read)
                read(i);
            return;
        }
        const TDeviceDetails details = what == TCliRead::Details
                                           ? DeviceCommands::ReadDetails(AddressOf(device), stop)
                                           : DeviceCommands::ReadIdentity(AddressOf(device), stop);
        device.Model = details.Model;
        device.Vendor = details.Vendor;
        device.Name = QStringLiteral("%1-%2").arg(details.Vendor, details.Model);
        device.AndroidVersion = details.AndroidVersion;
        device.Battery = details.Battery;
        device.Storage = details.Storage;
        if (device.Record) {
            device.Record->Set(&TDeviceInfo::Name, device.Name);
            device.Record->Set(&TDeviceInfo::Model, device.Model);
            device.Record->Set(&TDeviceInfo::Vendor, device.Vendor);
            device.Record->Set(&TDeviceInfo::AndroidVersion, device.AndroidVersion);
            device.Record->Set(&TDeviceInfo::Battery, device.Battery);
            device.Record->Set(&TDeviceInfo::Storage, device.Storage);
        }
        if (read)
            read(i);
    });
}

QList<QByteArray> CaptureScreens(const QList<TCliDevice> &devices, std::stop_token stop,
                                 QStringList *reasons) {
    QList<QByteArray> screens(devices.size());
    QStringList why(devices.size());
    // Each worker fills its own elements; data() detaches once, before any worker runs.
    QByteArray *const results = screens.data();
    QString *const said = why.data();
    AllAtOnce(devices.size(), stop, [&](qsizetype i, std::stop_token stop) {
        results[i] = DeviceCommands::CaptureScreen(AddressOf(devices[i]), devices[i].AndroidVersion,
                                                   stop, {}, &said[i]);
    });
    if (reasons)
        *reasons = why;
    return screens;
}

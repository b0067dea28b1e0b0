#include "engine/Cart.h"

#include "device/AdbServer.h"
#include "device/DeviceParse.h"
#include "device/DevicePlaces.h"
#include "device/DeviceRegistry.h"
#include "store/Library.h"

#include <QFileInfo>

TCart::TCart(QString cartName, TAdbServer adbServer, TCartLayout cartLayout)
    : name(std::move(cartName)), server(std::move(adbServer)), layout(std::move(cartLayout)),
      tasks(std::make_shared<TTaskLog>()), turns(std::make_shared<TTurnScheduler>()) {}

TCart::~TCart() = default;

TDeviceRegistry &TCart::MakeRegistry(const QString &thumbnailDir, TUSB *usb) {
    registry = std::make_unique<TDeviceRegistry>(server, thumbnailDir, usb);
    registry->SetLayout(layout);
    // The pulls of older tablets' pictures share the hubs with the jobs' transfers.
    registry->SetTransferTurns(turns, [] { return Library::JobThreadCount(); });
    return *registry;
}

TCartListing TCart::ListOnce(std::stop_token stop) const {
    TCartListing listing;
    if (!QFileInfo(Adb::ProgramPath()).isExecutable()) {
        listing.Error = QStringLiteral("No adb at %1.").arg(Adb::ProgramPath());
        return listing;
    }
    listing.Error = Adb::ServerProblem(server);
    if (!listing.Error.isEmpty())
        return listing;
    const QString output = Adb::ListDevices(server, std::move(stop)).Output;
    const QList<TListedDevice> listed = ParseDeviceStates(output, &listing.Listed);
    if (!listing.Listed) {
        listing.Error = QStringLiteral("adb gave no device listing: %1").arg(output.simplified());
        return listing;
    }
    listing.Placement = PlaceListed(listed, layout, UsbSysfsRoot());
    for (qsizetype i = 0; i < listed.size(); ++i)
        listing.Tablets.append(
            TDeviceRegistry::MakeRecord(listed.at(i), listing.Placement.Places.value(i), server));
    return listing;
}

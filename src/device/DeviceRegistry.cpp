#include "device/DeviceRegistry.h"
#include "common/Log.h"
#include "common/UiQueue.h"
#include "common/Worker.h"
#include "device/Adb.h"
#include "device/AdbServer.h"
#include "device/AdbSocket.h"
#include "device/DeviceCommands.h"
#include "device/DeviceParse.h"
#include "device/DevicePlaces.h"
#include "device/DeviceView.h"
#include "device/UsbMonitor.h"

#include "common/Config.h"
#include "common/Global.h"
#include "common/TavFunction.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>

namespace {

constexpr int RefreshIntervalMs = 30000;

} // namespace

// ---- Life ----------------------------------------------------------------------------------

TDeviceRegistry::TDeviceRegistry(const TAdbServer &adbServer, const QString &thumbnailFolder,
                                 TUSB *usbMonitor, QObject *parent)
    : QObject(parent), server(adbServer), thumbnailDir(thumbnailFolder), usb(usbMonitor) {
    uiQueue = new TUiQueue(this);
    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(100);
    connect(refreshTimer, &QTimer::timeout, this, &TDeviceRegistry::RefreshTick);
    screenshotTimer = new QTimer(this);
    screenshotTimer->setInterval(int(CaptureTick.count()));
    connect(screenshotTimer, &QTimer::timeout, this, &TDeviceRegistry::ScreenshotTick);
    if (usb) {
        usb->OnArrival = [this](TUSB *) { UsbArrival(); };
        usb->OnRemoval = [this](TUSB *) { UsbRemoval(); };
    }
}

TDeviceRegistry::~TDeviceRegistry() {
    Halt();
    if (usb) {
        usb->OnArrival = nullptr;
        usb->OnRemoval = nullptr;
    }
}

void TDeviceRegistry::Stop() {
    Halt();
}

void TDeviceRegistry::Halt() {
    // Ends the tools the passes are running and any wait of theirs for the UI thread.
    stopSource.request_stop();
    refreshTimer->stop();
    screenshotTimer->stop();
    passes.RequestStop();
    {
        std::lock_guard guard(captureLock);
        captureChanged.notify_all();
    }
    passes.Wait();
    if (captureWorkers)
        captureWorkers->Wait();
    composer.Wait();
}

void TDeviceRegistry::SetView(IDeviceView *deviceView) {
    view = deviceView;
}

void TDeviceRegistry::SetDefaultThumbnail(const QImage &picture) {
    std::lock_guard guard(pictureLock);
    defaultThumbnail = picture.copy();
}

QImage TDeviceRegistry::DefaultThumbnail() const {
    std::lock_guard guard(pictureLock);
    return defaultThumbnail;
}

void TDeviceRegistry::SetLayout(const TCartLayout &cartLayout) {
    std::lock_guard guard(placeLock);
    layout = cartLayout;
}

TCartLayout TDeviceRegistry::Layout() const {
    std::lock_guard guard(placeLock);
    return layout;
}

QStringList TDeviceRegistry::PlaceProblems() const {
    std::lock_guard guard(placeLock);
    return placement.Problems;
}

TAdbServer TDeviceRegistry::Server() const {
    std::lock_guard guard(placeLock);
    return server;
}

void TDeviceRegistry::SetServerSource(TServerSource source) {
    serverSource = std::move(source);
}

TAdbServer TDeviceRegistry::CurrentServer(QString *problem) {
    if (!serverSource) {
        const TAdbServer current = Server();
        *problem = Adb::ServerProblem(current);
        return current;
    }
    const TAdbServer current = serverSource(problem);
    std::lock_guard guard(placeLock);
    server = current;
    return current;
}

QString TDeviceRegistry::ServerProblem() const {
    std::lock_guard guard(placeLock);
    return serverProblem;
}

QStringList TDeviceRegistry::UnlistedRootPorts() const {
    std::lock_guard guard(placeLock);
    return placement.UnlistedRootPorts;
}

// ---- Timers and their triggers ---------------------------------------------------------------

void TDeviceRegistry::StartCycles() {
    refreshCycle = true;
    screenshotCycle = true;
    refreshTimer->start();
    screenshotTimer->start();
    if (!stopSource.stop_requested())
        passes.Start([this](std::stop_token) { Follow(stopSource.get_token()); }, stopSource);
}

void TDeviceRegistry::SetTransferTurns(std::shared_ptr<TTurnScheduler> scheduler,
                                       std::function<int()> limit) {
    std::lock_guard guard(captureLock);
    turns = std::move(scheduler);
    turnLimit = std::move(limit);
}

void TDeviceRegistry::RequestRefresh() {
    refreshCycle = true;
    refreshing = false;
    refreshTimer->stop();
    refreshTimer->setInterval(1000);
    refreshTimer->start();
}

void TDeviceRegistry::UsbArrival() {
    refreshCycle = true;
    refreshTimer->stop();
    refreshTimer->setInterval(3000);
    refreshTimer->start();
}

void TDeviceRegistry::UsbRemoval() {
    refreshCycle = true;
    refreshTimer->stop();
    refreshTimer->setInterval(1000);
    refreshTimer->start();
}

void TDeviceRegistry::RefreshTick() {
    if (refreshing)
        return;
    refreshTimer->setInterval(RefreshIntervalMs);
    refreshTimer->stop();
    StartWorker([this] { RefreshPass(); });
}

// ---- Workers ---------------------------------------------------------------------------------

void TDeviceRegistry::StartWorker(std::function<void()> work) {
    if (stopSource.stop_requested())
        return;
    passes.Start([work = std::move(work)](std::stop_token) { work(); });
}

int TDeviceRegistry::RunningWorkers() const {
    return passes.Running();
}

bool TDeviceRegistry::CallOnUi(const std::function<void()> &fn) {
    return uiQueue->PostAndWait(fn, stopSource.get_token());
}

void TDeviceRegistry::Post(std::function<void()> fn) {
    uiQueue->Post([this, fn = std::move(fn)] {
        if (!stopSource.stop_requested())
            fn();
    });
}

// ---- Records -------------------------------------------------------------------------------

TDeviceInfoPtr TDeviceRegistry::FindDevice(const QString &key) const {
    std::lock_guard guard(DeviceLock);
    return byKey.value(key);
}

TDeviceInfoPtr TDeviceRegistry::MakeRecord(const TListedDevice &entry, const TUsbPlace &place,
                                           const TAdbServer &server) {
    auto device = std::make_shared<TDeviceInfo>();
    device->Serial = entry.Serial;
    device->TransportId = entry.TransportId;
    device->UsbPath = entry.UsbPath.isEmpty() ? place.Path : entry.UsbPath;
    device->Server = server;
    device->State = entry.State;
    device->StateHint = entry.Hint;
    device->Position = place.Position;
    device->PlaceReason = PlaceReason(place);
    device->RootPortKey = place.RootPort;
    return device;
}

TDeviceInfoPtr TDeviceRegistry::FindBySerial(const QString &serial) const {
    std::lock_guard guard(DeviceLock);
    for (const TDeviceInfoPtr &device : devices)
        if (device->Serial == serial)
            return device;
    return nullptr;
}

void TDeviceRegistry::ProfileChangedLater(const QString &key) {
    Post([this, key] {
        if (view)
            view->ProfileChanged(key);
    });
}

TDeviceList TDeviceRegistry::Devices() const {
    std::lock_guard guard(DeviceLock);
    return devices;
}

// ---- Refresh pass ----------------------------------------------------------------------------

void TDeviceRegistry::RefreshPass() {
    if (refreshing.exchange(true))
        return;
    try {
        // Asked at every pass: another account's server may take the port whenever ours ends.
        QString problem;
        const TAdbServer current = CurrentServer(&problem);
        bool changed = false;
        {
            std::lock_guard guard(placeLock);
            changed = serverProblem != problem;
            serverProblem = problem;
        }
        if (changed)
            Post([this] {
                if (view)
                    view->DeviceListChanged();
            });
        if (!problem.isEmpty()) {
            // That server's tablets are not the cart's: none is shown, nothing is run.
            Merge({});
        } else {
            const TAdbAnswer listing = Adb::ListDevices(current, stopSource.get_token());
            if (const std::optional<QList<TListedDevice>> attached =
                    ParseDeviceListing(listing.Output))
                Merge(*attached);
            FillDetails();
        }
    } catch (const std::exception &e) {
        LogWarning(lcDevice(), QStringLiteral("Refresh device work thread error: ") +
                                   QString::fromUtf8(e.what()));
    }
    refreshing = false;
    Post([this] {
        if (refreshCycle)
            refreshTimer->start();
    });
}

namespace {

// The key a listed tablet gets as a record (TDeviceInfo::Key).
QString KeyOf(const TListedDevice &entry) {
    return entry.TransportId.isEmpty() ? entry.Serial : entry.TransportId;
}

} // namespace

void TDeviceRegistry::Merge(const QList<TListedDevice> &attached) {
    std::lock_guard merging(mergeLock);
    const TDeviceList registered = Devices();
    // Every tablet is placed anew at each pass: whether a bare root port is ambiguous depends
    // on all the tablets there are.
    const TAdbServer current = Server();
    // A remote cart's USB tree is the cart PC's: its paths come from adb's listing alone.
    const TPlacement placed =
        PlaceListed(attached, Layout(), current.Remote() ? QString() : UsbSysfsRoot());
    {
        std::lock_guard guard(placeLock);
        placement = placed;
    }
    const auto indexOf = [&attached](const QString &key) -> qsizetype {
        for (qsizetype i = 0; i < attached.size(); ++i)
            if (KeyOf(attached.at(i)) == key)
                return i;
        return -1;
    };

    bool rowsChanged = false;
    // Removal first, so a tablet that went away frees its row before any row is added; a
    // tablet still listed may have changed its state (allowed USB debugging, went offline).
    for (qsizetype i = registered.size() - 1; i >= 0 && !Closing(); --i) {
        const TDeviceInfoPtr &device = registered.at(i);
        const QString key = device->Key();
        const qsizetype at = indexOf(key);
        // A tablet whose place changed (another bus came up behind a bare root port) gets a
        // record of its own: what the records of a job say stays true for the job.
        // So does one reached through another local port (a remote cart's tunnel moved).
        const bool samePlace = at >= 0 && placed.Places.value(at).Position == device->Position &&
                               placed.Places.value(at).RootPort == device->RootPortKey &&
                               device->Server == current;
        if (samePlace) {
            const TListedDevice *entry = &attached.at(at);
            if (device->Get(&TDeviceInfo::State) != entry->State) {
                device->Set(&TDeviceInfo::State, entry->State);
                device->Set(&TDeviceInfo::StateHint, entry->Hint);
                Post([this, key] {
                    if (view)
                        view->RedrawRow(key);
                });
            }
            continue;
        }
        {
            std::lock_guard guard(DeviceLock);
            devices.removeOne(device);
            byKey.remove(key);
        }
        Post([this, key] {
            if (view)
                view->RemoveRow(key);
        });
        rowsChanged = true;
    }

    // Addition, from the last listed to the first.
    for (qsizetype i = attached.size() - 1; i >= 0 && !Closing(); --i) {
        const TListedDevice &entry = attached.at(i);
        const QString key = KeyOf(entry);
        if (FindDevice(key))
            continue;
        const TDeviceInfoPtr device = MakeRecord(entry, placed.Places.value(i), current);
        int imageIndex = -1;
        const QImage picture = DefaultThumbnail();
        if (!CallOnUi(
                [&] { imageIndex = view ? view->AppendThumbnail(picture) : nextImageIndex++; }))
            return;
        device->ImageIndex = imageIndex;
        {
            std::lock_guard guard(DeviceLock);
            devices.append(device);
            byKey.insert(device->Key(), device);
        }
        const int position = device->Position;
        Post([this, key, position, imageIndex] {
            if (view)
                view->AddRow(key, position, imageIndex);
        });
        rowsChanged = true;
    }
    // The window lays itself out once for all of a listing's rows: a cart of 80 arriving at
    // once, with a layout for each, held it up for the whole burst.
    if (rowsChanged)
        Post([this] {
            if (view) {
                view->SortRows();
                view->DeviceListChanged();
            }
        });
}

void TDeviceRegistry::FillDetails(bool onlyNew) {
    const TDeviceList list = Devices();
    // Every tablet at once: each one's answer costs its own time, so one that does not
    // answer delays only itself.
    TWorkerGroup readers(QStringLiteral("Refresh device work thread"), lcDevice);
    ForEachInParallel(
        readers, list.size(), 0,
        [&](qsizetype i, std::stop_token stop) {
            if (Closing())
                return;
            const TDeviceInfoPtr &record = list.at(list.size() - 1 - i);
            TDeviceInfo &device = *record;
            if (!device.Usable())
                return;
            // What a tablet is stays; once known, only its battery is asked for again.
            const bool known = !device.Get(&TDeviceInfo::Model).isEmpty() &&
                               !device.Get(&TDeviceInfo::Vendor).isEmpty() &&
                               !device.Get(&TDeviceInfo::AndroidVersion).isEmpty() &&
                               !device.Get(&TDeviceInfo::Storage).isEmpty();
            if (known && onlyNew)
                return;
            TDeviceDetails details;
            if (known) {
                details.Battery = DeviceCommands::GetBattery(device.Address(), stop);
                details.Answered = !details.Battery.isEmpty();
            } else {
                details = DeviceCommands::ReadDetails(device.Address(), stop);
            }
            // A tablet that did not answer keeps what was known of it.
            if (!details.Answered || Closing())
                return;
            const QString name = device.Get(&TDeviceInfo::Name);
            const QString battery = device.Get(&TDeviceInfo::Battery);
            const auto keep = [&](QString TDeviceInfo::*field, const QString &value) {
                if (!value.isEmpty())
                    device.Set(field, value);
            };
            keep(&TDeviceInfo::Model, details.Model);
            keep(&TDeviceInfo::Vendor, details.Vendor);
            keep(&TDeviceInfo::AndroidVersion, details.AndroidVersion);
            keep(&TDeviceInfo::Storage, details.Storage);
            keep(&TDeviceInfo::Battery, details.Battery);
            if (device.Get(&TDeviceInfo::Name).isEmpty())
                device.Set(&TDeviceInfo::Name,
                           QStringLiteral("%1-%2").arg(device.Get(&TDeviceInfo::Vendor),
                                                       device.Get(&TDeviceInfo::Model)));
            const QString key = device.Key();
            Post([this, key] {
                if (view)
                    view->RedrawRow(key);
            });
            if (arrival && !device.ArrivalTold.exchange(true))
                arrival(record);
            // The picture shows them too.
            if (device.Get(&TDeviceInfo::Name) != name ||
                device.Get(&TDeviceInfo::Battery) != battery)
                Recompose(record);
        },
        stopSource);
}

// ---- The server's notices --------------------------------------------------------------------

void TDeviceRegistry::Follow(std::stop_token stop) {
    std::mutex waitLock;
    std::condition_variable_any waken;
    std::chrono::milliseconds backoff = FollowBackoff;
    while (!stop.stop_requested()) {
        // Another account's server is not the cart's: its tablets are not followed.
        QString problem;
        const TAdbServer current = CurrentServer(&problem);
        if (problem.isEmpty()) {
            bool heard = false;
            AdbSocket::TrackDevices(
                current,
                [&](const QString &listing) {
                    heard = following = true;
                    FollowListing(listing);
                    return !stop.stop_requested();
                },
                stop);
            following = false;
            if (heard)
                backoff = FollowBackoff;
        }
        std::unique_lock guard(waitLock);
        waken.wait_for(guard, stop, backoff, [] { return false; });
        backoff = std::min(backoff * 2, MaxFollowBackoff);
    }
}

void TDeviceRegistry::FollowListing(const QString &) {
    try {
        // A notice only says that the listing changed: it is read again as every pass reads
        // it, so one way of listing decides what the cart holds. Only the tablets new to it
        // are read, not the battery of every other.
        QString problem;
        const TAdbServer current = CurrentServer(&problem);
        if (Closing() || !problem.isEmpty())
            return;
        const TAdbAnswer listing = Adb::ListDevices(current, stopSource.get_token());
        if (const std::optional<QList<TListedDevice>> attached =
                ParseDeviceListing(listing.Output)) {
            Merge(*attached);
            FillDetails(true);
        }
    } catch (const std::exception &e) {
        LogWarning(lcDevice(),
                   QStringLiteral("Device notice thread error: ") + QString::fromUtf8(e.what()));
    }
}

// ---- Work over the hubs ------------------------------------------------------------------

TDeviceList TDeviceRegistry::DealtOverRootPorts(const TDeviceList &devices) {
    std::vector<std::pair<QString, TDeviceList>> byPort;
    for (const TDeviceInfoPtr &device : devices) {
        auto it = std::find_if(byPort.begin(), byPort.end(), [&](const auto &entry) {
            return entry.first == device->RootPortKey;
        });
        if (it == byPort.end())
            byPort.emplace_back(device->RootPortKey, TDeviceList{device});
        else
            it->second.append(device);
    }
    TDeviceList dealt;
    dealt.reserve(devices.size());
    for (qsizetype round = 0; dealt.size() < devices.size(); ++round)
        for (const auto &[port, own] : byPort)
            if (round < own.size())
                dealt.append(own.at(round));
    return dealt;
}

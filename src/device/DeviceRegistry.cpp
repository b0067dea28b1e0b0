#include "common/Log.h"
#include "common/UiQueue.h"
#include "common/Worker.h"
#include "device/Adb.h"
#include "device/CommonThread.h"
#include "device/Device.h"
#include "device/DeviceParse.h"
#include "device/DeviceView.h"
#include "device/UsbMonitor.h"
#include "device/UsbUtils.h"

#include "common/Config.h"
#include "common/Global.h"
#include "common/TavFunction.h"

#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int RefreshIntervalMs = 30000;

} // namespace

// ---- TUsbMapping -------------------------------------------------------------------------

TUsbMapping::TUsbMapping(const QString &configPath)
    : ports(TConfig::OfFile(configPath).ReadUsbPorts()) {}

int TUsbMapping::RankOf(int port) const {
    return TConfig::RankOf(ports, port);
}

// ---- Life ----------------------------------------------------------------------------------

TDevice::TDevice(const QString &thumbnailFolder, TUSB *usbMonitor, QObject *parent)
    : QObject(parent), thumbnailDir(thumbnailFolder), usb(usbMonitor) {
    uiQueue = new TUiQueue(this);
    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(100);
    connect(refreshTimer, &QTimer::timeout, this, &TDevice::RefreshTick);
    screenshotTimer = new QTimer(this);
    screenshotTimer->setInterval(1000);
    connect(screenshotTimer, &QTimer::timeout, this, &TDevice::ScreenshotTick);
    if (usb) {
        usb->OnArrival = [this](TUSB *) { UsbArrival(); };
        usb->OnRemoval = [this](TUSB *) { UsbRemoval(); };
    }
}

TDevice::~TDevice() {
    Halt();
    if (usb) {
        usb->OnArrival = nullptr;
        usb->OnRemoval = nullptr;
    }
}

void TDevice::Stop() {
    AppClosing = true;
    Halt();
}

void TDevice::Halt() {
    // Ends the tools the passes are running and any wait of theirs for the UI thread.
    stopSource.request_stop();
    refreshTimer->stop();
    screenshotTimer->stop();
    for (TWorker &worker : workers)
        worker.Thread->RequestStop();
    {
        std::lock_guard guard(captureLock);
        captureChanged.notify_all();
    }
    for (TWorker &worker : workers)
        worker.Thread->Wait();
    workers.clear();
    if (captureWorkers)
        captureWorkers->Wait();
}

void TDevice::SetView(IDeviceView *deviceView) {
    view = deviceView;
}

void TDevice::SetDefaultThumbnail(const QImage &picture) {
    std::lock_guard guard(pictureLock);
    defaultThumbnail = picture.copy();
}

QImage TDevice::DefaultThumbnail() const {
    std::lock_guard guard(pictureLock);
    return defaultThumbnail;
}

void TDevice::LoadUsbMapping(const QString &configPath) {
    std::lock_guard guard(usbLock);
    if (!usbMapping)
        usbMapping = std::make_unique<TUsbMapping>(configPath);
}

void TDevice::BuildUsbTree() {
    std::unique_ptr<TUsbTree> tree = BuildUsbTopology();
    std::lock_guard guard(usbLock);
    usbTree = std::move(tree);
}

// ---- Timers and their triggers ---------------------------------------------------------------

void TDevice::StartCycles() {
    refreshCycle = true;
    screenshotCycle = true;
    refreshTimer->start();
    screenshotTimer->start();
}

void TDevice::RequestRefresh() {
    refreshCycle = true;
    refreshing = false;
    refreshTimer->stop();
    refreshTimer->setInterval(1000);
    refreshTimer->start();
}

void TDevice::UsbArrival() {
    refreshCycle = true;
    BuildUsbTree();
    refreshTimer->stop();
    refreshTimer->setInterval(3000);
    refreshTimer->start();
}

void TDevice::UsbRemoval() {
    refreshCycle = true;
    refreshTimer->stop();
    refreshTimer->setInterval(1000);
    refreshTimer->start();
}

void TDevice::RefreshTick() {
    if (refreshing)
        return;
    refreshTimer->setInterval(RefreshIntervalMs);
    refreshTimer->stop();
    StartWorker([this] { RefreshPass(); });
}

// ---- Workers ---------------------------------------------------------------------------------

void TDevice::StartWorker(std::function<void()> work) {
    if (stopSource.stop_requested())
        return;
    auto thread = std::make_unique<TCommonThread>();
    thread->RunCount = 1;
    thread->Synchronized = false;
    thread->OnExecute = std::move(work);
    const quint64 id = ++nextWorkerId;
    // The worker's very last act: by the time the UI thread collects it, it has ended.
    thread->OnExit = [this, id] { uiQueue->Post([this, id] { ReapWorker(id); }); };
    TCommonThread *started = thread.get();
    workers.push_back({id, std::move(thread)});
    started->Start();
}

void TDevice::ReapWorker(quint64 id) {
    const auto it = std::find_if(workers.begin(), workers.end(),
                                 [id](const TWorker &worker) { return worker.Id == id; });
    if (it == workers.end())
        return;
    it->Thread->Wait();
    workers.erase(it);
}

int TDevice::RunningWorkers() const {
    return int(workers.size());
}

bool TDevice::CallOnUi(const std::function<void()> &fn) {
    return uiQueue->PostAndWait(fn, stopSource.get_token());
}

void TDevice::Post(std::function<void()> fn) {
    uiQueue->Post([this, fn = std::move(fn)] {
        if (!stopSource.stop_requested())
            fn();
    });
}

// ---- Records -------------------------------------------------------------------------------

TDeviceInfoPtr TDevice::FindDevice(const QString &serial) const {
    std::lock_guard guard(DeviceLock);
    for (const TDeviceInfoPtr &device : devices)
        if (device->Serial == serial)
            return device;
    return nullptr;
}

TDeviceList TDevice::Devices() const {
    std::lock_guard guard(DeviceLock);
    return devices;
}

// ---- Refresh pass ----------------------------------------------------------------------------

void TDevice::RefreshPass() {
    if (refreshing.exchange(true))
        return;
    try {
        const TAdbAnswer listing = Adb::ListDevices(stopSource.get_token());
        if (const std::optional<QList<TListedDevice>> attached = ParseDeviceListing(listing.Output))
            Merge(*attached);
        FillDetails();
    } catch (const std::exception &e) {
        OutputDebugString(lcDevice(), QStringLiteral("Refresh device work thread error: ") +
                                          QString::fromUtf8(e.what()));
    }
    refreshing = false;
    Post([this] {
        if (refreshCycle)
            refreshTimer->start();
    });
}

void TDevice::Merge(const QList<TListedDevice> &attached) {
    std::lock_guard merging(mergeLock);
    const TDeviceList registered = Devices();
    const auto listedState = [&attached](const QString &serial) -> std::optional<QString> {
        for (const TListedDevice &entry : attached)
            if (entry.Serial == serial)
                return entry.State;
        return std::nullopt;
    };

    // Removal first, so a tablet that went away frees its row before any row is added; a
    // tablet still listed may have changed its state (allowed USB debugging, went offline).
    for (qsizetype i = registered.size() - 1; i >= 0 && !Closing(); --i) {
        const TDeviceInfoPtr &device = registered.at(i);
        const QString serial = device->Serial;
        if (const std::optional<QString> state = listedState(serial)) {
            if (device->Get(&TDeviceInfo::State) != *state) {
                device->Set(&TDeviceInfo::State, *state);
                Post([this, serial] {
                    if (view)
                        view->RedrawRow(serial);
                });
            }
            continue;
        }
        {
            std::lock_guard guard(DeviceLock);
            devices.removeOne(device);
        }
        Post([this, serial] {
            if (view) {
                view->RemoveRow(serial);
                view->DeviceListChanged();
            }
        });
    }

    // Addition, from the last listed to the first.
    for (qsizetype i = attached.size() - 1; i >= 0 && !Closing(); --i) {
        const QString &serial = attached.at(i).Serial;
        if (FindDevice(serial))
            continue;
        auto device = std::make_shared<TDeviceInfo>();
        device->Serial = serial;
        device->State = attached.at(i).State;
        const TUsbPlace place = PlaceOf(serial);
        device->Position = place.Position;
        device->UnlistedRootPort = place.UnlistedRootPort;
        device->RootPort = place.RootPort;
        device->RootPortKey = place.RootPort ? QString::number(place.RootPort) : QString();
        int imageIndex = -1;
        const QImage picture = DefaultThumbnail();
        if (!CallOnUi(
                [&] { imageIndex = view ? view->AppendThumbnail(picture) : nextImageIndex++; }))
            return;
        device->ImageIndex = imageIndex;
        {
            std::lock_guard guard(DeviceLock);
            devices.append(device);
        }
        const int position = device->Position;
        Post([this, serial, position, imageIndex] {
            if (view) {
                view->AddRow(serial, position, imageIndex);
                view->SortRows();
                view->DeviceListChanged();
            }
        });
    }
}

void TDevice::FillDetails() {
    const TDeviceList list = Devices();
    // From the last record to the first, as the passes always went; several tablets at once,
    // so one that does not answer delays only itself.
    TWorkerGroup readers(QStringLiteral("Refresh device work thread"), lcDevice);
    ForEachInParallel(
        readers, list.size(), DetailReaders,
        [&](qsizetype i, std::stop_token stop) {
            if (Closing())
                return;
            TDeviceInfo &device = *list.at(list.size() - 1 - i);
            if (!device.Usable())
                return;
            // What a tablet is stays; once known, only its battery is asked for again.
            const bool known = !device.Get(&TDeviceInfo::Model).isEmpty() &&
                               !device.Get(&TDeviceInfo::Vendor).isEmpty() &&
                               !device.Get(&TDeviceInfo::AndroidVersion).isEmpty() &&
                               !device.Get(&TDeviceInfo::Storage).isEmpty();
            TDeviceDetails details;
            if (known) {
                details.Battery = GetBattery(device.Serial, stop);
                details.Answered = !details.Battery.isEmpty();
            } else {
                details = ReadDetails(device.Serial, stop);
            }
            // A tablet that did not answer keeps what was known of it.
            if (!details.Answered || Closing())
                return;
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
            const QString serial = device.Serial;
            Post([this, serial] {
                if (view)
                    view->RedrawRow(serial);
            });
        },
        stopSource);
}

// ---- Position ----------------------------------------------------------------------------------

namespace {

// The tablet's own port, found by its serial: tablets of one model share vendor and product
// IDs and would all get the first such port. Null when the serial is on no USB device.
const TUsbNode *NodeOf(const QString &serial, const TUsbTree *tree, QString *deviceName) {
    if (FindUsbDeviceId(serial, UsbSysfsRoot(), deviceName).isEmpty())
        return nullptr;
    return tree ? tree->FindDevice(*deviceName) : nullptr;
}

} // namespace

TUsbPlace TDevice::PlaceOf(const QString &serial) {
    QString deviceName;
    std::lock_guard guard(usbLock);
    const TUsbNode *node = NodeOf(serial, usbTree.get(), &deviceName);
    if (!node && !deviceName.isEmpty()) {
        // Plugged in after the last build without a notice reaching us (no udev): read anew.
        usbTree = BuildUsbTopology();
        node = usbTree->FindDevice(deviceName);
    }
    return node ? ComputePlace(PortPath(node), usbMapping.get()) : TUsbPlace{};
}

QList<TUsbPlace> TDevice::PlacesOf(const QStringList &serials, const QString &configPath) {
    const std::unique_ptr<TUsbTree> tree = BuildUsbTopology();
    const TUsbMapping mapping(configPath);
    QList<TUsbPlace> places;
    for (const QString &serial : serials) {
        QString deviceName;
        const TUsbNode *node = NodeOf(serial, tree.get(), &deviceName);
        places.append(node ? ComputePlace(PortPath(node), &mapping) : TUsbPlace{});
    }
    return places;
}

TUsbPlace TDevice::ComputePlace(const QList<int> &ports, const TUsbMapping *mapping) {
    const qsizetype n = ports.size();
    if (n == 0)
        return {};
    int r = 0, h = 0, d = 0;
    if (n >= 3) {
        r = ports.at(n - 3);
        h = ports.at(n - 2);
        d = ports.at(n - 1);
    } else if (n == 2) {
        r = ports.at(0);
        h = ports.at(1);
    } else {
        r = ports.at(0);
    }
    const int rank = mapping ? mapping->RankOf(r) : 0;
    TUsbPlace place;
    place.RootPort = r;
    if (rank == 0)
        place.UnlistedRootPort = r;
    else if (h == 0 && d == 0)
        place.Position = rank;
    else if (d != 0)
        place.Position = (rank - 1) * 16 + (h - 1) * 4 + d;
    else
        place.Position = h;
    return place;
}

QList<int> TDevice::UnlistedRootPorts() const {
    QList<int> ports;
    for (const TDeviceInfoPtr &device : Devices())
        if (device->UnlistedRootPort != 0 && !ports.contains(device->UnlistedRootPort))
            ports.append(device->UnlistedRootPort);
    std::sort(ports.begin(), ports.end());
    return ports;
}

TDeviceList TDevice::DealtOverRootPorts(const TDeviceList &devices) {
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

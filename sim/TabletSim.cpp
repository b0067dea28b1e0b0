// The cart: tablets, their registration with the adb server, the fake USB tree.

#include "sim/SimInternal.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// ---- TSimTablet --------------------------------------------------------------------------

TSimTablet::TSimTablet(std::shared_ptr<TSimTabletImpl> impl) : d(std::move(impl)) {}
TSimTablet::~TSimTablet() = default;

int TSimTablet::Index() const {
    return d->Index;
}
int TSimTablet::Port() const {
    return d->Port;
}
QString TSimTablet::Serial() const {
    return d->Serial();
}
QString TSimTablet::StorageDir() const {
    return d->Root;
}
QString TSimTablet::SdcardDir() const {
    return d->Root + QStringLiteral("sdcard/");
}
QString TSimTablet::HostPath(const QString &devicePath) const {
    return d->HostPath(devicePath);
}

TSimTabletProfile TSimTablet::Profile() const {
    std::lock_guard lock(d->Mutex);
    return d->Profile;
}

void TSimTablet::Unplug() {
    {
        std::lock_guard lock(d->Mutex);
        d->Plugged = false;
    }
    d->ClosePort(true);
}

void TSimTablet::Plug() {
    {
        std::lock_guard lock(d->Mutex);
        if (d->Plugged)
            return;
        d->Plugged = true;
        d->LastRegistration = {};
    }
    if (d->Online() && d->Cart->Started)
        d->OpenPort();
    d->Cart->RegistrarCv.notify_all();
}

bool TSimTablet::IsPlugged() const {
    std::lock_guard lock(d->Mutex);
    return d->Plugged;
}

void TSimTablet::SetState(TSimAuthState state) {
    TSimAuthState former;
    {
        std::lock_guard lock(d->Mutex);
        former = d->Profile.State;
        d->Profile.State = state;
        d->LastRegistration = {};
    }
    // Allowing USB debugging, or coming up, happens on the connection the host holds; taking
    // the permission back ends it, as revoking the keys does.
    if (state == TSimAuthState::Device && former != TSimAuthState::Device &&
        d->AuthorizeConnections())
        return;
    d->DropConnections();
    d->Cart->RegistrarCv.notify_all();
}

TSimAuthState TSimTablet::State() const {
    std::lock_guard lock(d->Mutex);
    return d->Profile.State;
}

void TSimTablet::SetBattery(int level) {
    std::lock_guard lock(d->Mutex);
    d->Profile.Battery = level;
}

void TSimTablet::FailNextInstall(const QString &code) {
    std::lock_guard lock(d->Mutex);
    d->NextInstallFailure = code;
}

void TSimTablet::UnplugAfterNextPush() {
    std::lock_guard lock(d->Mutex);
    d->UnplugAfterPush = true;
}

void TSimTablet::SetInstallHang(bool hang) {
    std::lock_guard lock(d->Mutex);
    d->InstallHang = hang;
}

void TSimTablet::SetMkdirDenied(bool denied) {
    std::lock_guard lock(d->Mutex);
    d->MkdirDenied = denied;
}

void TSimTablet::SetRmError(const QString &error) {
    std::lock_guard lock(d->Mutex);
    d->RmError = error;
}

void TSimTablet::SetRebootDenied(bool denied) {
    std::lock_guard lock(d->Mutex);
    d->RebootDenied = denied;
}

void TSimTablet::SetFlood(bool flood) {
    std::lock_guard lock(d->Mutex);
    d->Flood = flood;
}

void TSimTablet::SetRateLimit(qint64 bytesPerSecond) {
    d->Throttle.SetRate(bytesPerSecond);
}

void TSimTablet::SetCommandDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(d->Mutex);
    d->CommandDelay = delay;
}

void TSimTablet::SetLineEnd(TSimLineEnd lineEnd) {
    std::lock_guard lock(d->Mutex);
    d->Profile.LineEnd = lineEnd;
}

void TSimTablet::SetLandscape(bool landscape) {
    std::lock_guard lock(d->Mutex);
    d->Profile.Landscape = landscape;
}

void TSimTablet::PowerOn() {
    {
        std::lock_guard lock(d->Mutex);
        if (d->Powered)
            return;
        d->Powered = true;
        d->ScreenOn = true;
        d->LastRegistration = {};
    }
    if (d->Online() && d->Cart->Started)
        d->OpenPort();
    d->Cart->RegistrarCv.notify_all();
}

bool TSimTablet::IsPowered() const {
    std::lock_guard lock(d->Mutex);
    return d->Powered;
}

bool TSimTablet::IsScreenOn() const {
    std::lock_guard lock(d->Mutex);
    return d->ScreenOn;
}

QStringList TSimTablet::InstalledPackages() const {
    std::lock_guard lock(d->Mutex);
    return d->Packages;
}

QStringList TSimTablet::InstalledSplits(const QString &package) const {
    std::lock_guard lock(d->Mutex);
    const auto it = d->Splits.find(package);
    return it == d->Splits.end() ? QStringList() : it->second;
}

QStringList TSimTablet::ShellLog() const {
    std::lock_guard lock(d->Mutex);
    return d->Log;
}

void TSimTablet::ClearShellLog() {
    std::lock_guard lock(d->Mutex);
    d->Log.clear();
}

int TSimTablet::ConnectionCount() const {
    return d->LiveConnectionCount();
}

int TSimTablet::StreamCount() const {
    return d->LiveStreams.load();
}

QByteArray TSimTablet::ScreenPng() const {
    return d->ScreenPng();
}

// ---- TTabletSim --------------------------------------------------------------------------

TTabletSim::TTabletSim(const QString &storageDir, int serverPort)
    : d(std::make_unique<TTabletSimImpl>()) {
    d->StorageDir = QDir(storageDir).absolutePath() + u'/';
    if (serverPort <= 0) {
        bool ok = false;
        serverPort = qEnvironmentVariableIntValue("ANDROID_ADB_SERVER_PORT", &ok);
        if (!ok || serverPort <= 0)
            serverPort = 5037;
    }
    d->ServerPort = serverPort;
    d->Aapt = QStandardPaths::findExecutable(QStringLiteral("aapt"));
#ifdef TABLETSIM_AAPT
    if (d->Aapt.isEmpty())
        d->Aapt = QStringLiteral(TABLETSIM_AAPT);
#endif
}

TTabletSim::~TTabletSim() {
    Stop();
}

TSimTablet &TTabletSim::AddTablet(const TSimTabletProfile &profile) {
    auto tablet = std::make_shared<TSimTabletImpl>();
    tablet->Cart = d.get();
    tablet->Profile = profile;
    tablet->Packages = profile.Packages;
    tablet->VersionCodes = profile.VersionCodes;
    tablet->Port = profile.Port;
    tablet->Timing = SimTimingTable(profile.Timing);
    tablet->Throttle.SetRate(tablet->Timing.TabletRate);
    std::lock_guard lock(d->Mutex);
    tablet->Index = int(d->Tablets.size());
    tablet->HubThrottle = d->ProfileRootPort(*tablet);
    if (tablet->Profile.UsbProduct.isEmpty())
        tablet->Profile.UsbProduct =
            QStringLiteral("%1").arg(0x4e00 + tablet->Index, 4, 16, QLatin1Char('0'));
    tablet->Root = d->StorageDir + QStringLiteral("tablet%1/").arg(tablet->Index);
    QDir().mkpath(tablet->Root + QStringLiteral("sdcard"));
    QDir().mkpath(tablet->Root + QStringLiteral("data/local/tmp"));
    QString error;
    if (!tablet->Listen(&error) && d->Error.isEmpty())
        d->Error = error;
    d->Tablets.push_back(tablet);
    d->Handles.push_back(std::make_unique<TSimTablet>(tablet));
    if (d->Started)
        tablet->OpenPort();
    d->RegistrarCv.notify_all();
    return *d->Handles.back();
}

void TTabletSim::AddTablets(int count, const TSimTabletProfile &profile) {
    for (int i = 0; i < count; ++i)
        AddTablet(profile);
}

bool TTabletSim::Start() {
    std::vector<std::shared_ptr<TSimTabletImpl>> tablets;
    {
        std::lock_guard lock(d->Mutex);
        if (d->Started)
            return d->Error.isEmpty();
        d->Started = true;
        tablets = d->Tablets;
    }
    // A reader and two streams per tablet before any thread has to be made on demand.
    d->Pool.Reserve(8 + 3 * int(tablets.size()));
    for (const auto &t : tablets)
        if (t->Online())
            t->OpenPort();
    {
        std::lock_guard lock(d->RegistrarMutex);
        d->RegistrarStop = false;
    }
    d->Registrar = std::thread([this] { d->RegistrarLoop(); });
    std::lock_guard lock(d->Mutex);
    return d->Error.isEmpty();
}

void TTabletSim::Stop() {
    {
        std::lock_guard lock(d->RegistrarMutex);
        d->RegistrarStop = true;
    }
    d->RegistrarCv.notify_all();
    if (d->Registrar.joinable())
        d->Registrar.join();
    std::vector<std::shared_ptr<TSimTabletImpl>> tablets;
    {
        std::lock_guard lock(d->Mutex);
        d->Started = false;
        tablets = d->Tablets;
    }
    for (const auto &t : tablets)
        t->ClosePort(true);
    d->Pool.Stop();
}

QString TTabletSim::ErrorText() const {
    std::lock_guard lock(d->Mutex);
    return d->Error;
}

int TTabletSim::Count() const {
    std::lock_guard lock(d->Mutex);
    return int(d->Tablets.size());
}

TSimTablet &TTabletSim::Tablet(int index) {
    std::lock_guard lock(d->Mutex);
    return *d->Handles.at(size_t(index));
}

TSimTablet *TTabletSim::FindTablet(const QString &serialOrIndex) {
    std::lock_guard lock(d->Mutex);
    bool isNumber = false;
    const int index = serialOrIndex.toInt(&isNumber);
    if (isNumber)
        return index >= 0 && size_t(index) < d->Handles.size() ? d->Handles[size_t(index)].get()
                                                               : nullptr;
    for (const auto &h : d->Handles)
        if (h->Serial() == serialOrIndex)
            return h.get();
    return nullptr;
}

void TTabletSim::SetRootPortRateLimit(qint64 bytesPerSecond, const TSimUsbLayout &layout) {
    std::lock_guard lock(d->Mutex);
    std::map<std::pair<int, int>, std::shared_ptr<sim::TThrottle>> hubs;
    for (const auto &t : d->Tablets) {
        std::shared_ptr<sim::TThrottle> hub;
        if (bytesPerSecond > 0) {
            const TSimUsbPlace place = SimUsbPlaceOf(t->Index, layout);
            auto &shared = hubs[{place.Bus, place.RootPort}];
            if (!shared) {
                shared = std::make_shared<sim::TThrottle>();
                shared->SetRate(bytesPerSecond);
            }
            hub = shared;
        } else {
            hub = d->ProfileRootPort(*t);
        }
        std::lock_guard tabletLock(t->Mutex);
        t->HubThrottle = hub;
    }
}

std::shared_ptr<sim::TThrottle> TTabletSimImpl::ProfileRootPort(const TSimTabletImpl &tablet) {
    if (tablet.Timing.RootPortRate <= 0)
        return nullptr;
    const TSimUsbPlace place = SimUsbPlaceOf(tablet.Index);
    auto &shared = ProfileRootPorts[{place.Bus, place.RootPort}];
    if (!shared) {
        shared = std::make_shared<sim::TThrottle>();
        shared->SetRate(tablet.Timing.RootPortRate);
    }
    return shared;
}

int TTabletSim::ServerPort() const {
    return d->ServerPort;
}
QString TTabletSim::StorageDir() const {
    return d->StorageDir;
}
int TTabletSim::MaxConcurrentInstalls() const {
    return d->MaxInstalls.load();
}
void TTabletSim::ResetMaxConcurrentInstalls() {
    d->MaxInstalls = d->Installs.load();
}

void TTabletSimImpl::TransferStarted(int index) {
    std::lock_guard lock(TransferMutex);
    ++TransfersNow[index];
    TransferEvents.emplace_back(index, 1);
}

void TTabletSimImpl::TransferEnded(int index) {
    std::lock_guard lock(TransferMutex);
    --TransfersNow[index];
    TransferEvents.emplace_back(index, -1);
}

int TTabletSim::MaxConcurrentTransfers() const {
    std::lock_guard lock(d->TransferMutex);
    int now = 0;
    int most = 0;
    for (const auto &[index, delta] : d->TransferEvents)
        most = std::max(most, now += delta);
    return most;
}

QMap<QString, int>
TTabletSim::MaxConcurrentTransfersPerRootPort(const TSimUsbLayout &layout) const {
    std::lock_guard lock(d->TransferMutex);
    QMap<QString, int> now;
    QMap<QString, int> most;
    for (const auto &[index, delta] : d->TransferEvents) {
        const TSimUsbPlace place = SimUsbPlaceOf(index, layout);
        const QString port = QStringLiteral("%1-%2").arg(place.Bus).arg(place.RootPort);
        most[port] = std::max(most.value(port), now[port] += delta);
    }
    return most;
}

void TTabletSim::ResetMaxConcurrentTransfers() {
    std::lock_guard lock(d->TransferMutex);
    // The files still arriving count from the start.
    d->TransferEvents.clear();
    for (const auto &[index, count] : d->TransfersNow)
        for (int i = 0; i < count; ++i)
            d->TransferEvents.emplace_back(index, 1);
}

// A plugged tablet without a connection tells the adb server where it listens, as a USB
// tablet re-enumerates: at start, after the server restarts, after a reconnect.
void TTabletSimImpl::RegistrarLoop() {
    for (;;) {
        {
            std::unique_lock lock(RegistrarMutex);
            RegistrarCv.wait_for(lock, std::chrono::milliseconds(100),
                                 [this] { return RegistrarStop; });
            if (RegistrarStop)
                return;
        }
        std::vector<std::shared_ptr<TSimTabletImpl>> tablets;
        {
            std::lock_guard lock(Mutex);
            tablets = Tablets;
        }
        const auto now = std::chrono::steady_clock::now();
        for (const auto &t : tablets) {
            if (!t->Online() || !t->IsListening() || t->HasConnection())
                continue;
            {
                std::lock_guard lock(t->Mutex);
                if (now - t->LastRegistration < std::chrono::seconds(1))
                    continue;
            }
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                continue;
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(uint16_t(ServerPort));
            bool sent = false;
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
                const QByteArray service =
                    QStringLiteral("host:emulator:%1").arg(t->Port).toLatin1();
                const QByteArray request =
                    QByteArray::number(service.size(), 16).rightJustified(4, '0') + service;
                sent = ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) ==
                       request.size();
            }
            ::close(fd);
            if (sent) {
                std::lock_guard lock(t->Mutex);
                t->LastRegistration = now;
            }
        }
    }
}

// ---- USB tree ----------------------------------------------------------------------------

QString TSimUsbPlace::Name() const {
    return QStringLiteral("%1-%2.%3.%4").arg(Bus).arg(RootPort).arg(HubPort).arg(Port);
}

TSimUsbPlace SimUsbPlaceOf(int index, const TSimUsbLayout &layout) {
    const int perRoot = std::max(1, layout.TabletsPerRootPort);
    const int roots = std::max<int>(1, int(layout.RootPorts.size()));
    const int group = index / perRoot;
    const int within = index % perRoot;
    TSimUsbPlace place;
    place.Bus = layout.Bus + group / roots;
    place.RootPort = layout.RootPorts.empty() ? 1 : layout.RootPorts[size_t(group % roots)];
    place.HubPort = within / 4 + 1;
    place.Port = within % 4 + 1;
    return place;
}

namespace {

bool WriteAttrs(const QString &folder, const QList<std::pair<const char *, QString>> &attrs) {
    if (!QDir().mkpath(folder))
        return false;
    for (const auto &[name, value] : attrs) {
        QFile file(folder + u'/' + QLatin1String(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write((value + u'\n').toUtf8()) < 0)
            return false;
    }
    return true;
}

} // namespace

bool TTabletSim::WriteUsbTree(const QString &folder, const TSimUsbLayout &layout) const {
    QDir root(folder);
    if (root.exists() && !root.removeRecursively())
        return false;
    if (!QDir().mkpath(folder))
        return false;
    std::vector<std::shared_ptr<TSimTabletImpl>> tablets;
    {
        std::lock_guard lock(d->Mutex);
        tablets = d->Tablets;
    }
    const QString base = root.absolutePath() + u'/';
    int devnum = 2;
    QSet<QString> made;
    const auto hub = [&](const QString &name, const QString &devpath, int bus, int ports) {
        if (made.contains(name))
            return true;
        made.insert(name);
        return WriteAttrs(base + name, {{"idVendor", QStringLiteral("05e3")},
                                        {"idProduct", QStringLiteral("0608")},
                                        {"bDeviceClass", QStringLiteral("09")},
                                        {"maxchild", QString::number(ports)},
                                        {"devpath", devpath},
                                        {"busnum", QString::number(bus)},
                                        {"devnum", QString::number(devnum++)},
                                        {"product", QStringLiteral("USB2.0 Hub")}});
    };
    bool ok = true;
    QSet<int> buses;
    for (const auto &t : tablets) {
        const TSimUsbPlace place = SimUsbPlaceOf(t->Index, layout);
        if (!buses.contains(place.Bus)) {
            buses.insert(place.Bus);
            ok &= WriteAttrs(base + QStringLiteral("usb%1").arg(place.Bus),
                             {{"idVendor", QStringLiteral("1d6b")},
                              {"idProduct", QStringLiteral("0002")},
                              {"bDeviceClass", QStringLiteral("09")},
                              {"maxchild", QString::number(layout.RootHubPorts)},
                              {"devpath", QStringLiteral("0")},
                              {"busnum", QString::number(place.Bus)},
                              {"devnum", QStringLiteral("1")},
                              {"product", QStringLiteral("EHCI Host Controller")}});
        }
        const QString r = QString::number(place.RootPort);
        const QString h = r + u'.' + QString::number(place.HubPort);
        ok &= hub(QStringLiteral("%1-%2").arg(place.Bus).arg(r), r, place.Bus, 4);
        ok &= hub(QStringLiteral("%1-%2").arg(place.Bus).arg(h), h, place.Bus, 4);
        TSimTabletProfile profile;
        {
            std::lock_guard lock(t->Mutex);
            profile = t->Profile;
        }
        const QString name = place.Name();
        ok &= WriteAttrs(base + name, {{"idVendor", profile.UsbVendor},
                                       {"idProduct", profile.UsbProduct},
                                       {"bDeviceClass", QStringLiteral("00")},
                                       {"serial", t->Serial()},
                                       {"devpath", name.mid(name.indexOf(u'-') + 1)},
                                       {"busnum", QString::number(place.Bus)},
                                       {"devnum", QString::number(devnum++)},
                                       {"manufacturer", profile.Manufacturer},
                                       {"product", profile.Model}});
        if (layout.InterfaceFolders)
            ok &= WriteAttrs(base + name + QStringLiteral(":1.0"),
                             {{"bInterfaceClass", QStringLiteral("ff")},
                              {"bInterfaceSubClass", QStringLiteral("42")},
                              {"bInterfaceProtocol", QStringLiteral("01")}});
    }
    return ok;
}

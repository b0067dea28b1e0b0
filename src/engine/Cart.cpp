#include "engine/Cart.h"

#include "common/TavLanguage.h"
#include "common/UiQueue.h"
#include "device/AdbServer.h"
#include "device/AdbServerVersion.h"
#include "device/DeviceParse.h"
#include "device/DevicePlaces.h"
#include "device/DeviceRegistry.h"
#include "device/SshTunnel.h"
#include "store/Library.h"

#include <QFileInfo>

#include <thread>

namespace {

// The loopback end of a remote cart's tunnel.
const QString TunnelHost = QStringLiteral("127.0.0.1");

// How long a failed task's check of a remote cart's server may take.
constexpr int LostCheckMs = 2000;

} // namespace

TCart::TCart(QString cartName, TAdbServer adbServer, TCartLayout cartLayout)
    : name(std::move(cartName)), server(std::move(adbServer)), layout(std::move(cartLayout)),
      tasks(std::make_shared<TTaskLog>()), turns(std::make_shared<TTurnScheduler>()) {
    tasks->SetCart(name);
}

TCart::TCart(QString cartName, const TSshTunnelOptions &tunnelOptions, TCartLayout cartLayout,
             QString refusal)
    : name(std::move(cartName)), remote(true), address(tunnelOptions.Address),
      refused(std::move(refusal)), layout(std::move(cartLayout)),
      tasks(std::make_shared<TTaskLog>()), turns(std::make_shared<TTurnScheduler>()) {
    server.Host = TunnelHost;
    server.Port = QString::number(tunnelOptions.LocalPort);
    tasks->SetCart(name);
    tasks->SetFailureCause([this] { return LostReason(); });
    if (refused.isEmpty())
        tunnel = std::make_unique<TSshTunnel>(tunnelOptions, [this](const TTunnelStatus &status) {
            if (status.State == TTunnelState::Up) {
                std::lock_guard guard(serverLock);
                server.Port = QString::number(status.LocalPort);
            }
            if (changeQueue && changed)
                changeQueue->Post(changed);
        });
}

TCart::~TCart() {
    // The registry first: its passes read the tunnel's state.
    registry.reset();
    if (tunnel)
        tunnel->Stop();
}

TAdbServer TCart::Server() const {
    std::lock_guard guard(serverLock);
    return server;
}

void TCart::Connect() {
    if (tunnel && tunnel->Status().State == TTunnelState::Stopped)
        tunnel->Start();
}

TCartState TCart::State() const {
    if (!remote)
        return {};
    if (!tunnel)
        return {false, false, refused};
    const TTunnelStatus status = tunnel->Status();
    switch (status.State) {
    case TTunnelState::Up:
        return {};
    case TTunnelState::Stopped:
        return {false, true,
                TTavLanguage::Format(TTavLanguage::Current()->SYSTEM_CART_NOT_CONNECTED(),
                                     {address.Host})};
    case TTunnelState::Connecting:
        return {false, true, status.Reason};
    default:
        return {false, false, status.Reason};
    }
}

TCartState TCart::WaitSettled(std::chrono::milliseconds deadline, std::stop_token stop) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    TCartState state = State();
    while (state.Settling && !stop.stop_requested() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state = State();
    }
    return state;
}

void TCart::OnStateChange(TUiQueue *queue, std::function<void()> onChange) {
    changeQueue = queue;
    changed = std::move(onChange);
}

qint64 TCart::SshPid() const {
    return tunnel ? tunnel->SshPid() : 0;
}

QString TCart::LostReason() const {
    const TCartState state = State();
    if (!state.Usable)
        return state.Reason;
    // ssh may not have told its end yet when adb's connection through it broke.
    const TServerVersion answer = AskServerVersion(quint16(Server().Port.toUInt()), LostCheckMs);
    if (answer.Version != 0)
        return QString();
    return TTavLanguage::Format(TTavLanguage::Current()->SYSTEM_CART_LOST(),
                                {address.Host, answer.Error});
}

TDeviceRegistry &TCart::MakeRegistry(const QString &thumbnailDir, TUSB *usb) {
    registry = std::make_unique<TDeviceRegistry>(Server(), thumbnailDir, usb);
    if (remote)
        // Passes run only while the tunnel is up; the cart's state is the reason otherwise.
        registry->SetServerSource([this](QString *problem) {
            *problem = State().Reason;
            return Server();
        });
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
    const TAdbServer server = Server();
    listing.Error = remote ? State().Reason : Adb::ServerProblem(server);
    if (!listing.Error.isEmpty())
        return listing;
    const QString output = Adb::ListDevices(server, std::move(stop)).Output;
    const QList<TListedDevice> listed = ParseDeviceStates(output, &listing.Listed);
    if (!listing.Listed) {
        listing.Error = QStringLiteral("adb gave no device listing: %1").arg(output.simplified());
        return listing;
    }
    // A remote cart's USB tree is the cart PC's: its paths come from adb's listing alone.
    listing.Placement = PlaceListed(listed, layout, remote ? QString() : UsbSysfsRoot());
    for (qsizetype i = 0; i < listed.size(); ++i)
        listing.Tablets.append(
            TDeviceRegistry::MakeRecord(listed.at(i), listing.Placement.Places.value(i), server));
    return listing;
}

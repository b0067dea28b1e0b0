#include "engine/Engine.h"

#include "common/Global.h"
#include "common/TavLanguage.h"
#include "device/AdbServerVersion.h"
#include "device/CartConfig.h"
#include "store/Library.h"

namespace {

constexpr std::chrono::seconds CloseDeadline{10};

} // namespace

TEngine::TEngine(const TEngineOptions &options) {
    const Library::TStart start =
        Library::SetUpProgramFolder(options.ProgramFolder, {.ResolveLinks = options.ResolveLinks,
                                                            .MakeFolders = options.MakeFolders});
    error = start.Error;
    language = start.Language;
    programFolder = ProgramDir;
    const QString config = programFolder + QStringLiteral("Config.ini");
    const TCartList list = ReadCarts(config);
    cartProblems = list.Problems;
    // Asked once, and only when a cart needs it: a remote server of another version would be
    // killed by our client.
    std::optional<int> clientVersion;
    bool askedVersion = false;
    for (const TCartEntry &entry : list.Carts) {
        const TCartLayout layout = TCartLayout::Read(config, entry.UsbSection, entry.PlacesSection);
        if (entry.Address.Local) {
            // A port read once: a cart's commands all go to the same server.
            const TAdbServer server{TAdbServer{options.AdbPort}.PortOrDefault()};
            carts.push_back(std::make_unique<TCart>(entry.Name, server, layout));
            continue;
        }
        if (!askedVersion) {
            clientVersion = LocalAdbClientVersion(Adb::ProgramPath());
            askedVersion = true;
        }
        TSshTunnelOptions tunnel = options.Tunnel;
        tunnel.Address = entry.Address;
        tunnel.ClientVersion = clientVersion.value_or(0);
        const QString refused =
            clientVersion
                ? QString()
                : TTavLanguage::Format(TTavLanguage::Current()->SYSTEM_CART_NO_CLIENT_VERSION(),
                                       {entry.Address.Host, Adb::ProgramPath()});
        carts.push_back(std::make_unique<TCart>(entry.Name, tunnel, layout, refused));
    }
}

TCart *TEngine::FindCart(const QString &name) const {
    for (const std::unique_ptr<TCart> &cart : carts)
        if (cart->Name().compare(name, Qt::CaseInsensitive) == 0)
            return cart.get();
    return nullptr;
}

TCart *TEngine::DefaultCart() const {
    for (const std::unique_ptr<TCart> &cart : carts)
        if (!cart->Remote())
            return cart.get();
    return carts.front().get();
}

TEngine::~TEngine() {
    Close(CloseDeadline);
}

TJobPlan TEngine::Plan(const TCart &, const TJobChoice &choice, const TDeviceList &tablets) const {
    return MakeJobPlan(choice, tablets, {programFolder, SyncName, Library::JobThreadCount()});
}

quint64 TEngine::Start(TCart &cart, TJobPlan plan, std::function<void()> onDone) {
    return jobs.Start(std::move(plan), cart.Tasks(), cart.Turns(), std::move(onDone));
}

bool TEngine::Close(std::chrono::milliseconds deadline) {
    return jobs.Close(deadline);
}

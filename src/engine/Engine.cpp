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

TJobPlan TEngine::PlanProfile(const TCart &, const TProfile &profile,
                              const QList<TProfileTablet> &tablets) const {
    return MakeProfilePlan(profile, tablets, {programFolder, SyncName, Library::JobThreadCount()});
}

TCartProfileWatch &TEngine::ProfileWatch(TCart &cart) {
    std::lock_guard guard(watchLock);
    for (const auto &[owner, watch] : watches)
        if (owner == &cart)
            return *watch;
    watches.emplace_back(&cart, std::make_unique<TCartProfileWatch>(*this, cart));
    return *watches.back().second;
}

quint64 TEngine::Start(TCart &cart, TJobPlan plan, std::function<void()> onDone) {
    TCartProfileWatch *watch = nullptr;
    {
        std::lock_guard guard(watchLock);
        for (const auto &[owner, own] : watches)
            if (owner == &cart)
                watch = own.get();
    }
    if (watch) {
        // What the job changed shows on the tiles once it ended.
        TDeviceList touched;
        for (const TTabletPlan &tablet : plan.Tablets)
            touched.append(tablet.Device);
        onDone = [watch, touched, done = std::move(onDone)] {
            watch->ReadAgain(touched);
            if (done)
                done();
        };
    }
    return jobs.Start(std::move(plan), cart.Tasks(), cart.Turns(), std::move(onDone));
}

bool TEngine::Close(std::chrono::milliseconds deadline) {
    // First, so that no read starts a job while the jobs stop.
    // Out of the lock: a read being stopped may be starting a job.
    std::vector<TCartProfileWatch *> stopping;
    {
        std::lock_guard guard(watchLock);
        for (const auto &[owner, watch] : watches)
            stopping.push_back(watch.get());
    }
    for (TCartProfileWatch *watch : stopping)
        watch->Stop();
    return jobs.Close(deadline);
}

#include "engine/CartProfileWatch.h"

#include "common/Global.h"
#include "common/Log.h"
#include "common/TavLanguage.h"
#include "device/Inventory.h"
#include "engine/Cart.h"
#include "engine/Engine.h"
#include "jobs/ProfilePlan.h"
#include "store/Profiles.h"

#include <memory>

namespace {

// The tile's lines: an app's gap names its package, a file's names its path already.
QString GapLines(const QList<TProfileGap> &gaps) {
    const auto language = TTavLanguage::Current();
    QStringList lines;
    for (const TProfileGap &gap : gaps) {
        const QString text = GapText(gap, *language);
        const bool file =
            gap.Kind == TProfileGapKind::FileMissing || gap.Kind == TProfileGapKind::FileSize;
        lines.append(file ? text
                          : TTavLanguage::Format(language->PROFILE_GAP_OF(), {gap.Name, text}));
    }
    return lines.join(u'\n');
}

} // namespace

TCartProfileWatch::TCartProfileWatch(TEngine &owner, TCart &ownCart)
    : engine(owner), cart(ownCart) {}

TCartProfileWatch::~TCartProfileWatch() {
    Stop();
}

void TCartProfileWatch::SetChanged(std::function<void(const QString &)> handler) {
    std::lock_guard guard(lock);
    changed = std::move(handler);
}

void TCartProfileWatch::Stop() {
    {
        std::lock_guard guard(lock);
        stopped = true;
    }
    stopSource.request_stop();
    workers.Wait();
}

void TCartProfileWatch::Arrived(const TDeviceInfoPtr &device) {
    std::lock_guard guard(lock);
    if (stopped)
        return;
    workers.Start([this, device](std::stop_token stop) { Read(device, true, stop); }, stopSource);
}

void TCartProfileWatch::ReadAgain(const TDeviceList &devices) {
    std::lock_guard guard(lock);
    if (stopped)
        return;
    for (const TDeviceInfoPtr &device : devices)
        workers.Start([this, device](std::stop_token stop) { Read(device, false, stop); },
                      stopSource);
}

void TCartProfileWatch::SetState(const TDeviceInfoPtr &device, const QString &state,
                                 const QString &gaps) {
    if (device->Get(&TDeviceInfo::ProfileState) == state &&
        device->Get(&TDeviceInfo::ProfileGaps) == gaps)
        return;
    device->Set(&TDeviceInfo::ProfileState, state);
    device->Set(&TDeviceInfo::ProfileGaps, gaps);
    std::function<void(const QString &)> tell;
    {
        std::lock_guard guard(lock);
        tell = changed;
    }
    if (tell)
        tell(device->Key());
}

void TCartProfileWatch::Read(const TDeviceInfoPtr &device, bool arrival, std::stop_token stop) {
    const std::optional<TCartProfile> choice = Profiles::CartProfile(cart.Name());
    const std::optional<TProfile> profile = choice && !choice->Profile.isEmpty()
                                                ? Profiles::FindProfile(choice->Profile)
                                                : std::nullopt;
    if (!profile) {
        SetState(device, QString(), QString());
        return;
    }
    if (!device->Usable() || stop.stop_requested())
        return;
    // A first read says so; a later one keeps what the tile showed until it knows better.
    if (device->Get(&TDeviceInfo::ProfileState).isEmpty())
        SetState(device, ProfileStates::Reading, QString());
    const TInventory inventory = ReadInventory(device->Address(), SyncName, stop);
    if (stop.stop_requested())
        return;
    if (!inventory.Read) {
        SetState(device, ProfileStates::Unread, inventory.Reason);
        return;
    }
    const QList<TProfileGap> gaps =
        ProfileGaps(*profile, WantedEntries(ProgramDir, profile->Files), inventory);
    if (gaps.isEmpty()) {
        SetState(device, ProfileStates::Matches, QString());
        return;
    }
    const QString lines = GapLines(gaps);
    // Only on arrival: a tablet the operator is working on is left to the operator.
    if (!arrival || !choice->ApplyOnArrival || device->InJob) {
        SetState(device, ProfileStates::Differs, lines);
        return;
    }
    SetState(device, ProfileStates::Applying, lines);
    // The job's end reads it again (TEngine::Start), which shows the result.
    engine.Start(cart, engine.PlanProfile(cart, *profile, {{device, inventory}}));
}

void TCartProfileWatch::ReadInventories(const TDeviceList &devices,
                                        std::function<void(const QList<TInventoryRow> &)> done) {
    std::lock_guard guard(lock);
    if (stopped)
        return;
    workers.Start(
        [this, devices, done = std::move(done)](std::stop_token stop) {
            QList<TInventoryRow> rows(devices.size());
            TInventoryRow *const results = rows.data();
            TWorkerGroup readers(QStringLiteral("Inventory read thread"), lcJobs);
            std::stop_source source;
            const std::stop_callback link(stop, [&source] { source.request_stop(); });
            ForEachInParallel(
                readers, devices.size(), Adb::MaxRunsAtOnce,
                [&](qsizetype i, std::stop_token own) {
                    const TDeviceInfoPtr &device = devices.at(i);
                    results[i].Position = device->Position;
                    results[i].Serial = device->Serial;
                    results[i].Cart = cart.Name();
                    if (device->Usable())
                        results[i].Inventory = ReadInventory(device->Address(), SyncName, own);
                },
                source);
            if (!stop.stop_requested())
                done(rows);
        },
        stopSource);
}

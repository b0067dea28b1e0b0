#include "engine/Engine.h"

#include "common/Global.h"
#include "common/TavLanguage.h"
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
    // A port read once: a cart's commands all go to the same server.
    const TAdbServer server{TAdbServer{options.AdbPort}.PortOrDefault()};
    carts.push_back(
        std::make_unique<TCart>(QStringLiteral("local"), server,
                                TCartLayout::Read(programFolder + QStringLiteral("Config.ini"))));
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

quint64 TEngine::Start(TCart &cart, TJobPlan plan, std::function<void()> onDone) {
    return jobs.Start(std::move(plan), cart.Tasks(), cart.Turns(), std::move(onDone));
}

bool TEngine::Close(std::chrono::milliseconds deadline) {
    return jobs.Close(deadline);
}

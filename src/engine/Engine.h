#pragma once

// The composition root of both front ends: the window and the command line each make one
// engine and ask it for everything. It sets up the program folder and its library, owns the
// carts and the one executor of their jobs, and turns an operator's choice into a plan.
//
//   TEngine ── program folder, library (data/data.db), language
//     ├─ TCart "local" ── adb server, hub layout, TDeviceRegistry, TTaskLog, TTurnScheduler
//     │    └─ TDeviceInfo (one per attached tablet, known by its transport id)
//     └─ TJobExecutor ── TJobPlan (per tablet: TJobStep, TJobStep ...) on a worker per tablet

#include "device/SshTunnel.h"
#include "engine/Cart.h"
#include "engine/CartProfileWatch.h"
#include "jobs/JobExecutor.h"
#include "jobs/JobPlan.h"
#include "jobs/ProfilePlan.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class TTavLanguage;

struct TEngineOptions {
    QString ProgramFolder;     // the executable's folder for a program folder
    bool ResolveLinks = false; // the folder from its canonical path
    bool MakeFolders = true;   // the library's app, file and icon folders
    // The local cart's adb server port; "" follows ANDROID_ADB_SERVER_PORT (5037 when
    // unset), read once here.
    QString AdbPort;
    // What every remote cart's tunnel starts from: its address and this PC's adb client
    // version are filled in per cart. Tests give their own keys, known hosts and delays.
    TSshTunnelOptions Tunnel;
};

class TEngine {
public:
    explicit TEngine(const TEngineOptions &options);
    // Stops every job and waits a moment for them (Close).
    ~TEngine();
    TEngine(const TEngine &) = delete;
    TEngine &operator=(const TEngine &) = delete;

    // Why the program folder could not be set up; "" when it was.
    const QString &Error() const { return error; }
    // Config.ini's language, made current.
    const std::shared_ptr<TTavLanguage> &Language() const { return language; }
    // The folder the library, Config.ini and the sync folder are in (ends in "/").
    const QString &ProgramFolder() const { return programFolder; }

    // The cart of this PC's adb server; the first cart when [CARTS] lists only remote ones.
    TCart &LocalCart() { return *DefaultCart(); }
    const TCart &LocalCart() const { return *DefaultCart(); }
    // The carts of Config.ini's [CARTS], in file order; the one local cart without it.
    const std::vector<std::unique_ptr<TCart>> &Carts() const { return carts; }
    // The cart of that name (names match without regard to case), or none.
    TCart *FindCart(const QString &name) const;
    // The [CARTS] lines that were refused, each with why.
    const QStringList &CartProblems() const { return cartProblems; }

    // The one way a job comes to be: the plan of choice over tablets of cart, with the
    // library's current thread count.
    TJobPlan Plan(const TCart &cart, const TJobChoice &choice, const TDeviceList &tablets) const;
    // The plan that brings tablets of cart, each with the inventory just read, to profile:
    // only the steps each lacks, none for a tablet that matches.
    TJobPlan PlanProfile(const TCart &cart, const TProfile &profile,
                         const QList<TProfileTablet> &tablets) const;
    // The watch of cart against its profile, made at the first call (the window's; the
    // command line reads its tablets itself). Any thread.
    TCartProfileWatch &ProfileWatch(TCart &cart);
    // Starts plan on cart's task log and turns; gives the job's id. onDone as for
    // TJobExecutor::Start. When it ends, the cart's profile watch, where there is one, reads
    // its tablets again.
    quint64 Start(TCart &cart, TJobPlan plan, std::function<void()> onDone = {});
    TJobExecutor &Jobs() { return jobs; }

    // Stops every job (their clean-up still runs) and waits for them up to deadline; false
    // when some were still running then.
    bool Close(std::chrono::milliseconds deadline);

private:
    TCart *DefaultCart() const;

    QString error;
    QStringList cartProblems;
    QString programFolder;
    std::shared_ptr<TTavLanguage> language;
    std::vector<std::unique_ptr<TCart>> carts;
    std::mutex watchLock;
    std::vector<std::pair<const TCart *, std::unique_ptr<TCartProfileWatch>>> watches;
    // Last: destroyed first, so no job outlives the carts whose logs and turns it uses.
    TJobExecutor jobs;
};

#include "cli/CliProfile.h"

#include "cli/CliApp.h"
#include "cli/CliProfileFormat.h"
#include "cli/CliSignals.h"
#include "cli/CliTerminal.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "common/Worker.h"
#include "device/DeviceRegistry.h"
#include "device/Inventory.h"
#include "engine/Engine.h"
#include "jobs/ProfilePlan.h"
#include "jobs/TaskInfo.h"
#include "jobs/TaskLog.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "store/Profiles.h"

#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A statement that failed is the library's fault, not the name's.
int FailLibrary(const QString &what) {
    const TDbProblem problem = TDb::LastProblem();
    CliFail(
        problem
            ? QStringLiteral("Library database %1 %2.").arg(Db.DatabasePath(), problem.Describe())
            : what);
    return ExitUsage;
}

int FailNoProfile(const QString &name) {
    return FailLibrary(QStringLiteral("No profile named \"%1\" (see \"slatehub-cli profile "
                                      "list\").")
                           .arg(name));
}

std::optional<TProfile> FindNamed(const QString &name, int *code) {
    std::optional<TProfile> profile = Profiles::FindProfile(name);
    if (!profile)
        *code = FailNoProfile(name);
    return profile;
}

void Print(const QString &text) {
    CliOut() << text;
    CliOut().flush();
}

// The inventory of each tablet, every tablet at once; with details, its name first (a
// profile's task names carry the name). read(i) is told on the worker once tablet
// i's is in. A stop ends the running reads.
void ReadTablets(QList<TCliDevice> *tablets, QList<TInventory> *inventories, bool details,
                 std::stop_token stop, const std::function<void(qsizetype)> &read = {}) {
    *inventories = QList<TInventory>(tablets->size());
    // Each worker fills its own element; data() detaches once, before any worker runs.
    TInventory *const results = inventories->data();
    const TCliDevice *const records = tablets->data();
    auto readOne = [&](qsizetype i, std::stop_token own) {
        results[i] = ReadInventory(AddressOf(records[i]), SyncName, own);
        if (read)
            read(i);
    };
    if (details) {
        ReadDevices(tablets, TCliRead::Identity, stop, [&](qsizetype i) { readOne(i, stop); });
        return;
    }
    TWorkerGroup group(QStringLiteral("Device read thread"), lcCli);
    std::stop_source source;
    const std::stop_callback link(stop, [&source] { source.request_stop(); });
    ForEachInParallel(group, tablets->size(), 0, readOne, source);
}

// ---- The library's profiles --------------------------------------------------------------

// The chosen tablets of this PC's cart in place order, with their inventories; the exit code
// when they could not be chosen or a signal stopped the reads.
std::optional<int> ChooseAndRead(TEngine &engine, const TCliOptions &options,
                                 TCliSignals &interrupts, QList<TCliDevice> *chosen,
                                 QList<TInventory> *inventories) {
    int failure = ExitFailed;
    if (!CliChooseTablets(engine.LocalCart(), options, interrupts, chosen, &failure))
        return failure;
    SortDevices(chosen);
    ReadTablets(chosen, inventories, false, interrupts.Token());
    if (interrupts.Signal()) {
        CliFailStopped(interrupts);
        return interrupts.ExitCode();
    }
    return std::nullopt;
}

int RunList(const TCliOptions &options) {
    bool ok = false;
    const QList<TProfile> profiles = Profiles::ListProfiles(&ok);
    if (!ok)
        return FailLibrary(QStringLiteral("The profiles could not be read."));
    Print(options.Json ? FormatProfilesJson(profiles) : FormatProfilesText(profiles));
    return ExitOk;
}

int RunShow(const TCliOptions &options) {
    int code = ExitOk;
    const std::optional<TProfile> profile = FindNamed(options.ProfileName, &code);
    if (!profile)
        return code;
    Print(options.Json ? FormatProfileJson(*profile) : FormatProfileText(*profile));
    return ExitOk;
}

int RunCreate(const TCliOptions &options) {
    TProfile profile;
    profile.Name = options.ProfileName;
    profile.Files = options.ProfileFiles;
    profile.Remove = options.ProfileRemove;
    profile.GrantPermissions = options.Grant;
    const QList<TApkInfo> library = GetApps(QStringLiteral("0"));
    for (const QString &apk : options.ProfileApps) {
        // The least version code is the library's: what an install of it brings.
        const std::optional<TProfileApp> app = Profiles::ProfileAppFromLibrary(apk);
        if (!app) {
            const bool stored = std::any_of(library.begin(), library.end(),
                                            [&](const TApkInfo &a) { return a.ApkName == apk; });
            CliFail(stored ? QStringLiteral("The version code of %1 cannot be read from its "
                                            "stored APK; nothing created.")
                                 .arg(apk)
                           : QStringLiteral("The library has no app %1 (see \"slatehub-cli "
                                            "library apps\"); nothing created.")
                                 .arg(apk));
            return ExitUsage;
        }
        for (const TProfileApp &earlier : std::as_const(profile.Apps)) {
            if (earlier.Package == app->Package) {
                CliFail(QStringLiteral("%1 and %2 are both the package %3; nothing created.")
                            .arg(earlier.ApkName, apk, app->Package));
                return ExitUsage;
            }
        }
        if (profile.Remove.contains(app->Package)) {
            CliFail(QStringLiteral("%1 is the package of %2 and on the list to remove; nothing "
                                   "created.")
                        .arg(app->Package, apk));
            return ExitUsage;
        }
        profile.Apps.append(*app);
    }
    QString reason;
    if (!Profiles::CreateProfile(profile, &reason)) {
        CliFail(QStringLiteral("Profile \"%1\" not created: %2.").arg(profile.Name, reason));
        return ExitUsage;
    }
    int code = ExitOk;
    const std::optional<TProfile> stored = FindNamed(profile.Name, &code);
    if (!stored)
        return code;
    Print(options.Json
              ? FormatProfileJson(*stored)
              : QStringLiteral("Created profile \"%1\".\n").arg(ShownSafely(stored->Name)) +
                    FormatProfileText(*stored));
    return ExitOk;
}

int RunDelete(TEngine &engine, const TCliOptions &options) {
    int code = ExitOk;
    const std::optional<TProfile> profile = FindNamed(options.ProfileName, &code);
    if (!profile)
        return code;
    const QString cart = engine.LocalCart().Name();
    const std::optional<TCartProfile> following = Profiles::CartProfile(cart);
    const bool followed = following && following->Profile == profile->Name;
    QString question = QStringLiteral("Delete profile \"%1\"?").arg(profile->Name);
    if (followed)
        question = QStringLiteral("The cart %1 follows profile \"%2\". Delete it?")
                       .arg(cart, profile->Name);
    if (ShowMessageBox(question, TMessageKind::Question) != TAnswer::Yes) {
        CliFail(QStringLiteral("Not confirmed; nothing done."));
        return ExitFailed;
    }
    if (!Profiles::DeleteProfile(profile->Name))
        return FailLibrary(QStringLiteral("Profile \"%1\" not deleted.").arg(profile->Name));
    Print(
        QStringLiteral("Deleted profile \"%1\".\n").arg(ShownSafely(profile->Name)) +
        (followed ? QStringLiteral("The cart %1 follows no profile now.\n").arg(cart) : QString()));
    return ExitOk;
}

// ---- The tablets against a profile -------------------------------------------------------

// What the library lacks of the profile is no tablet's difference: told once.
void TellLacking(const QList<TWantedEntry> &wanted) {
    for (const TWantedEntry &entry : wanted)
        if (!entry.Found)
            CliFail(QStringLiteral("The library has no file or folder %1; the tablets are not "
                                   "compared with it.")
                        .arg(entry.Name));
}

int RunCheck(TEngine &engine, const TCliOptions &options, TCliSignals &interrupts,
             const TProfile &profile) {
    const TCliSignals::TStoppable stoppable(interrupts);
    QList<TCliDevice> chosen;
    QList<TInventory> inventories;
    if (const std::optional<int> failure =
            ChooseAndRead(engine, options, interrupts, &chosen, &inventories))
        return *failure;
    const QList<TWantedEntry> wanted = WantedEntries(engine.ProgramFolder(), profile.Files);
    TellLacking(wanted);
    const auto language = TTavLanguage::Current();
    QList<TCliProfileCheck> checks;
    bool allMatch = true;
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        TCliProfileCheck check;
        check.Position = chosen[i].Position;
        check.Serial = chosen[i].Serial;
        check.Read = inventories[i].Read;
        check.Reason = inventories[i].Reason;
        if (check.Read)
            check.Gaps = ProfileGaps(profile, wanted, inventories[i]);
        for (const TProfileGap &gap : std::as_const(check.Gaps)) {
            const QString text = GapText(gap, *language);
            // A file's words name its path already.
            const bool file =
                gap.Kind == TProfileGapKind::FileMissing || gap.Kind == TProfileGapKind::FileSize;
            check.Texts.append(file ? text : gap.Name + QStringLiteral(": ") + text);
        }
        allMatch = allMatch && check.Read && check.Gaps.isEmpty();
        checks.append(check);
    }
    Print(options.Json ? FormatProfileCheckJson(profile.Name, checks)
                       : FormatProfileCheckText(checks));
    return allMatch ? ExitOk : ExitFailed;
}

// As a job (RunJob in CliApp.cpp): each tablet is read while the others are, and gets the
// steps it lacks as a job of its own as soon as its read ends. The profile's own failures (an
// app or entry the library lacks) are one job of their own, told once.
int RunApply(TEngine &engine, const TCliOptions &options, TCliSignals &interrupts,
             const TProfile &profile) {
    const TCliSignals::TStoppable stoppable(interrupts);
    TCart &cart = engine.LocalCart();
    QList<TCliDevice> chosen;
    int failure = ExitFailed;
    if (!CliChooseTablets(cart, options, interrupts, &chosen, &failure))
        return failure;
    const bool showProgress = StandardErrorIsTerminal();

    const std::shared_ptr<TTaskLog> log = cart.Tasks();
    std::mutex wakeLock;
    std::condition_variable wake;
    bool changed = false;
    QList<qsizetype> readyTablets;
    bool readsDone = false;
    int jobsRunning = 0;
    auto notify = [&](const std::function<void()> &change) {
        {
            std::lock_guard guard(wakeLock);
            change();
        }
        wake.notify_all();
    };
    const QMetaObject::Connection watching = QObject::connect(
        log.get(), &TTaskLog::Changed, log.get(), [&] { notify([&] { changed = true; }); },
        Qt::DirectConnection);
    const std::stop_callback wakeOnStop(interrupts.Token(),
                                        [&] { notify([&] { changed = true; }); });
    auto startJob = [&](TJobPlan plan) {
        notify([&] { ++jobsRunning; });
        engine.Start(cart, std::move(plan), [&] { notify([&] { --jobsRunning; }); });
    };

    const TJobPlan whole = engine.PlanProfile(cart, profile, {});
    if (!whole.Failures.isEmpty())
        startJob(whole);
    QList<TInventory> inventories;
    TWorkerGroup reader(QStringLiteral("Device read thread"), lcCli);
    reader.Start([&](std::stop_token) {
        ReadTablets(&chosen, &inventories, true, interrupts.Token(),
                    [&](qsizetype i) { notify([&] { readyTablets.append(i); }); });
        notify([&] { readsDone = true; });
    });

    std::vector<bool> started(size_t(chosen.size()), false);
    bool stopping = false;
    for (;;) {
        QList<qsizetype> ready;
        bool finished = false;
        {
            std::unique_lock guard(wakeLock);
            wake.wait_for(guard, 200ms, [&] {
                return changed || !readyTablets.isEmpty() || (readsDone && jobsRunning == 0);
            });
            changed = false;
            ready.swap(readyTablets);
            finished = readsDone && jobsRunning == 0;
        }
        if (interrupts.Signal() && !stopping) {
            stopping = true;
            engine.Jobs().StopAll();
            if (showProgress)
                CliErr() << "\r\033[K";
            CliErr() << "Stopping: ending the running adb commands..." << Qt::endl;
        }
        for (qsizetype i : std::as_const(ready)) {
            if (stopping)
                continue;
            started[size_t(i)] = true;
            TJobPlan own =
                engine.PlanProfile(cart, profile, {{chosen.at(i).Record, inventories.at(i)}});
            own.Failures.clear();
            // A tablet that matches gets nothing at all.
            if (!own.Tablets.isEmpty())
                startJob(std::move(own));
        }
        if (finished && ready.isEmpty())
            break;
        if (showProgress)
            CliErr() << "\r\033[K" << FormatProgress(CliTasks(*log), 0) << Qt::flush;
    }
    reader.Wait();

    // A stop that came before a tablet's read ended shows that read, as stopped.
    TJobPlan notStarted;
    const auto language = TTavLanguage::Current();
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        if (started[size_t(i)])
            continue;
        // Named by the serial: a read cut short leaves no name.
        const TCliDevice &tablet = chosen.at(i);
        notStarted.Failures.append(
            {tablet.Serial,
             PositionPrefix(tablet.Position) +
                 TTavLanguage::Format(language->PROFILE_READ_TABLET(), {tablet.Serial}),
             language->SYSTEM_TASK_REASON_STOPPED()});
    }
    if (!notStarted.Failures.isEmpty()) {
        engine.Start(cart, std::move(notStarted));
        engine.Jobs().Wait(std::chrono::hours(1));
    }
    QObject::disconnect(watching);

    const QList<TCliTask> tasks = CliTasks(*log);
    if (showProgress)
        CliErr() << "\r\033[K" << FormatProgress(tasks, 0) << Qt::endl;
    if (options.Json)
        Print(FormatTasksJson(QStringLiteral("profile apply"), tasks));
    else if (tasks.isEmpty())
        Print(QStringLiteral("Every chosen tablet matches profile \"%1\"; nothing to do.\n")
                  .arg(ShownSafely(profile.Name)));
    else
        Print(FormatTasksText(tasks));
    if (stopping)
        return interrupts.ExitCode();
    // Nothing to do is no failure.
    return tasks.isEmpty() ? ExitOk : ExitCodeForTasks(tasks);
}

} // namespace

int RunProfile(TEngine &engine, const TCliOptions &options, TCliSignals &interrupts) {
    switch (options.Profile) {
    case TProfilePart::List:
        return RunList(options);
    case TProfilePart::Show:
        return RunShow(options);
    case TProfilePart::Create:
        return RunCreate(options);
    case TProfilePart::Delete:
        return RunDelete(engine, options);
    case TProfilePart::Check:
    case TProfilePart::Apply:
        break;
    }
    int code = ExitOk;
    const std::optional<TProfile> profile = FindNamed(options.ProfileName, &code);
    if (!profile)
        return code;
    return options.Profile == TProfilePart::Check ? RunCheck(engine, options, interrupts, *profile)
                                                  : RunApply(engine, options, interrupts, *profile);
}

int RunInventory(TEngine &engine, const TCliOptions &options, TCliSignals &interrupts) {
    const TCliSignals::TStoppable stoppable(interrupts);
    QList<TCliDevice> chosen;
    QList<TInventory> inventories;
    if (const std::optional<int> failure =
            ChooseAndRead(engine, options, interrupts, &chosen, &inventories))
        return *failure;
    QList<TCliInventory> tablets;
    int unread = 0;
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        tablets.append(
            {chosen[i].Position, chosen[i].Serial, engine.LocalCart().Name(), inventories[i]});
        if (inventories[i].Read)
            continue;
        ++unread;
        CliFail(
            QStringLiteral("The tablet %1 at position %2 could not be read: %3")
                .arg(chosen[i].Serial, PositionText(chosen[i].Position), inventories[i].Reason));
    }
    int code = unread == 0 ? ExitOk : ExitFailed;
    if (!options.CsvFile.isEmpty()) {
        const QString csv = InventoryCsv(tablets);
        QString error;
        if (options.CsvFile == QLatin1String("-")) {
            Print(csv);
        } else if (!WriteFileReplacing(options.CsvFile, csv.toUtf8(), &error)) {
            CliFail(QStringLiteral("Cannot write %1: %2").arg(options.CsvFile, error));
            code = ExitFailed;
        } else if (!options.Json) {
            Print(QStringLiteral("Wrote the inventory of %1 tablet(s) to %2.\n")
                      .arg(tablets.size() - unread)
                      .arg(ShownSafely(options.CsvFile)));
        }
    }
    if (options.Json)
        Print(FormatInventoryJson(tablets));
    else if (options.CsvFile.isEmpty())
        Print(FormatInventoryText(tablets));
    return code;
}

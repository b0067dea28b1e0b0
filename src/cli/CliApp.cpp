#include "cli/CliApp.h"

#include "cli/CliCarts.h"
#include "cli/CliProfile.h"
#include "cli/CliSignals.h"
#include "cli/CliTerminal.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "common/Worker.h"
#include "device/Device.h"
#include "device/Turns.h"
#include "engine/Engine.h"
#include "jobs/JobExecutor.h"
#include "jobs/JobPlan.h"
#include "jobs/TaskInfo.h"
#include "jobs/TaskLog.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "store/Library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using namespace std::chrono_literals;

QTextStream &Out() {
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &Err() {
    static QTextStream stream(stderr);
    return stream;
}

// Messages name files and carry tablets' words: their control characters are escaped.
void Fail(const QString &message) {
    Err() << "slatehub-cli: " << ShownSafelyByLine(message) << Qt::endl;
}

// ---- Start-up ----------------------------------------------------------------------------

// The texts the windows set at start-up, once the engine has set up the program folder.
bool EngineReady(const TEngine &engine) {
    if (!engine.Error().isEmpty()) {
        Fail(engine.Error());
        return false;
    }
    ApplyTaskTexts(*engine.Language());
    SetApplicationTitle(engine.Language()->LOGIN_TITLE());
    return true;
}

// "Library database PATH is empty (0 bytes)."
void FailDatabase(const TDbProblem &problem) {
    Fail(QStringLiteral("Library database %1 %2.").arg(Db.DatabasePath(), problem.Describe()));
}

// A damaged or locked library is told as such, never as a wrong password: the login reads
// the password row and the check is made before anything is written.
bool LogIn(const TCliOptions &options) {
    if (!Library::OpenDatabase()) {
        FailDatabase(Db.OpenProblem());
        return false;
    }
    QString password;
    QString error;
    QString warning;
    const bool read =
        options.PasswordFile.isEmpty()
            ? ReadPasswordFromTerminal(QStringLiteral("Library password: "), &password, &error)
            : ReadPasswordFile(options.PasswordFile, &password, &error, &warning);
    if (!warning.isEmpty())
        Err() << warning << Qt::endl;
    if (!read) {
        Fail(error);
        return false;
    }
    if (!CheckPassword(password)) {
        if (const TDbProblem problem = TDb::LastProblem())
            FailDatabase(problem);
        else
            Fail(QStringLiteral("Wrong password."));
        return false;
    }
    return true;
}

// Questions of the core (CopyToFolder's "replace?") go to the terminal, or are answered Yes
// with --yes; notices go to standard error.
void InstallMessageBoxHandler(bool yes) {
    SetMessageBoxHandler([yes](const QString &, const QString &text, TMessageKind kind) {
        if (kind == TMessageKind::Question) {
            if (yes)
                return TAnswer::Yes;
            return AskYesNo(text) ? TAnswer::Yes : TAnswer::No;
        }
        Err() << text << Qt::endl;
        return TAnswer::Ok;
    });
}

// ---- Batch jobs --------------------------------------------------------------------------

QList<TCliTask> CurrentTasks(const TTaskLog &log) {
    QList<TCliTask> tasks;
    for (const TTaskInfo &info : log.Copy()) {
        TCliTask task;
        task.Cart = info.Cart;
        task.Tablet = info.Tablet;
        task.Position = info.Position;
        task.Serial = info.Serial;
        task.File = info.TaskFile;
        task.Name = info.TaskName;
        task.State = info.TaskState;
        task.Result = info.TaskResult;
        task.Reason = info.TaskReason;
        task.Finished = info.Finished();
        task.Succeeded = info.Succeeded;
        tasks.append(task);
    }
    return tasks;
}

void FailStopped(const TCliSignals &interrupts) {
    Fail(QStringLiteral("Stopped by signal %1.").arg(interrupts.Signal()));
}

const char *const UsbPermissionAdvice =
    "Tablets without USB permission: install the udev rules for Android devices (on Debian the "
    "package android-sdk-platform-tools-common), be a member of the group plugdev or log in at "
    "the seat, then unplug the tablets that were already plugged in and plug them in again.";

// The carts the command works on, their tunnels up or failed. False, after telling why, for
// a name that is no cart.
bool CartsOf(const TEngine &engine, const TCliOptions &options, const TCliSignals &interrupts,
             QList<TCart *> *carts) {
    QString error;
    if (!ChosenCarts(engine, options, carts, &error)) {
        Fail(error);
        return false;
    }
    ConnectCarts(*carts, CartConnectDeadline, interrupts.Token());
    return true;
}

// A cart that cannot be listed is told and the others go on; *cartFailed then says so.
bool ChooseTablets(const QList<TCart *> &carts, const TCliOptions &options,
                   const TCliSignals &interrupts, QList<TCliDevice> *chosen, int *code,
                   bool *cartFailed = nullptr) {
    const TCartsListing listing = ListCarts(carts, interrupts.Token());
    *code = ExitFailed;
    if (interrupts.Signal()) {
        FailStopped(interrupts);
        *code = interrupts.ExitCode();
        return false;
    }
    if (carts.size() == 1 && !listing.Listed) {
        // One cart's failure is told as it always was, without its name.
        Fail(listing.Failures.value(0).section(QStringLiteral(": "), 1));
        return false;
    }
    for (const QString &failure : listing.Failures)
        Fail(failure);
    if (cartFailed)
        *cartFailed = !listing.Failures.isEmpty();
    if (!listing.Listed)
        return false;
    QStringList missing;
    QStringList ambiguous;
    QStringList noPermission;
    *chosen = SelectAcrossCarts(carts, listing, options, &missing, &ambiguous, &noPermission);
    if (!ambiguous.isEmpty()) {
        Fail(QStringLiteral("More than one tablet at %1; nothing done. Choose them with --serial.")
                 .arg(ambiguous.join(QStringLiteral("; "))));
        *code = ExitUsage;
        return false;
    }
    const bool selected = !options.Serials.isEmpty() || !options.Positions.isEmpty() ||
                          !options.CartPositions.isEmpty();
    for (const QString &text : std::as_const(noPermission))
        Fail(text + (selected ? QStringLiteral("; nothing done.") : QStringLiteral(".")));
    if (!noPermission.isEmpty())
        Err() << UsbPermissionAdvice << Qt::endl;
    if (!missing.isEmpty()) {
        Fail(QStringLiteral("No attached tablet with %1; nothing done.")
                 .arg(missing.join(QStringLiteral(", "))));
        return false;
    }
    if (selected && !noPermission.isEmpty())
        return false;
    if (chosen->isEmpty()) {
        Fail(noPermission.isEmpty() ? QStringLiteral("No tablet attached; nothing done.")
                                    : QStringLiteral("No usable tablet attached; nothing done."));
        return false;
    }
    return true;
}

TJobChoice JobChoiceOf(const TCliOptions &options) {
    switch (options.Command) {
    case TCliCommand::Install:
        return {TJobKind::Install, options.Arguments};
    case TCliCommand::Send:
        return {TJobKind::Send, options.Arguments};
    case TCliCommand::Uninstall:
        return {TJobKind::Uninstall, options.Arguments};
    case TCliCommand::Recycle:
        return {TJobKind::Recycle, {}};
    default:
        return {TJobKind::Shutdown, {}};
    }
}

// Each tablet's name, which its task names carry, is read while the others' are, and its work
// starts as soon as its own read ends, as a job of its own: a tablet that does not answer
// holds up only itself.
// The job's own failures (a name the library lacks) are one job of their own, told once.
int RunJob(TEngine &engine, const TCliOptions &options, TCliSignals &interrupts) {
    const TCliSignals::TStoppable stoppable(interrupts);
    QList<TCart *> carts;
    if (!CartsOf(engine, options, interrupts, &carts))
        return ExitUsage;
    QList<TCliDevice> chosen;
    int failure = ExitFailed;
    bool cartFailed = false;
    if (!ChooseTablets(carts, options, interrupts, &chosen, &failure, &cartFailed))
        return failure;
    // Each tablet's work runs on its own cart, with that cart's log and turns.
    const auto cartOf = [&](const TCliDevice &tablet) -> TCart & {
        TCart *cart = engine.FindCart(tablet.Cart);
        return cart ? *cart : *carts.front();
    };

    if (!options.Yes &&
        (options.Command == TCliCommand::Recycle || options.Command == TCliCommand::Shutdown)) {
        const QString question = options.Command == TCliCommand::Recycle
                                     ? QStringLiteral("Empty /sdcard/%1 on %2 tablet(s)?")
                                           .arg(SyncName)
                                           .arg(chosen.size())
                                     : QStringLiteral("Power off %1 tablet(s)?").arg(chosen.size());
        const TCliSignals::TNotStoppable asking(interrupts);
        if (!AskYesNo(question)) {
            Fail(QStringLiteral("Not confirmed; nothing done."));
            return ExitFailed;
        }
    }

    // The records of the listing itself: what the jobs name and address.
    TDeviceList devices;
    for (const TCliDevice &tablet : chosen)
        devices.append(tablet.Record);
    const TJobChoice choice = JobChoiceOf(options);
    // Planned once over every tablet for the count and the job-wide failures; each tablet's
    // own plan is made once its name is in, since its task names carry it.
    const TJobPlan whole = engine.Plan(*carts.front(), choice, devices);
    const int expected = whole.TaskCount();
    const bool showProgress = StandardErrorIsTerminal();

    const std::shared_ptr<TTaskLog> log = carts.front()->Tasks();
    // Woken by every change of the tasks, a finished read or job, and a stop; at least every
    // 200 ms for the progress line.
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
    QList<QMetaObject::Connection> watching;
    for (TCart *cart : std::as_const(carts))
        watching.append(QObject::connect(
            cart->Tasks().get(), &TTaskLog::Changed, cart->Tasks().get(),
            [&] { notify([&] { changed = true; }); }, Qt::DirectConnection));
    const auto allTasks = [&] {
        QList<TCliTask> tasks;
        for (TCart *cart : std::as_const(carts))
            tasks += CurrentTasks(*cart->Tasks());
        return tasks;
    };
    const std::stop_callback wakeOnStop(interrupts.Token(),
                                        [&] { notify([&] { changed = true; }); });
    auto startJob = [&](TCart &cart, TJobPlan plan) {
        notify([&] { ++jobsRunning; });
        engine.Start(cart, std::move(plan), [&] { notify([&] { --jobsRunning; }); });
    };

    if (!whole.Failures.isEmpty()) {
        TJobPlan failures;
        failures.Kind = whole.Kind;
        failures.Failures = whole.Failures;
        startJob(*carts.front(), std::move(failures));
    }
    TWorkerGroup reader(QStringLiteral("Device read thread"), lcCli);
    reader.Start([&](std::stop_token) {
        ReadDevices(&chosen, TCliRead::Identity, interrupts.Token(),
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
            // The end of the reads and of the last job wakes it too, not only a change.
            wake.wait_for(guard, 200ms, [&] {
                return changed || !readyTablets.isEmpty() || (readsDone && jobsRunning == 0);
            });
            changed = false;
            ready.swap(readyTablets);
            finished = readsDone && jobsRunning == 0;
        }
        if (interrupts.Signal() && !stopping) {
            stopping = true;
            // The running adb commands are ended and their tasks fail, as do the tasks no
            // worker came to; the clean-up of each step still runs.
            engine.Jobs().StopAll();
            if (showProgress)
                Err() << "\r\033[K";
            Err() << "Stopping: ending the running adb commands..." << Qt::endl;
        }
        for (qsizetype i : std::as_const(ready)) {
            if (stopping)
                continue;
            started[size_t(i)] = true;
            TCart &cart = cartOf(chosen[i]);
            TJobPlan own = engine.Plan(cart, choice, {chosen[i].Record});
            own.Failures.clear();
            startJob(cart, std::move(own));
        }
        if (finished && ready.isEmpty())
            break;
        if (showProgress)
            Err() << "\r\033[K" << FormatProgress(allTasks(), expected) << Qt::flush;
    }
    reader.Wait();

    // A stop that came before a tablet's work started still shows that work, as stopped.
    for (TCart *cart : std::as_const(carts)) {
        TJobPlan notStarted;
        notStarted.Kind = whole.Kind;
        for (qsizetype i = 0; i < whole.Tablets.size(); ++i) {
            if (started[size_t(i)] || &cartOf(chosen[i]) != cart)
                continue;
            for (const TJobStep &step : whole.Tablets[i].Steps)
                notStarted.Failures.append(
                    {step.File, step.Name, TTavLanguage::Current()->SYSTEM_TASK_REASON_STOPPED()});
        }
        if (!notStarted.Failures.isEmpty())
            engine.Start(*cart, std::move(notStarted));
    }
    engine.Jobs().Wait(std::chrono::hours(1));

    for (const QMetaObject::Connection &connection : std::as_const(watching))
        QObject::disconnect(connection);

    const QList<TCliTask> tasks = allTasks();
    if (showProgress)
        Err() << "\r\033[K" << FormatProgress(tasks, 0) << Qt::endl;
    if (options.Json)
        Out() << FormatTasksJson(CliCommandName(options.Command), tasks);
    else
        Out() << FormatTasksText(tasks);
    Out().flush();
    if (stopping)
        return interrupts.ExitCode();
    return cartFailed ? ExitFailed : ExitCodeForTasks(tasks);
}

// ---- Devices and library -----------------------------------------------------------------

int RunDevices(TEngine &engine, const TCliOptions &options, TCliSignals &interrupts) {
    const TCliSignals::TStoppable stoppable(interrupts);
    QList<TCart *> carts;
    if (!CartsOf(engine, options, interrupts, &carts))
        return ExitUsage;
    const TCartsListing listing = ListCarts(carts, interrupts.Token());
    const bool listed = listing.Listed;
    const QString error = carts.size() == 1
                              ? listing.Failures.value(0).section(QStringLiteral(": "), 1)
                              : listing.Failures.join(u'\n');
    const TCliPlaces places = listing.Places;
    QList<TCliDevice> devices = listing.All;
    if (listed && !interrupts.Signal())
        ReadDevices(&devices, TCliRead::Details, interrupts.Token());
    if (interrupts.Signal()) {
        FailStopped(interrupts);
        return interrupts.ExitCode();
    }
    if (!listed) {
        Fail(error);
        return ExitFailed;
    }
    SortDevices(&devices);
    Out() << (options.Json ? FormatDevicesJson(devices, places)
                           : FormatDevicesText(devices, places));
    Out().flush();
    // The carts that gave no listing, each with its state.
    for (const QString &failure : listing.Failures)
        Fail(failure);
    return listing.Failures.isEmpty() ? ExitOk : ExitFailed;
}

// Saves each chosen tablet's screen into the --out folder, one line per tablet.
int RunScreenshot(TEngine &engine, const TCliOptions &options, TCliSignals &interrupts) {
    const TCliSignals::TStoppable stoppable(interrupts);
    QList<TCliDevice> chosen;
    int failure = ExitFailed;
    QList<TCart *> carts;
    if (!CartsOf(engine, options, interrupts, &carts))
        return ExitUsage;
    if (!ChooseTablets(carts, options, interrupts, &chosen, &failure))
        return failure;
    // Nothing of the tablets is read first: a capture finds out itself whether the tablet
    // offers exec-out.
    SortDevices(&chosen);
    const QString folder =
        QDir(options.OutDir.isEmpty() ? QStringLiteral(".") : options.OutDir).absolutePath();
    if (!QDir().mkpath(folder)) {
        Fail(QStringLiteral("Cannot make the folder %1.").arg(folder));
        return ExitFailed;
    }
    QStringList reasons;
    const QList<QByteArray> screens = CaptureScreens(chosen, interrupts.Token(), &reasons);
    if (interrupts.Signal()) {
        FailStopped(interrupts);
        return interrupts.ExitCode();
    }
    QList<TCliScreenshot> shots;
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        TCliScreenshot shot;
        shot.Position = chosen[i].Position;
        shot.Serial = chosen[i].Serial;
        shot.Path = folder + u'/' + ScreenshotFileName(shot.Position, shot.Serial);
        const QByteArray &png = screens[i];
        if (png.isEmpty()) {
            shot.Reason = reasons.value(i).isEmpty()
                              ? QStringLiteral("the screen could not be captured")
                              : reasons.value(i);
        } else if (!png.startsWith("\x89PNG\r\n\x1a\n")) {
            shot.Reason = QStringLiteral("the tablet gave no PNG picture");
        } else {
            // Written beside and renamed: a failed write leaves no half picture, and a link
            // of that name is replaced, not followed.
            QString error;
            if (WriteFileReplacing(shot.Path, png, &error))
                shot.Saved = true;
            else
                shot.Reason = QStringLiteral("cannot write it: %1").arg(error);
        }
        shots.append(shot);
    }
    Out() << (options.Json ? FormatScreenshotsJson(shots) : FormatScreenshotsText(shots));
    Out().flush();
    const bool allSaved =
        std::all_of(shots.begin(), shots.end(), [](const TCliScreenshot &s) { return s.Saved; });
    return allSaved ? ExitOk : ExitFailed;
}

// Reports what does not match; with --repair, after a question, removes it and reports what
// is left. Exit 1 while a mismatch remains.
int RunLibraryCheck(const TCliOptions &options) {
    TLibraryCheck check = Library::CheckLibrary();
    if (!check.Read) {
        Fail(QStringLiteral("The library rows in %1 could not be read.")
                 .arg(Library::DatabasePath()));
        return ExitFailed;
    }
    bool repaired = false;
    const bool repairing = options.Repair && !check.Mismatches.isEmpty();
    if (repairing) {
        if (!options.Json)
            Out() << FormatCheckText(check.Mismatches);
        Out().flush();
        const QString question =
            QStringLiteral("Remove the rows without files and the files without rows?");
        if (ShowMessageBox(question, TMessageKind::Question) != TAnswer::Yes) {
            if (options.Json)
                Out() << FormatCheckJson(check.Mismatches, false);
            Out().flush();
            return ExitFailed;
        }
        repaired = Library::RepairLibrary(check.Mismatches);
        check = Library::CheckLibrary();
        if (!options.Json)
            Out() << (check.Mismatches.isEmpty() ? QStringLiteral("Repaired.\n")
                                                 : QStringLiteral("Left after the repair:\n"));
    }
    if (options.Json)
        Out() << FormatCheckJson(check.Mismatches, repaired);
    else if (!repairing || !check.Mismatches.isEmpty())
        Out() << FormatCheckText(check.Mismatches);
    Out().flush();
    return check.Read && check.Mismatches.isEmpty() ? ExitOk : ExitFailed;
}

int RunLibrary(const TCliOptions &options) {
    QString text;
    switch (options.Library) {
    case TLibraryPart::Apps: {
        const QList<TApkInfo> apps = GetApps(QStringLiteral("0"));
        text = options.Json ? FormatAppsJson(apps) : FormatAppsText(apps);
        break;
    }
    case TLibraryPart::Groups: {
        const QList<TGroupInfo> groups = GetGroups();
        text = options.Json ? FormatGroupsJson(groups) : FormatGroupsText(groups);
        break;
    }
    case TLibraryPart::Files: {
        const QList<TFileInfo> files = Library::ShownFiles();
        text = options.Json ? FormatFilesJson(files) : FormatFilesText(files);
        break;
    }
    case TLibraryPart::Check:
        return RunLibraryCheck(options);
    }
    // An unreadable library is not an empty one.
    if (const TDbProblem problem = TDb::LastProblem()) {
        FailDatabase(problem);
        return ExitUsage;
    }
    Out() << text;
    Out().flush();
    return ExitOk;
}

int RunImport(const TCliOptions &options) {
    Library::MakeLibraryFolders();
    // One path at a time: a path that cannot be imported leaves the others to be.
    QList<TImportResult> results;
    for (const QString &path : options.Arguments) {
        if (options.Command == TCliCommand::ImportApk)
            results.append(Library::ImportApks({path}, Library::IconFolder()));
        else if (options.Command == TCliCommand::ImportFolder)
            results.append(Library::ImportFolder(path));
        else
            results.append(Library::ImportFiles({path}));
    }
    Out() << (options.Json ? FormatImportsJson(results) : FormatImportsText(results));
    Out().flush();
    for (const TImportResult &result : results) {
        if (!result.Succeeded || !result.Skipped.isEmpty())
            return ExitFailed;
    }
    return ExitOk;
}

} // namespace

QTextStream &CliOut() {
    return Out();
}

QTextStream &CliErr() {
    return Err();
}

void CliFail(const QString &message) {
    Fail(message);
}

void CliFailStopped(const TCliSignals &interrupts) {
    FailStopped(interrupts);
}

bool CliChooseTablets(TCart &cart, const TCliOptions &options, const TCliSignals &interrupts,
                      QList<TCliDevice> *chosen, int *code) {
    return ChooseTablets({&cart}, options, interrupts, chosen, code);
}

QList<TCliTask> CliTasks(const TTaskLog &log) {
    return CurrentTasks(log);
}

namespace {

int RunCommand(const QStringList &arguments) {
    const TCliParseResult parsed = ParseCliArguments(arguments);
    if (parsed.ShowText) {
        Out() << parsed.Text;
        Out().flush();
        return ExitOk;
    }
    if (!parsed.Error.isEmpty()) {
        Fail(parsed.Error);
        Err() << "Try 'slatehub-cli --help'." << Qt::endl;
        return ExitUsage;
    }
    const TCliOptions &options = parsed.Options;
    TCliSignals interrupts;

    const QString folder =
        options.ProgramDir.isEmpty() ? QCoreApplication::applicationDirPath() : options.ProgramDir;
    // The library folders are made only by the imports.
    TEngineOptions engineOptions;
    engineOptions.ProgramFolder = folder;
    engineOptions.ResolveLinks = true;
    engineOptions.MakeFolders = false;
    TEngine engine(engineOptions);
    if (!EngineReady(engine))
        return ExitUsage;
    // Every command needs the password, as the windows do: nothing of the library or the
    // cart is shown or changed before it.
    if (!LogIn(options))
        return ExitUsage;
    InstallMessageBoxHandler(options.Yes);

    int code = ExitFailed;
    if (IsJobCommand(options.Command))
        code = RunJob(engine, options, interrupts);
    else if (options.Command == TCliCommand::Devices)
        code = RunDevices(engine, options, interrupts);
    else if (options.Command == TCliCommand::Screenshot)
        code = RunScreenshot(engine, options, interrupts);
    else if (options.Command == TCliCommand::Library)
        code = RunLibrary(options);
    else if (options.Command == TCliCommand::Profile)
        code = RunProfile(engine, options, interrupts);
    else if (options.Command == TCliCommand::Inventory)
        code = RunInventory(engine, options, interrupts);
    else
        code = RunImport(options);
    Db.Close();
    return code;
}
} // namespace

int RunCli(const QStringList &arguments) {
    int code = RunCommand(arguments);
    // What was printed must have arrived: "--json > file" on a full disk is no success.
    Out().flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (Out().status() != QTextStream::Ok || !flushed || std::ferror(stdout)) {
        const int cause = errno;
        Fail(QStringLiteral("Cannot write standard output: %1")
                 .arg(cause ? QString::fromLocal8Bit(std::strerror(cause))
                            : QStringLiteral("write error")));
        if (code == ExitOk)
            code = ExitFailed;
    }
    return code;
}

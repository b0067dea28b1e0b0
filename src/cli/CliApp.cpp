#include "cli/CliApp.h"

#include "cli/CliTerminal.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/Device.h"
#include "engine/Engine.h"
#include "jobs/JobExecutor.h"
#include "jobs/JobPlan.h"
#include "jobs/TaskInfo.h"
#include "jobs/TaskLog.h"
#include "jobs/Turns.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "store/Library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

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

void Fail(const QString &message) {
    Err() << "slatehub-cli: " << message << Qt::endl;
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

// ---- Interruption ------------------------------------------------------------------------

std::atomic<bool> interrupted{false};

void OnInterrupt(int signalNumber) {
    if (interrupted.exchange(true)) {
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
    }
}

// ---- Batch jobs --------------------------------------------------------------------------

QList<TCliTask> CurrentTasks(const TTaskLog &log) {
    QList<TCliTask> tasks;
    for (const TTaskInfo &info : log.Copy()) {
        TCliTask task;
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

int ThreadCount() {
    return Library::JobThreadCount();
}

// The tablets --serial and --position choose (every attached one without them), with their
// details. Only the chosen tablets are asked anything. False, after telling why, when the
// choice cannot be made; *code is then the exit status.
bool ChooseTablets(const TCart &cart, const TCliOptions &options, QList<TCliDevice> *chosen,
                   int *code) {
    bool listed = false;
    QString error;
    const QList<TCliDevice> tablets = ListDevicesOnce(cart, &listed, &error);
    *code = ExitFailed;
    if (!listed) {
        Fail(error);
        return false;
    }
    QStringList missing;
    QStringList ambiguous;
    *chosen = SelectDevices(tablets, options.Serials, options.Positions, &missing, &ambiguous);
    if (!ambiguous.isEmpty()) {
        Fail(QStringLiteral("More than one tablet at %1; nothing done. Choose them with --serial.")
                 .arg(ambiguous.join(QStringLiteral("; "))));
        *code = ExitUsage;
        return false;
    }
    if (!missing.isEmpty()) {
        Fail(QStringLiteral("No attached tablet with %1; nothing done.")
                 .arg(missing.join(QStringLiteral(", "))));
        return false;
    }
    if (chosen->isEmpty()) {
        Fail(QStringLiteral("No tablet attached; nothing done."));
        return false;
    }
    ReadDeviceDetails(chosen, ThreadCount());
    return true;
}

int RunJob(TEngine &engine, const TCliOptions &options) {
    TCart &cart = engine.LocalCart();
    QList<TCliDevice> chosen;
    int failure = ExitFailed;
    if (!ChooseTablets(cart, options, &chosen, &failure))
        return failure;

    if (!options.Yes &&
        (options.Command == TCliCommand::Recycle || options.Command == TCliCommand::Shutdown)) {
        const QString question = options.Command == TCliCommand::Recycle
                                     ? QStringLiteral("Empty /sdcard/%1 on %2 tablet(s)?")
                                           .arg(SyncName)
                                           .arg(chosen.size())
                                     : QStringLiteral("Power off %1 tablet(s)?").arg(chosen.size());
        if (!AskYesNo(question)) {
            Fail(QStringLiteral("Not confirmed; nothing done."));
            return ExitFailed;
        }
    }

    // The records of the listing itself, with their details: what the job names and
    // addresses.
    TDeviceList devices;
    for (const TCliDevice &tablet : chosen)
        devices.append(tablet.Record);

    TJobChoice choice;
    switch (options.Command) {
    case TCliCommand::Install:
        choice = {TJobKind::Install, options.Arguments};
        break;
    case TCliCommand::Send:
        choice = {TJobKind::Send, options.Arguments};
        break;
    case TCliCommand::Uninstall:
        choice = {TJobKind::Uninstall, options.Arguments};
        break;
    case TCliCommand::Recycle:
        choice = {TJobKind::Recycle, {}};
        break;
    default:
        choice = {TJobKind::Shutdown, {}};
        break;
    }
    TJobPlan plan = engine.Plan(cart, choice, devices);
    const int expected = plan.TaskCount();
    const bool showProgress = StandardErrorIsTerminal();
    interrupted = false;
    auto formerInt = std::signal(SIGINT, OnInterrupt);
    auto formerTerm = std::signal(SIGTERM, OnInterrupt);
    bool stopping = false;

    const std::shared_ptr<TTaskLog> log = cart.Tasks();
    // Woken by every change of the tasks, and at least every 200 ms to see an interrupt.
    std::mutex wakeLock;
    std::condition_variable wake;
    bool changed = false;
    QObject::connect(
        log.get(), &TTaskLog::Changed, log.get(),
        [&] {
            {
                std::lock_guard guard(wakeLock);
                changed = true;
            }
            wake.notify_all();
        },
        Qt::DirectConnection);
    std::atomic<bool> done{false};
    engine.Start(cart, std::move(plan), [&] {
        {
            std::lock_guard guard(wakeLock);
            done = true;
        }
        wake.notify_all();
    });
    for (;;) {
        {
            std::unique_lock guard(wakeLock);
            wake.wait_for(guard, 200ms, [&] { return changed || done; });
            changed = false;
        }
        if (done)
            break;
        if (interrupted && !stopping) {
            stopping = true;
            // The running adb commands are ended and their tasks fail, as do the tasks no
            // worker came to.
            engine.Jobs().StopAll();
            if (showProgress)
                Err() << "\r\033[K";
            Err() << "Stopping: ending the running adb commands..." << Qt::endl;
        }
        if (showProgress)
            Err() << "\r\033[K" << FormatProgress(CurrentTasks(*log), expected) << Qt::flush;
    }
    std::signal(SIGINT, formerInt);
    std::signal(SIGTERM, formerTerm);

    const QList<TCliTask> tasks = CurrentTasks(*log);
    if (showProgress)
        Err() << "\r\033[K" << FormatProgress(tasks, 0) << Qt::endl;
    if (options.Json)
        Out() << FormatTasksJson(CliCommandName(options.Command), tasks);
    else
        Out() << FormatTasksText(tasks);
    Out().flush();
    return stopping ? ExitFailed : ExitCodeForTasks(tasks);
}

// ---- Devices and library -----------------------------------------------------------------

int RunDevices(TEngine &engine, const TCliOptions &options) {
    bool listed = false;
    QString error;
    TCliPlaces places;
    QList<TCliDevice> devices = ListDevicesOnce(engine.LocalCart(), &listed, &error, &places);
    if (!listed) {
        Fail(error);
        return ExitFailed;
    }
    ReadDeviceDetails(&devices, ThreadCount());
    SortDevices(&devices);
    Out() << (options.Json ? FormatDevicesJson(devices, places)
                           : FormatDevicesText(devices, places));
    Out().flush();
    return ExitOk;
}

// Saves each chosen tablet's screen into the --out folder, one line per tablet.
int RunScreenshot(TEngine &engine, const TCliOptions &options) {
    QList<TCliDevice> chosen;
    int failure = ExitFailed;
    if (!ChooseTablets(engine.LocalCart(), options, &chosen, &failure))
        return failure;
    SortDevices(&chosen);
    const QString folder =
        QDir(options.OutDir.isEmpty() ? QStringLiteral(".") : options.OutDir).absolutePath();
    if (!QDir().mkpath(folder)) {
        Fail(QStringLiteral("Cannot make the folder %1.").arg(folder));
        return ExitFailed;
    }
    const QList<QByteArray> screens = CaptureScreens(chosen, ThreadCount());
    QList<TCliScreenshot> shots;
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        TCliScreenshot shot;
        shot.Position = chosen[i].Position;
        shot.Serial = chosen[i].Serial;
        shot.Path = folder + u'/' + ScreenshotFileName(shot.Position, shot.Serial);
        const QByteArray &png = screens[i];
        if (png.isEmpty()) {
            shot.Reason = QStringLiteral("the screen could not be captured");
        } else if (!png.startsWith("\x89PNG\r\n\x1a\n")) {
            shot.Reason = QStringLiteral("the tablet gave no PNG picture");
        } else {
            // Written beside and renamed: a failed write leaves no half picture, and a link
            // of that name is replaced, not followed.
            QSaveFile file(shot.Path);
            if (file.open(QIODevice::WriteOnly) && file.write(png) == png.size() && file.commit())
                shot.Saved = true;
            else
                shot.Reason = QStringLiteral("cannot write it: %1").arg(file.errorString());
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
        const QList<TFileInfo> files = GetFiles();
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

int RunCli(const QStringList &arguments) {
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
        code = RunJob(engine, options);
    else if (options.Command == TCliCommand::Devices)
        code = RunDevices(engine, options);
    else if (options.Command == TCliCommand::Screenshot)
        code = RunScreenshot(engine, options);
    else if (options.Command == TCliCommand::Library)
        code = RunLibrary(options);
    else
        code = RunImport(options);
    Db.Close();
    return code;
}

#pragma once

// What a batch job does, worked out before anything runs: the tasks it makes and, for each
// tablet, the steps that carry them out in order. TJobExecutor runs a plan.

#include "device/Device.h"
#include "device/Turns.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stop_token>

class TTavLanguage;

enum class TJobKind { Install, Uninstall, Send, Recycle, Shutdown };

// The operator's choice: what to do, and with what.
struct TJobChoice {
    TJobKind Kind = TJobKind::Install;
    // Install: the library's APK names; Uninstall: package names; Send: names in the
    // library file folder (files and whole folders). Recycle and Shutdown take none.
    QStringList Names;
};

// What a plan takes from its surroundings.
struct TPlanContext {
    QString ProgramFolder; // the library's folders are below it (ProgramDir)
    QString SyncName;      // the sync folder below /sdcard
    // The limit of the install and push transfers at once on the cart, across its jobs, beyond
    // the turns that fill each root port (TTurnScheduler; below 1: no limit).
    int Threads = 0;
};

// What a step has the tablet do, as far as its turns and its wait go. Only bytes that cross
// the hubs take turns; what the tablet does itself runs for every tablet at once.
enum class TStepKind {
    Install,        // a push in a turn, then the package manager without one
    Push,           // a transfer in a turn
    PackageManager, // no turn
    Shell,          // a short shell command (the sync folder's mkdir too), no turn
};

// What a step is run with, on the tablet's worker.
struct TStepRun {
    const TDeviceInfoPtr &Device;
    TTurnScheduler &Turns;
    // Hand it to every adb command: a stop ends the command at once.
    std::stop_token Stop;
    // Called by the step when its task starts executing (it may wait for a turn before).
    std::function<void()> Started;
};

struct TStepResult {
    bool Ok = false;
    QString Reason; // the tool's own words, or ours, when it failed
};

// One task of one tablet and how it is carried out.
struct TJobStep {
    QString File;
    QString Name;
    TStepKind Kind = TStepKind::Shell;
    // What it moves to the tablet, for the job's progress (0: nothing).
    qint64 Bytes = 0;
    // No result: stopped before the task started; it and the tablet's later ones end as
    // stopped.
    std::function<std::optional<TStepResult>(const TStepRun &)> Run;
    // When set and the step fails, the tablet's later steps do not run: they fail with the
    // reason this makes of the step's.
    std::function<QString(const QString &reason)> LaterStepsFailWith;
};

struct TTabletPlan {
    TDeviceInfoPtr Device;
    QString Tablet; // the key its tasks go by (TTaskInfo::Tablet)
    QList<TJobStep> Steps;
};

// A task of the job as a whole that fails as soon as the job starts, such as a chosen APK the
// library lacks.
struct TJobFailure {
    QString File;
    QString Name;
    QString Reason;
};

struct TJobPlan {
    TJobKind Kind = TJobKind::Install;
    QList<TJobFailure> Failures; // recorded first, in this order
    QList<TTabletPlan> Tablets;  // in the order the tablets were given

    // The tasks the job makes: the failures and every tablet's steps.
    int TaskCount() const;
    // What its steps move over all tablets.
    qint64 Bytes() const;
};

// The one place that turns a choice into steps. Checks the chosen library names now (a name
// the library lacks is one failure instead of a task per tablet) and names every task in the
// language of the moment.
TJobPlan MakeJobPlan(const TJobChoice &choice, const TDeviceList &tablets,
                     const TPlanContext &context);

// MakeJobPlan's own step makers, for plans made elsewhere (a profile's): each task named in
// language, without the position prefix. grant: "pm install -g", for Android 6 and later.
namespace JobSteps {
TJobStep Install(const QString &apkName, const QString &deviceName, const TPlanContext &context,
                 const TTavLanguage &language, bool grant = false);
TJobStep SyncFolder(const QString &deviceName, const TPlanContext &context,
                    const TTavLanguage &language);
TJobStep Send(const QString &name, const QString &deviceName, const TPlanContext &context,
              const TTavLanguage &language);
TJobStep Uninstall(const QString &package, const QString &deviceName, const TTavLanguage &language);
} // namespace JobSteps

#pragma once

// slatehub-cli's commands over the core libraries: the same program folder, database,
// library folders, tools, settings and password as the windows.

#include "cli/CliFormat.h"
#include "cli/CliOptions.h"
#include "device/Adb.h"
#include "engine/Cart.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>

// Runs the program with QCoreApplication::arguments() and returns its exit code. Writes to
// standard output and standard error.
int RunCli(const QStringList &arguments);

// One listing: "adb devices", then for each listed tablet its position. ok is false when
// adb gave no listing; error then says why. No tablet is asked anything, so choosing comes
// before any tablet that does not answer can hold the command up.
// places, when given, receives what placing the whole listing found. A stop ends adb's
// listing.
QList<TCliDevice> ListDevicesOnce(const TCart &cart, bool *ok, QString *error,
                                  TCliPlaces *places = nullptr, std::stop_token stop = {});

// What adb commands for the tablet are addressed to.
TTabletAddress AddressOf(const TCliDevice &device);

// What a command reads of each chosen tablet: no more than it shows or names.
enum class TCliRead {
    Details,  // name, model, maker, release, battery and storage, in one shell call (devices)
    Identity, // name, model, maker and release, in one getprop (a job's task names)
};

// Fills in what is asked of the tablets in the state "device", every tablet at once (each
// read is its tablet's own work; only Adb::MaxRunsAtOnce holds them). The name is
// "maker-model", as the window names a tablet. read, when given, is told each index as its
// tablet is done, on the reading worker; a tablet a stop came before is not. A stop ends the
// running reads.
void ReadDevices(QList<TCliDevice> *devices, TCliRead what, std::stop_token stop = {},
                 const std::function<void(qsizetype)> &read = {});

// Each tablet's screen as PNG bytes (empty where it could not be captured), in the order of
// devices, every tablet at once. A tablet whose release was not read is tried with exec-out
// first and captured through a file when it refuses (DeviceCommands::CaptureScreen). A stop
// ends the running captures. reasons, when given, gets one entry per tablet: why adb was
// ended where it was, "" elsewhere.
QList<QByteArray> CaptureScreens(const QList<TCliDevice> &devices, std::stop_token stop = {},
                                 QStringList *reasons = nullptr);

// ---- For the commands of the other files -------------------------------------------------

class TCliSignals;
class TTaskLog;
class QTextStream;

// Standard output and error of the run; RunCli checks at the end that what went to standard
// output arrived.
QTextStream &CliOut();
QTextStream &CliErr();
// "slatehub-cli: MESSAGE" on standard error, shown safely.
void CliFail(const QString &message);
// "Stopped by signal N." on standard error.
void CliFailStopped(const TCliSignals &interrupts);
// The tablets of one cart that --serial and --position choose, as listed, their details not
// read; false, after telling why, when there are none to work on, *code then being the exit
// status.
bool CliChooseTablets(TCart &cart, const TCliOptions &options, const TCliSignals &interrupts,
                      QList<TCliDevice> *chosen, int *code);
// The cart's task log as the task table shows it.
QList<TCliTask> CliTasks(const TTaskLog &log);

#pragma once

// What slatehub-cli prints, as pure functions of plain records: text tables for people,
// JSON (QJsonDocument) for scripts.

#include "device/Device.h"
#include "device/DeviceParse.h"
#include "store/AppBusiness.h"
#include "store/Library.h"

#include <QList>
#include <QString>
#include <QStringList>

// One tablet as the devices command shows it. Details are empty for a tablet whose state is
// not "device".
struct TCliDevice {
    QString Cart;        // the cart's name ("local" for this PC's)
    int Position = 0;    // 0: no number, shown as "–"
    QString PlaceReason; // why it has none
    QString RootPort;    // its bus-qualified root-hub port ("3-1"), "" when not known
    QString Serial;
    QString TransportId; // adb's id of the attachment; two tablets may share a serial
    QString UsbPath;     // "1-3.1.2", "" when not known
    QString State;
    QString StateHint; // adb's words after the state
    QString Name;
    QString Model;
    QString Vendor;
    QString AndroidVersion;
    QString Battery;
    QString Storage;
    // The cart's record of the tablet: what commands are addressed to and jobs take.
    TDeviceInfoPtr Record;
};

// By cart, then position, those without one last, then serial.
void SortDevices(QList<TCliDevice> *devices);

// What the placing of a whole listing found: the root ports with tablets that Config.ini
// does not list ("1-5"), and what is wrong with the cart's layout there (an ambiguous root
// port, a position given twice).
struct TCliPlaces {
    QStringList UnlistedRootPorts;
    QStringList Problems;
};

// The text form has a CART column when a tablet is on a cart other than the local one, and
// ends with the layout's problems and a line naming the unlisted root ports,
// when there are any.
QString FormatDevicesText(const QList<TCliDevice> &devices, const TCliPlaces &places = {});
QString FormatDevicesJson(const QList<TCliDevice> &devices, const TCliPlaces &places = {});

// The tablets chosen with --serial and --position out of the attached ones (state "device"),
// in the order of devices. Selectors that name no attached tablet go to missing as the texts
// to report ("serial X", "position N"); a position that more than one attached tablet shows
// goes to ambiguous with their serials ("position 2: emulator-5554, emulator-5556"). No
// selector at all chooses every attached tablet. Tablets adb may not open (state "no
// permissions") are never chosen: a selector that names only such tablets goes to
// noPermission instead of missing, told with adb's hint ("1 tablet at position 3 has no USB
// permission: (user in plugdev group; ...)"); without selectors all of them are told in one.
QList<TCliDevice> SelectDevices(const QList<TCliDevice> &devices, const QStringList &serials,
                                const QList<int> &positions, QStringList *missing,
                                QStringList *ambiguous = nullptr,
                                QStringList *noPermission = nullptr);

// The file a tablet's screenshot is saved as: "POSITION-SERIAL.png", "none-SERIAL.png"
// without a position. The serial comes from the tablet: "/" and control characters become
// "_" and a leading dot gets a "_" before it, so the name stays one plain, visible file in
// the chosen folder.
QString ScreenshotFileName(int position, const QString &serial);

// One tablet's screenshot: saved at Path, or not, for Reason.
struct TCliScreenshot {
    int Position = 0;
    QString Serial;
    QString Path;
    bool Saved = false;
    QString Reason;
};

// One line per tablet: "saved  POS  SERIAL  PATH" or "failed  POS  SERIAL  REASON".
QString FormatScreenshotsText(const QList<TCliScreenshot> &shots);
QString FormatScreenshotsJson(const QList<TCliScreenshot> &shots);

// One task of a job, copied from the task list.
struct TCliTask {
    QString Cart;   // the cart of the tablet's task log
    QString Tablet; // the tablet's key, "" for a failure of the job as a whole
    int Position = 0;
    QString Serial;
    QString File;
    QString Name;
    QString State;
    QString Result;
    QString Reason;
    bool Finished = false;
    bool Succeeded = false;
};

// The job's own failures first, then the tablets by cart and position (those without one last),
// each tablet's tasks in the order it runs them. The formatters show tasks in this order.
QList<TCliTask> SortedTasks(QList<TCliTask> tasks);

QString FormatTasksText(const QList<TCliTask> &tasks);
QString FormatTasksJson(const QString &command, const QList<TCliTask> &tasks);

// "[4/6] finished, 1 failed" (no line end).
QString FormatProgress(const QList<TCliTask> &tasks, int expectedTotal);

// 0 when every task succeeded (and there is at least one), 1 otherwise.
int ExitCodeForTasks(const QList<TCliTask> &tasks);

QString FormatAppsText(const QList<TApkInfo> &apps);
QString FormatAppsJson(const QList<TApkInfo> &apps);
QString FormatGroupsText(const QList<TGroupInfo> &groups);
QString FormatGroupsJson(const QList<TGroupInfo> &groups);
QString FormatFilesText(const QList<TFileInfo> &files);
QString FormatFilesJson(const QList<TFileInfo> &files);

QString FormatImportsText(const QList<TImportResult> &results);
QString FormatImportsJson(const QList<TImportResult> &results);

// What "library check" found, and whether --repair ran and cleared it.
QString FormatCheckText(const QList<TLibraryMismatch> &mismatches);
QString FormatCheckJson(const QList<TLibraryMismatch> &mismatches, bool repaired);

// Columns padded to the widest cell (East Asian wide characters count two), the last column
// unpadded, two blanks between columns, one line each. Every cell is shown safely.
QString FormatTable(const QList<QStringList> &rows);
// Columns a text takes on a terminal.
int DisplayWidth(const QString &text);
// Line breaks and tabs of a tool's words become blanks, so one task stays one line; the rest
// is shown safely.
QString OneLine(const QString &text);

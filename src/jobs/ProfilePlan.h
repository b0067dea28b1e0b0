#pragma once

// A profile against what tablets hold: the differences (a pure function) and the plan that
// removes exactly them through the job steps of MakeJobPlan, each task named with its reason.
// A tablet that matches gets no step at all.

#include "device/Inventory.h"
#include "jobs/JobPlan.h"
#include "store/Profiles.h"

#include <QList>
#include <QMap>
#include <QString>

class TTavLanguage;

// A file entry of a profile as the library holds it now: what it puts in the sync folder.
struct TWantedEntry {
    QString Name;                // the entry of the library file folder
    bool Found = false;          // the library folder holds it (a file or a folder)
    QMap<QString, qint64> Files; // path below the sync folder ("maps/a.pdf") -> bytes
};
// Plain files only, dot files too, no link followed: what a push of the entry delivers.
QList<TWantedEntry> WantedEntries(const QString &programFolder, const QStringList &names);

enum class TProfileGapKind {
    Missing,     // a profile app is not installed
    Outdated,    // installed with a lower version code (or one that could not be read)
    Extra,       // a package of the remove list is installed
    FileMissing, // a file of an entry is not in the sync folder
    FileSize,    // it is there with another size
};

struct TProfileGap {
    TProfileGapKind Kind = TProfileGapKind::Missing;
    QString Name;    // the package (apps, removals) or the library entry (files)
    QString Path;    // files: the file below the sync folder
    qint64 Have = 0; // Outdated: the tablet's code (-1: unknown); FileSize: its bytes
    qint64 Want = 0; // Outdated: the profile's code; FileSize: the library's bytes
    bool operator==(const TProfileGap &) const = default;
};

// What differs, in the profile's order: apps, then removals, then files. An entry the
// library lacks (Found false) is left out: it is the plan's failure, not the tablet's.
QList<TProfileGap> ProfileGaps(const TProfile &profile, const QList<TWantedEntry> &wanted,
                               const TInventory &inventory);
// The gap in words for a task or a tooltip.
QString GapText(const TProfileGap &gap, const TTavLanguage &language);

struct TProfileTablet {
    TDeviceInfoPtr Device;
    TInventory Inventory;
};

// The plan that brings every tablet to the profile: an install per missing or outdated app
// ("-g" when the profile grants permissions and the tablet runs SDK 23 or later), an
// uninstall per extra package, the sync folder when it is missing and something goes into
// it, a push per entry with a missing or differing file. A tablet that could not be read
// gets one failed task saying why. An app or entry the library lacks is one failure of the
// job.
TJobPlan MakeProfilePlan(const TProfile &profile, const QList<TProfileTablet> &tablets,
                         const TPlanContext &context);

#pragma once

// What the profile and inventory commands print, as pure functions of plain records: text
// tables, JSON, and the inventory as CSV for a spreadsheet.

#include "device/Inventory.h"
#include "engine/InventoryCsv.h"
#include "jobs/ProfilePlan.h"
#include "store/Profiles.h"

#include <QList>
#include <QString>
#include <QStringList>

// "NAME  APPS  FILES  REMOVE  GRANT", one line per profile.
QString FormatProfilesText(const QList<TProfile> &profiles);
QString FormatProfilesJson(const QList<TProfile> &profiles);
// One profile with its apps, entries and removals, one per line.
QString FormatProfileText(const TProfile &profile);
QString FormatProfileJson(const TProfile &profile);

// One tablet against a profile. Gaps is empty for a tablet that matches; Texts holds each
// gap in the catalogue's words with what it is about ("org.school.reader: not installed").
struct TCliProfileCheck {
    int Position = 0;
    QString Serial;
    bool Read = false; // its inventory came; Reason says why not
    QString Reason;
    QList<TProfileGap> Gaps;
    QStringList Texts;
};

// The tablets in the order given: "POS  SERIAL  PROFILE  DIFFERENCES", PROFILE "matches",
// "differs" or "unread".
QString FormatProfileCheckText(const QList<TCliProfileCheck> &checks);
QString FormatProfileCheckJson(const QString &profile, const QList<TCliProfileCheck> &checks);
// "missing", "outdated", "extra", "file-missing", "file-size".
QString ProfileGapKindName(TProfileGapKind kind);

using TCliInventory = TInventoryRow;

// "POS  SERIAL  PACKAGE  VERSION CODE", one line per package of each tablet; a tablet
// without packages, or not read, has one line saying so.
QString FormatInventoryText(const QList<TCliInventory> &tablets);
// Every tablet with its SDK, packages (a code of null where none was named), whether the
// sync folder is there and its files with their sizes.
QString FormatInventoryJson(const QList<TCliInventory> &tablets);

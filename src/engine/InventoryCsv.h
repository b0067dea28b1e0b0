#pragma once

// A cart's inventory as CSV for a spreadsheet, the same from the window and the command line.

#include "device/Inventory.h"

#include <QList>
#include <QString>

// One tablet of the table.
struct TInventoryRow {
    int Position = 0; // 0: no number
    QString Serial;
    QString Cart;
    TInventory Inventory;
};

// One CSV field (RFC 4180): shown safely (so without line breaks or tabs), quoted when it
// holds a comma or a quote, with its quotes doubled. A field that a spreadsheet would take
// for a formula (its first character one of = + - @) gets a "'" before it and is quoted.
QString CsvField(const QString &text);

// "position,serial,cart" and one column per package of any read tablet (sorted by name),
// then one row per read tablet in the order given: its number ("" without one), serial,
// cart and each package's version code ("" where it is not installed, "?" where the tablet
// named no code). Lines end in CR LF. Tablets that were not read have no row.
QString InventoryCsv(const QList<TInventoryRow> &tablets);

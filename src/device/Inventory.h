#pragma once

// What a tablet holds, as a profile compares it: its third-party packages with their version
// codes and the files of its sync folder with their sizes.
//
// "pm list packages -3 --show-versioncode" is there from Android 8.0 (SDK 26): the option is
// in PackageManagerShellCommand from android-8.0.0_r1, though pm's help text names it only
// from Android 10, which is why some write 9 or 10. Older releases answer "Error: Unknown
// option: --show-versioncode" and list nothing. The read does not depend on the release:
// one shell call asks the plain list, the versioned list and the sync folder's listing;
// where the versioned list holds no codes, a second call reads "versionCode=" from
// "dumpsys package PKG" of each package.

#include "device/Adb.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

// Ends each answer of the inventory reads (Adb::ReadInventory, Adb::DumpsysPackages).
inline const QString InventorySeparator = QStringLiteral("@@slatehub-inventory@@");

struct TSyncListing {
    bool Exists = false;         // the folder is there (an empty one too)
    QMap<QString, qint64> Files; // path below the folder ("maps/a.pdf") -> bytes
    bool operator==(const TSyncListing &) const = default;
};

struct TInventory {
    bool Read = false; // false: the tablet did not answer; Reason says why
    QString Reason;
    int Sdk = 0; // ro.build.version.sdk, 0 when unknown
    // Package -> version code; -1 where the tablet named the package but no code.
    QMap<QString, qint64> Packages;
    TSyncListing Sync;
};

// ---- Pure parsers of the tablet's answers ------------------------------------------------

// The answers before each separator line, at most count of them; empty when fewer came (adb's
// own error, the tablet gone mid-way).
QStringList SplitInventoryAnswers(const QString &output, int count);

// "pm list packages -3 --show-versioncode": "package:NAME versionCode:N" per line. nullopt
// when the answer is no such listing (an older pm's "Error: Unknown option: ..." or any line
// that is not a package line with a code); an empty map for a tablet without third-party
// packages.
std::optional<QMap<QString, qint64>> ParseVersionedPackages(const QString &output);
// Package names of plain "pm list packages": "package:NAME" lines, anything else left out.
QStringList ParsePackageNames(const QString &output);
// "dumpsys package PKG": the versionCode of the "Package [PKG]" block ("versionCode=12
// targetSdk=19" on Android 4.4, "versionCode=12 minSdk=15 targetSdk=23" later); nullopt when
// the block or its code is missing.
std::optional<qint64> ParseDumpsysVersionCode(const QString &output, const QString &package);
// "ls -lRa FOLDER" of toolbox (older releases: no link count, no size for folders, no header
// for FOLDER itself) or toybox (later ones: link count, "total" lines, a header for FOLDER):
// every plain file below the folder with its size, dot files too. Folders, links and other
// special files are left out. A missing folder ("No such file or directory") is not Exists.
TSyncListing ParseSyncListing(const QString &output, const QString &folder);

// ---- The read ----------------------------------------------------------------------------

// The inventory of the tablet whose sync folder is /sdcard/<syncName>.
TInventory ReadInventory(const TTabletAddress &tablet, const QString &syncName,
                         std::stop_token stop = {});

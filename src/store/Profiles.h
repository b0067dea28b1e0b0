#pragma once

// Profiles: named states every tablet of a cart should be in, kept in the library database.
// A profile names library apps with the least version code a tablet must have, library
// entries (files and folders) that belong in the sync folder, packages to remove, and whether
// runtime permissions are granted at install. A cart may follow one profile.
//
// The tables are made when a library is first opened for writing (MakeProfileTables, called
// by TDb::Open); a library without them keeps working, the operations below then give
// nothing or false. The program of before, which knows nothing of them, opens the file as
// ever.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class TDb;

struct TProfileApp {
    QString ApkName;           // the library's name ("reader.apk")
    QString Package;           // what the tablet lists
    qint64 MinVersionCode = 0; // a tablet with less gets the library's APK
    bool operator==(const TProfileApp &) const = default;
};

struct TProfile {
    QString Id; // decimal, as the library's other ids
    QString Name;
    QList<TProfileApp> Apps;
    QStringList Files;  // entries of the library file folder
    QStringList Remove; // packages that must not be on a tablet
    bool GrantPermissions = false;
};

// What a cart follows; "" Profile for none.
struct TCartProfile {
    QString Cart;
    QString Profile; // the profile's name
    bool ApplyOnArrival = false;
};

namespace Profiles {

inline constexpr int MaxNameLength = 64;

// Makes the profile tables where they are missing. True when they are there afterwards.
// Asks before it writes, so that a library whose tables exist takes no write lock.
bool MakeProfileTables(TDb &db);
// Whether db holds them (a read-only library opened before they were made does not).
bool HasProfileTables(TDb &db);

// The catalogue's words for what is wrong with a name, "" for a usable one: not blank, no
// blanks at either end, no control characters, at most MaxNameLength characters.
QString NameProblem(const QString &name);
// A package name as Android allows it: letters, digits, "_" and ".", not blank.
bool IsPackageName(const QString &name);

// Checks the profile against the rules and the library (every app and file entry must be
// in it, the name must be free) and stores it; false with *reason (catalogue words) when it
// is refused or the database failed.
bool CreateProfile(const TProfile &profile, QString *reason = nullptr);
// By name; *ok false when the statement failed.
QList<TProfile> ListProfiles(bool *ok = nullptr);
std::optional<TProfile> FindProfile(const QString &name);
// The profile and what names it: its apps, files, removals and the carts following it.
bool DeleteProfile(const QString &name);

// "" profile clears the cart's choice.
bool SetCartProfile(const TCartProfile &choice, QString *reason = nullptr);
std::optional<TCartProfile> CartProfile(const QString &cart);

// The versionCode of the first package line of "aapt dump badging"; nullopt when it has none.
std::optional<qint64> ParseBadgingVersionCode(const QString &report);
// A library app as a profile names it: its package from the library row, its version code
// from its stored APK (aapt). nullopt when the library lacks it or aapt reads no code.
std::optional<TProfileApp> ProfileAppFromLibrary(const QString &apkName);

} // namespace Profiles

#pragma once

// Library databases that cannot serve, made from a copy of the delivered file: shared by the
// store, command-line and window tests of how each is told.

#include "store/DbMain.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct sqlite3;

struct TDbDamage {
    const char *Name;
    TDbFault Fault;
    QString Detail; // what the cause's detail holds, "" when anything will do
    // Turns the copy at path into the damaged file; false when that failed.
    std::function<bool(const QString &path)> Make;
};

// Missing, a folder, zero bytes, truncated, random bytes, not a database, a table or a
// column missing, the password row deleted or empty.
QList<TDbDamage> DbDamages();

// The names in the folder of a library file, for "nothing was created beside it" checks.
QStringList FolderNames(const QString &path);

// Runs statements on the file through a connection of its own; false on any failure.
bool ExecOnFile(const QString &path, const char *statements);

// Another program's connection holding the file in an open write transaction that keeps
// every reader out (an exclusive lock), until Release or the end of the object. Meanwhile
// this process must not open the file other than through SQLite: closing any descriptor of it
// drops the process's locks on it.
class TDbLocker {
public:
    explicit TDbLocker(const QString &path);
    ~TDbLocker();
    TDbLocker(const TDbLocker &) = delete;
    TDbLocker &operator=(const TDbLocker &) = delete;

    bool Locked() const { return locked; }
    void Release();

private:
    sqlite3 *connection = nullptr;
    bool locked = false;
};

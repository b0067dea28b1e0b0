/*
 * Makes library files that cannot serve, out of a working copy, and pairs each recipe with the
 * fault and detail text that opening the result should give. Damage to the bytes goes through
 * QFile, damage to tables and rows through a short-lived SQLite connection. TDbLocker instead
 * leaves the content alone and holds the file in an uncommitted transaction until it is released.
 */
#include "TestDbDamage.h"

#include "../support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace {

// Truncating first leaves no tail of the old file behind shorter bytes. A partial write counts as
// failure.
bool Replace(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

// QDir sorts by name unless told otherwise, so two lists taken at different times compare
// directly. A journal left beside the library would show up here.
QStringList FolderNames(const QString &path) {
    return QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

// Without SQLITE_OPEN_CREATE a wrong path fails instead of making a new database.
bool ExecOnFile(const QString &path, const char *statements) {
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
                  SQLITE_OK &&
              sqlite3_exec(db, statements, nullptr, nullptr, nullptr) == SQLITE_OK;
    // The close stands left of && so that it runs after a failure too: SQLite usually hands out a
    // connection even when opening fails, and it must be closed. Closing a null one does nothing.
    ok = sqlite3_close(db) == SQLITE_OK && ok;
    return ok;
}

// The recipes capture nothing and work on the path they are given, so one list serves any number
// of copies. They expect a whole library there: halving the file, for instance, keeps SQLite's
// header but loses later pages, hence "malformed" and not "not a database".
QList<TDbDamage> DbDamages() {
    return {
        {"no file", TDbFault::Missing, QString(),
         [](const QString &path) { return QFile::remove(path); }},
        {"a folder", TDbFault::CannotOpen, QString(),
         [](const QString &path) { return QFile::remove(path) && QDir().mkdir(path); }},
        {"zero bytes", TDbFault::Empty, QString(),
         [](const QString &path) { return QFile::resize(path, 0); }},
        {"truncated copy", TDbFault::Damaged, QStringLiteral("malformed"),
         [](const QString &path) { return QFile::resize(path, QFileInfo(path).size() / 2); }},
        {"random bytes", TDbFault::Damaged, QStringLiteral("not a database"),
         [](const QString &path) { return Replace(path, TestBytes(8192, 12)); }},
        {"settings text", TDbFault::Damaged, QStringLiteral("not a database"),
         [](const QString &path) { return Replace(path, "[SYSTEM]\nLANGUAGE=EN\n"); }},
        {"tav_app dropped", TDbFault::MissingTable, QStringLiteral("tav_app"),
         [](const QString &path) { return ExecOnFile(path, "DROP TABLE tav_app"); }},
        {"tav_file without filesize", TDbFault::MissingColumn, QStringLiteral("tav_file.filesize"),
         [](const QString &path) {
             return ExecOnFile(path, "ALTER TABLE tav_file DROP COLUMN filesize");
         }},
        {"password row deleted", TDbFault::NoPassword, QString(),
         [](const QString &path) {
             return ExecOnFile(path, "DELETE FROM tav_config WHERE cfg_type = 1");
         }},
        {"password empty", TDbFault::NoPassword, QString(),
         [](const QString &path) {
             // The row stays and only its value is emptied, yet the fault is the same as for the
             // deleted row.
             return ExecOnFile(path, "UPDATE tav_config SET cfg_value = '' WHERE cfg_type = 1");
         }},
    };
}

TDbLocker::TDbLocker(const QString &path) {
    // The connection is kept even when a step fails, for Release to close; callers must ask
    // Locked() before relying on the lock.
    locked = sqlite3_open_v2(path.toUtf8().constData(), &connection, SQLITE_OPEN_READWRITE,
                             nullptr) == SQLITE_OK &&
             sqlite3_exec(connection,
                          "BEGIN EXCLUSIVE; INSERT INTO tav_file (filename, filesize) "
                          "VALUES ('held', '1B')",
                          nullptr, nullptr, nullptr) == SQLITE_OK;
}

TDbLocker::~TDbLocker() {
    Release();
}

void TDbLocker::Release() {
    if (!connection)
        return;
    // Never committed: the file stays as it was.
    sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(connection);
    // Makes a second call do nothing, such as the destructor's after an explicit Release.
    connection = nullptr;
    locked = false;
}

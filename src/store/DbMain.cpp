#include "store/DbMain.h"
#include "common/Log.h"

#include "common/Global.h"
#include "store/Profiles.h"

#include <QFileInfo>

#include <functional>

#include <sqlite3.h>

TDb Db;

namespace {

// Owns a prepared statement for the span of one call.
class TStatement {
public:
    TStatement() = default;
    ~TStatement() { sqlite3_finalize(statement); }
    TStatement(const TStatement &) = delete;
    TStatement &operator=(const TStatement &) = delete;

    // False when the text does not compile, or compiles to nothing (blanks, a comment).
    bool Prepare(sqlite3 *connection, const QString &text) {
        const QByteArray utf8 = text.toUtf8();
        return sqlite3_prepare_v2(connection, utf8.constData(), int(utf8.size()), &statement,
                                  nullptr) == SQLITE_OK &&
               statement != nullptr;
    }

    // Every value as text, in order, to the positional parameters. SQLite copies them.
    bool Bind(const QStringList &values) {
        for (int i = 0; i < values.size(); ++i) {
            const QByteArray utf8 = values.at(i).toUtf8();
            if (sqlite3_bind_text64(statement, i + 1, utf8.constData(), sqlite3_uint64(utf8.size()),
                                    SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
                return false;
        }
        return true;
    }

    sqlite3_stmt *get() const { return statement; }

private:
    sqlite3_stmt *statement = nullptr;
};

// Declared types are compared whole and case-sensitively, so "integer" or "INT" is text.
TDbColumnKind KindOfDeclaredType(const char *declared) {
    if (!declared)
        return TDbColumnKind::Null; // an expression: decided by the first row's value
    const QByteArray type(declared);
    if (type == "INTEGER" || type == "BOOLEAN")
        return TDbColumnKind::Integer;
    if (type == "NUMERIC" || type == "FLOAT" || type == "DOUBLE" || type == "REAL")
        return TDbColumnKind::Float;
    if (type == "BLOB")
        return TDbColumnKind::Blob;
    return TDbColumnKind::Text;
}

TDbColumnKind KindOfStorageClass(int storageClass) {
    switch (storageClass) {
    case SQLITE_INTEGER:
        return TDbColumnKind::Integer;
    case SQLITE_FLOAT:
        return TDbColumnKind::Float;
    case SQLITE_BLOB:
        return TDbColumnKind::Blob;
    case SQLITE_TEXT:
        return TDbColumnKind::Text;
    default:
        return TDbColumnKind::Null;
    }
}

TDbTable::TValue ReadValue(sqlite3_stmt *statement, int column, TDbColumnKind kind) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return std::monostate();
    switch (kind) {
    case TDbColumnKind::Integer:
        return qint64(sqlite3_column_int64(statement, column));
    case TDbColumnKind::Float:
        return sqlite3_column_double(statement, column);
    case TDbColumnKind::Blob: {
        const void *data = sqlite3_column_blob(statement, column);
        return QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(statement, column));
    }
    case TDbColumnKind::Text:
        break;
    case TDbColumnKind::Null:
        return ReadValue(statement, column,
                         KindOfStorageClass(sqlite3_column_type(statement, column)));
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
}

bool IsBlankStatement(const QString &statement) {
    return statement.trimmed().isEmpty();
}

// The problem a failed SQLite call leaves on the connection.
TDbProblem ProblemOf(sqlite3 *connection, int rc) {
    TDbProblem problem;
    problem.Detail =
        QString::fromUtf8(connection ? sqlite3_errmsg(connection) : sqlite3_errstr(rc));
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        problem.Fault = TDbFault::Locked;
        break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        problem.Fault = TDbFault::Damaged;
        break;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_PERM:
        problem.Fault = TDbFault::CannotOpen;
        break;
    default:
        problem.Fault = TDbFault::Failed;
        break;
    }
    return problem;
}

// The tables and columns the library operations use.
struct TRequiredTable {
    const char *name;
    QList<const char *> columns;
};

const QList<TRequiredTable> &RequiredTables() {
    static const QList<TRequiredTable> tables = {
        {"tav_config", {"cfg_type", "cfg_value"}},
        {"tav_app_group", {"id", "group_name"}},
        {"tav_app", {"id", "group_id", "apk_name", "app_name", "version", "package"}},
        {"tav_file", {"id", "filename", "filesize"}},
    };
    return tables;
}

// Steps a prepared read to its end, handing each row to onRow.
TDbProblem ReadAll(sqlite3 *connection, const QString &text, const QStringList &values,
                   const std::function<void(sqlite3_stmt *)> &onRow) {
    TStatement statement;
    if (!statement.Prepare(connection, text) || !statement.Bind(values))
        return ProblemOf(connection, sqlite3_errcode(connection));
    for (;;) {
        const int rc = sqlite3_step(statement.get());
        if (rc == SQLITE_DONE)
            return {};
        if (rc != SQLITE_ROW)
            return ProblemOf(connection, rc);
        onRow(statement.get());
    }
}

QString ColumnText(sqlite3_stmt *statement, int column) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
}

// Only reads: a damaged file is reported as it is found, never repaired or changed.
TDbProblem CheckLibrary(sqlite3 *connection) {
    QStringList integrity;
    TDbProblem problem =
        ReadAll(connection, QStringLiteral("PRAGMA quick_check"), {},
                [&](sqlite3_stmt *statement) { integrity.append(ColumnText(statement, 0)); });
    if (problem)
        return problem;
    if (integrity != QStringList{QStringLiteral("ok")})
        return {TDbFault::Damaged, integrity.value(0)};

    for (const TRequiredTable &table : RequiredTables()) {
        QStringList columns;
        problem = ReadAll(connection, QStringLiteral("SELECT name FROM pragma_table_info(?)"),
                          {QString::fromLatin1(table.name)}, [&](sqlite3_stmt *statement) {
                              columns.append(ColumnText(statement, 0));
                          });
        if (problem)
            return problem;
        if (columns.isEmpty())
            return {TDbFault::MissingTable, QString::fromLatin1(table.name)};
        for (const char *column : table.columns) {
            if (!columns.contains(QString::fromLatin1(column)))
                return {TDbFault::MissingColumn,
                        QStringLiteral("%1.%2").arg(QString::fromLatin1(table.name),
                                                    QString::fromLatin1(column))};
        }
    }

    bool password = false;
    problem =
        ReadAll(connection, QStringLiteral("SELECT cfg_value FROM tav_config WHERE cfg_type = 1"),
                {}, [&](sqlite3_stmt *statement) {
                    password = password || !ColumnText(statement, 0).trimmed().isEmpty();
                });
    if (problem)
        return problem;
    if (!password)
        return {TDbFault::NoPassword, QString()};
    return {};
}

// Per thread, so that one thread's failure is never read as another's.
thread_local TDbProblem lastProblem;

// A statement without a connection fails for the reason the open failed.
TDbProblem NotOpen(const TDbProblem &openProblem) {
    if (openProblem)
        return openProblem;
    return {TDbFault::Failed, QStringLiteral("database not open")};
}

void QueryFailed(const QString &statement, const TDbProblem &problem) {
    lastProblem = problem;
    LogWarning(
        lcStore(),
        QStringLiteral("Database: query failed (%1): %2").arg(problem.Describe(), statement));
}

} // namespace

// ---- TDbTable ----------------------------------------------------------------------------

QString TDbTable::ColumnName(int column) const {
    return columnNames.value(column);
}

TDbColumnKind TDbTable::ColumnKind(int column) const {
    return columnKinds.value(column, TDbColumnKind::Null);
}

int TDbTable::FieldIndex(const QString &name) const {
    return columnIndex.value(name.toCaseFolded(), -1);
}

void TDbTable::Next() {
    if (current < rows.size())
        ++current;
}

QString TDbTable::FieldAsString(const QString &name) const {
    return FieldAsString(FieldIndex(name));
}

QString TDbTable::FieldAsString(int column) const {
    if (Eof() || column < 0 || column >= rows.at(current).size())
        return QString();
    const TValue &value = rows.at(current).at(column);
    if (const auto *number = std::get_if<qint64>(&value))
        return QString::number(*number);
    if (const auto *number = std::get_if<double>(&value))
        return QString::number(*number, 'g', 15);
    if (const auto *bytes = std::get_if<QByteArray>(&value))
        return QString::fromUtf8(*bytes);
    if (const auto *text = std::get_if<QString>(&value))
        return *text;
    return QString();
}

bool TDbTable::FieldIsNull(const QString &name) const {
    const int column = FieldIndex(name);
    if (Eof() || column < 0 || column >= rows.at(current).size())
        return true;
    return std::holds_alternative<std::monostate>(rows.at(current).at(column));
}

// ---- TDbProblem --------------------------------------------------------------------------

QString TDbProblem::Describe() const {
    switch (Fault) {
    case TDbFault::None:
        return QStringLiteral("is usable");
    case TDbFault::Missing:
        return QStringLiteral("does not exist");
    case TDbFault::CannotOpen:
        return QStringLiteral("cannot be opened: %1").arg(Detail);
    case TDbFault::Empty:
        return QStringLiteral("is empty (0 bytes)");
    case TDbFault::Damaged:
        return QStringLiteral("is damaged or not a database: %1").arg(Detail);
    case TDbFault::MissingTable:
        return QStringLiteral("has no table %1").arg(Detail);
    case TDbFault::MissingColumn:
        return QStringLiteral("has no column %1").arg(Detail);
    case TDbFault::NoPassword:
        return QStringLiteral("holds no login password");
    case TDbFault::Locked:
        return QStringLiteral("stayed locked by another program past the waiting time: %1")
            .arg(Detail);
    case TDbFault::Failed:
        break;
    }
    return QStringLiteral("could not be used: %1").arg(Detail);
}

// ---- TDb ---------------------------------------------------------------------------------

void TDb::TCloser::operator()(sqlite3 *connection) const {
    sqlite3_close_v2(connection);
}

TDb::~TDb() {
    Close();
}

bool TDb::Open(const QString &path, TDbOpenMode mode) {
    const std::lock_guard guard(lock);
    connection.reset();
    databasePath = path;
    openProblem = {};
    const QFileInfo file(path);
    // The library file is delivered with the program; never create an empty one.
    if (path.isEmpty() || !file.exists()) {
        openProblem = {TDbFault::Missing, QString()};
    } else if (!file.isFile()) {
        openProblem = {TDbFault::CannotOpen, QStringLiteral("not a regular file")};
    } else if (file.size() == 0) {
        // SQLite would take it for a new, empty database and fill it at the first write.
        openProblem = {TDbFault::Empty, QString()};
    } else {
        // No SQLITE_OPEN_CREATE: a file that vanished meanwhile is not made anew.
        const int flags =
            mode == TDbOpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
        sqlite3 *opened = nullptr;
        const int rc = sqlite3_open_v2(path.toUtf8().constData(), &opened, flags, nullptr);
        // SQLite hands out a handle even when opening fails; it must be closed as well.
        std::unique_ptr<sqlite3, TCloser> handle(opened);
        if (rc != SQLITE_OK) {
            openProblem = ProblemOf(opened, rc);
        } else {
            sqlite3_busy_timeout(opened, busyTimeoutMs);
            openProblem = CheckLibrary(opened);
            if (!openProblem)
                connection = std::move(handle);
        }
    }
    // Tables of later features, made when missing; without them the library serves as ever.
    if (connection && mode == TDbOpenMode::ReadWrite)
        Profiles::MakeProfileTables(*this);
    lastProblem = openProblem;
    if (openProblem)
        LogWarning(lcStore(), QStringLiteral("Database: %1 %2").arg(path, openProblem.Describe()));
    return !openProblem;
}

void TDb::Close() {
    const std::lock_guard guard(lock);
    connection.reset();
}

bool TDb::IsOpen() const {
    const std::lock_guard guard(lock);
    return connection != nullptr;
}

QString TDb::DatabasePath() const {
    const std::lock_guard guard(lock);
    return databasePath;
}

TDbProblem TDb::OpenProblem() const {
    const std::lock_guard guard(lock);
    return openProblem;
}

void TDb::SetBusyTimeout(int milliseconds) {
    const std::lock_guard guard(lock);
    busyTimeoutMs = milliseconds;
    if (connection)
        sqlite3_busy_timeout(connection.get(), milliseconds);
}

int TDb::BusyTimeout() const {
    const std::lock_guard guard(lock);
    return busyTimeoutMs;
}

TDbProblem TDb::LastProblem() {
    return lastProblem;
}

TDbTablePtr TDb::Query(const QString &statement, const QStringList &values) {
    if (IsBlankStatement(statement)) {
        lastProblem = {TDbFault::Failed, QStringLiteral("empty statement")};
        return nullptr;
    }
    const std::lock_guard guard(lock);
    if (!connection) {
        lastProblem = NotOpen(openProblem);
        return nullptr;
    }
    TStatement prepared;
    if (!prepared.Prepare(connection.get(), statement) || !prepared.Bind(values)) {
        QueryFailed(statement, ProblemOf(connection.get(), sqlite3_errcode(connection.get())));
        return nullptr;
    }
    sqlite3_stmt *stmt = prepared.get();

    auto table = std::make_unique<TDbTable>();
    const int columns = sqlite3_column_count(stmt);
    for (int i = 0; i < columns; ++i) {
        const QString name = QString::fromUtf8(sqlite3_column_name(stmt, i));
        table->columnNames.append(name);
        table->columnKinds.append(KindOfDeclaredType(sqlite3_column_decltype(stmt, i)));
    }
    // Filled from the back, so that the first of equal names counts.
    for (int i = columns - 1; i >= 0; --i)
        table->columnIndex.insert(table->columnNames.at(i).toCaseFolded(), i);

    QList<bool> undeclared;
    for (int i = 0; i < columns; ++i)
        undeclared.append(table->columnKinds.at(i) == TDbColumnKind::Null);

    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            QueryFailed(statement, ProblemOf(connection.get(), rc));
            return nullptr;
        }
        if (table->rows.isEmpty()) {
            for (int i = 0; i < columns; ++i) {
                if (undeclared.at(i))
                    table->columnKinds[i] = KindOfStorageClass(sqlite3_column_type(stmt, i));
            }
        }
        QList<TDbTable::TValue> row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i) {
            // A column without a declared type reads every value by its own storage class.
            const TDbColumnKind kind =
                undeclared.at(i) ? TDbColumnKind::Null : table->columnKinds.at(i);
            row.append(ReadValue(stmt, i, kind));
        }
        table->rows.append(std::move(row));
    }
    lastProblem = {};
    return table;
}

bool TDb::ReleaseQuery(TDbTablePtr &table) {
    table.reset();
    return true;
}

bool TDb::ExecSQL(const QString &statement, const QStringList &values) {
    if (IsBlankStatement(statement)) {
        lastProblem = {TDbFault::Failed, QStringLiteral("empty statement")};
        return false;
    }
    const std::lock_guard guard(lock);
    TDbProblem problem;
    if (!connection) {
        problem = NotOpen(openProblem);
    } else {
        sqlite3 *db = connection.get();
        // IMMEDIATE takes the write lock at once, waiting for it under the busy timeout. A
        // deferred transaction would take it only at the statement, and SQLite refuses that
        // upgrade without waiting when another connection is upgrading too.
        const bool own = !inTransaction;
        int rc = own ? sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) : SQLITE_OK;
        if (rc == SQLITE_OK) {
            TStatement prepared;
            if (!prepared.Prepare(db, statement) || !prepared.Bind(values)) {
                rc = sqlite3_errcode(db);
                if (rc == SQLITE_OK) // only blanks or a comment
                    problem = {TDbFault::Failed, QStringLiteral("no statement")};
            } else {
                const int stepped = sqlite3_step(prepared.get());
                if (stepped == SQLITE_ROW)
                    problem = {TDbFault::Failed, QStringLiteral("statement gives rows")};
                else if (stepped != SQLITE_DONE)
                    rc = stepped;
            }
        }
        if (rc == SQLITE_OK && !problem && own)
            rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK || problem) {
            if (!problem)
                problem = ProblemOf(db, rc);
            // The file was open: an I/O error here is a write that failed (EFBIG, EIO), not
            // a file that cannot be opened.
            if (problem.Fault == TDbFault::CannotOpen)
                problem.Fault = TDbFault::Failed;
            // A failed rollback leaves nothing more to do. Inside InTransaction the
            // transaction's end decides.
            if (own && !sqlite3_get_autocommit(db))
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    lastProblem = problem;
    if (!problem)
        return true;
    // The values are bound, never part of the text, so no password digest reaches the log.
    LogWarning(
        lcStore(),
        QStringLiteral("Database: statement failed (%1): %2").arg(problem.Describe(), statement));
    return false;
}

bool TDb::InTransaction(const std::function<bool()> &work) {
    const std::lock_guard guard(lock);
    if (!connection) {
        lastProblem = NotOpen(openProblem);
        return false;
    }
    if (inTransaction) // already inside one: it ends it
        return work();
    sqlite3 *db = connection.get();
    const int begun = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (begun != SQLITE_OK) {
        QueryFailed(QStringLiteral("BEGIN IMMEDIATE"), ProblemOf(db, begun));
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    inTransaction = true;
    bool done = false;
    try {
        done = work();
    } catch (...) {
        inTransaction = false;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    inTransaction = false;
    if (done) {
        const int committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (committed == SQLITE_OK)
            return true;
        TDbProblem problem = ProblemOf(db, committed);
        if (problem.Fault == TDbFault::CannotOpen)
            problem.Fault = TDbFault::Failed;
        QueryFailed(QStringLiteral("COMMIT"), problem);
    }
    // A problem of work stays the one LastProblem tells.
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

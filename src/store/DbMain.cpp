#include "store/DbMain.h"
#include "common/Log.h"

#include "common/Global.h"

#include <QFileInfo>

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
    // The library file is delivered with the program; never create an empty one.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    const int flags = mode == TDbOpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    sqlite3 *opened = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &opened, flags, nullptr);
    // SQLite hands out a handle even when opening fails; it must be closed as well.
    std::unique_ptr<sqlite3, TCloser> handle(opened);
    if (rc != SQLITE_OK)
        return false;
    connection = std::move(handle);
    return true;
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

TDbTablePtr TDb::Query(const QString &statement, const QStringList &values) {
    if (IsBlankStatement(statement))
        return nullptr;
    const std::lock_guard guard(lock);
    if (!connection)
        return nullptr;
    TStatement prepared;
    if (!prepared.Prepare(connection.get(), statement) || !prepared.Bind(values))
        return nullptr;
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
        if (rc != SQLITE_ROW)
            return nullptr;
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
    return table;
}

bool TDb::ReleaseQuery(TDbTablePtr &table) {
    table.reset();
    return true;
}

bool TDb::ExecSQL(const QString &statement, const QStringList &values) {
    if (IsBlankStatement(statement))
        return false;
    const std::lock_guard guard(lock);
    QString failure;
    if (!connection) {
        failure = QStringLiteral("database not open");
    } else {
        sqlite3 *db = connection.get();
        bool ok = sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (ok) {
            TStatement prepared;
            ok = prepared.Prepare(db, statement) && prepared.Bind(values) &&
                 sqlite3_step(prepared.get()) == SQLITE_DONE;
        }
        if (ok)
            ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok) {
            failure = QString::fromUtf8(sqlite3_errmsg(db));
            // A failed rollback leaves nothing more to do.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    if (failure.isEmpty())
        return true;
    // The values are bound, never part of the text, so no password digest reaches the log.
    OutputDebugString(
        lcStore(), QStringLiteral("Database: statement failed (%1): %2").arg(failure, statement));
    return false;
}

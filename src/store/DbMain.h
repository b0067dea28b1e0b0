#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <variant>

struct sqlite3;

// Kind of a result column, fixed by its declared type when the first row arrives.
enum class TDbColumnKind { Integer, Float, Blob, Text, Null };

// All rows of one query, read completely before Query returns. Columns are found by name
// without regard to case (the first of equal names wins); the current row starts at the
// first row and only moves forward.
class TDbTable {
public:
    // Absent (NULL), whole number, floating-point number, bytes, text.
    using TValue = std::variant<std::monostate, qint64, double, QByteArray, QString>;

    int RowCount() const { return int(rows.size()); }
    int ColumnCount() const { return int(columnNames.size()); }
    QString ColumnName(int column) const;
    TDbColumnKind ColumnKind(int column) const;
    // -1 when no column bears the name.
    int FieldIndex(const QString &name) const;

    bool Eof() const { return current >= rows.size(); }
    void Next();

    // The value of the current row as text: decimal digits for a whole number, up to 15
    // significant digits for a floating-point number, the bytes for a blob, the empty text
    // for NULL, for an unknown column and past the last row.
    QString FieldAsString(const QString &name) const;
    QString FieldAsString(int column) const;
    bool FieldIsNull(const QString &name) const;

private:
    friend class TDb;
    QStringList columnNames;
    QList<TDbColumnKind> columnKinds;
    QHash<QString, int> columnIndex; // case-folded name -> first column of that name
    QList<QList<TValue>> rows;
    qsizetype current = 0;
};

using TDbTablePtr = std::unique_ptr<TDbTable>;

// How Open opens the file. The program always asks for ReadWrite; ReadOnly serves tools and
// tests that must not change the file (a read-only file opened ReadWrite also ends up
// read-only, except for root, whom file modes do not stop).
enum class TDbOpenMode { ReadWrite, ReadOnly };

// Why the library database cannot serve.
enum class TDbFault {
    None,
    Missing,       // no file at the path
    CannotOpen,    // a folder, no permission, an I/O error
    Empty,         // zero bytes: the delivered file was lost
    Damaged,       // not a database, truncated, fails the integrity check
    MissingTable,  // Detail: the table
    MissingColumn, // Detail: table.column
    NoPassword,    // no password row, or an empty one: nobody can log in
    Locked,        // another connection held its lock past the busy timeout
    Failed,        // any other failure of a statement
};

struct TDbProblem {
    TDbFault Fault = TDbFault::None;
    QString Detail; // SQLite's words, or the table or column that is missing

    explicit operator bool() const { return Fault != TDbFault::None; }
    // English, to follow the file's name: "is empty (0 bytes)", "has no table tav_app".
    QString Describe() const;
};

// The library database: one SQLite connection, one lock around every statement. Other
// processes (a second slatehub-cli) may use the file at the same time: a statement waits up
// to the busy timeout for their locks.
class TDb {
public:
    static constexpr int DefaultBusyTimeoutMs = 10000;

    TDb() = default;
    ~TDb();
    TDb(const TDb &) = delete;
    TDb &operator=(const TDb &) = delete;

    // Opens the library and checks it before anything can be written: SQLite's quick
    // integrity check, the four tables with their columns and the password row. False, with
    // OpenProblem saying why, when no file exists at the path (nothing is created), it cannot
    // be opened or it fails a check; the connection is then absent.
    bool Open(const QString &path, TDbOpenMode mode = TDbOpenMode::ReadWrite);
    void Close();
    bool IsOpen() const;
    QString DatabasePath() const;
    // Why the last Open failed; none after a successful one.
    TDbProblem OpenProblem() const;
    // For this connection and the following ones.
    void SetBusyTimeout(int milliseconds);
    int BusyTimeout() const;

    // What went wrong in the calling thread's last Open, Query or ExecSQL (on any TDb); none
    // when it succeeded. Tells a library that could not be read from one that holds nothing.
    static TDbProblem LastProblem();

    // Every row of the statement, with values bound as texts to its positional parameters
    // in order. nullptr for an empty statement, without a connection, or on any failure;
    // a table with zero rows when nothing matched.
    TDbTablePtr Query(const QString &statement, const QStringList &values = {});
    // Gives a table back; always true.
    bool ReleaseQuery(TDbTablePtr &table);

    // Runs one changing statement in its own transaction. True when it ran to its end
    // (also when it changed no row); on any failure the transaction is rolled back, the
    // statement text goes to the diagnostic output and the result is false.
    bool ExecSQL(const QString &statement, const QStringList &values = {});

    // Runs work in one write transaction: BEGIN IMMEDIATE (waiting under the busy timeout),
    // then work, whose ExecSQL and Query calls join it, then COMMIT when work gives true and
    // ROLLBACK otherwise. Statements of other threads wait until it ends. False when it could
    // not begin, work gave false or the commit failed; LastProblem then tells why.
    bool InTransaction(const std::function<bool()> &work);

private:
    struct TCloser {
        void operator()(sqlite3 *connection) const;
    };
    mutable std::recursive_mutex lock; // held through a whole InTransaction
    bool inTransaction = false;
    QString databasePath;
    TDbProblem openProblem;
    int busyTimeoutMs = DefaultBusyTimeoutMs;
    std::unique_ptr<sqlite3, TCloser> connection;
};

// The process-wide database object.
extern TDb Db;

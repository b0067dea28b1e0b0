/*
 * Checks TDb on real copies of the delivered library: how values read back as text, how failed
 * changes are undone, and how unusable or locked files are refused. The fixture gives each of its
 * tests a new copy in a temporary folder and an open connection, so changes do not carry over.
 * Tests write through ExecSQL or InTransaction and read back through Query, often by way of
 * Column. Those about failures also compare the reported cause, the log or the bytes of the file.
 */
#include "StoreTestSupport.h"
#include "TestDbDamage.h"

#include "common/Global.h"
#include "store/DbMain.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Collects what the store writes to the diagnostic output.
class TLogCapture {
public:
    // The lines are static and outlive the object, so those of an earlier capture are cleared
    // first. Two captures at once would share them.
    TLogCapture() {
        const std::lock_guard guard(mutex);
        lines.clear();
        previous = qInstallMessageHandler(&TLogCapture::Handle);
    }
    // Until here messages go to Handle alone; they are not passed on to the previous handler.
    ~TLogCapture() { qInstallMessageHandler(previous); }
    static QString Text() {
        const std::lock_guard guard(mutex);
        return lines.join(u'\n');
    }

private:
    // Static because Qt takes a plain function pointer, which is why the lines are static too. Qt
    // may call it from any thread, hence the mutex.
    static void Handle(QtMsgType, const QMessageLogContext &, const QString &message) {
        const std::lock_guard guard(mutex);
        lines.append(message);
    }
    static inline std::mutex mutex;
    static inline QStringList lines;
    QtMessageHandler previous = nullptr;
};

// Opens a new copy of the delivered library for each test.
class DbMain : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so tests may take db as open.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = CopyDeliveredDb(dir.path());
        ASSERT_FALSE(path.isEmpty());
        ASSERT_TRUE(db.Open(path));
    }

    // Every value of the first column, as text.
    QStringList Column(const QString &statement, const QStringList &values = {}) {
        TDbTablePtr table = db.Query(statement, values);
        // A marker no query here returns, so that a failed query cannot pass for one without rows,
        // which gives an empty list.
        if (!table)
            return {QStringLiteral("<none>")};
        QStringList texts;
        // A new table stands on its first row, or at Eof when it has none, so no Next is needed
        // before the first read.
        for (; !table->Eof(); table->Next())
            texts.append(table->FieldAsString(0));
        db.ReleaseQuery(table);
        return texts;
    }

    // Members are destroyed in reverse order: db goes before the folder that holds its file is
    // removed.
    QTemporaryDir dir;
    QString path;
    TDb db;
};

} // namespace

TEST_F(DbMain, DeliveredFileHoldsTheTwoConfigurationRows) {
    TDbTablePtr table = db.Query(QStringLiteral("SELECT * FROM tav_config ORDER BY cfg_type"));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->RowCount(), 2);
    EXPECT_EQ(table->FieldAsString(QStringLiteral("cfg_type")), QStringLiteral("1"));
    // Only the length of the value is checked, not its content.
    EXPECT_EQ(table->FieldAsString(QStringLiteral("cfg_value")).size(), 32);
    table->Next();
    EXPECT_EQ(table->FieldAsString(QStringLiteral("cfg_value")), QStringLiteral("10"));
    // A table name cannot be bound as a parameter, so it is put into the statement text.
    for (const char *name : {"tav_app_group", "tav_app", "tav_file"})
        EXPECT_EQ(Column(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(name))),
                  QStringList{QStringLiteral("0")})
            << name;
}

TEST_F(DbMain, QueryWithoutMatchGivesEmptyTableNotNone) {
    TDbTablePtr table =
        db.Query(QStringLiteral("SELECT * FROM tav_app WHERE id = ?"), {QStringLiteral("12345")});
    // A table without rows is still a table: it knows its six columns, stands at Eof at once, and
    // a read gives an empty text instead of failing. Callers can thus tell "nothing found" from
    // "query failed".
    ASSERT_TRUE(table);
    EXPECT_EQ(table->RowCount(), 0);
    EXPECT_TRUE(table->Eof());
    EXPECT_EQ(table->ColumnCount(), 6);
    EXPECT_EQ(table->FieldAsString(QStringLiteral("id")), QString());
    // ReleaseQuery also empties the caller's pointer, as the next check shows, so a released table
    // cannot be used by mistake.
    EXPECT_TRUE(db.ReleaseQuery(table));
    EXPECT_FALSE(table);
}

TEST_F(DbMain, NullReadsEmptyAndColumnsAreFoundWithoutCase) {
    // No group 77 exists, so the outer join below fills the group's columns with NULL. The app is
    // the first row of an empty table and gets id 1.
    ASSERT_TRUE(db.ExecSQL(QStringLiteral("INSERT INTO tav_app (group_id, apk_name) VALUES (?, ?)"),
                           {QStringLiteral("77"), QStringLiteral("a.apk")}));
    // Two columns called id: the app's (first) and the missing group's (NULL).
    TDbTablePtr table =
        db.Query(QStringLiteral("SELECT a.id AS ID, g.group_name, g.id, a.group_id FROM tav_app a "
                                "LEFT OUTER JOIN tav_app_group g ON g.id = a.group_id"));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->RowCount(), 1);
    // Of the two columns that match "id" without regard to case, the first one wins. Taking the
    // second would give the NULL of the missing group.
    EXPECT_EQ(table->FieldAsString(QStringLiteral("id")), QStringLiteral("1"));
    EXPECT_EQ(table->FieldAsString(QStringLiteral("Id")), QStringLiteral("1"));
    EXPECT_EQ(table->FieldIndex(QStringLiteral("id")), 0);
    // NULL, an unknown column and a position past the last row all read as empty text; only
    // FieldIsNull tells a NULL from a stored empty text.
    EXPECT_EQ(table->FieldAsString(QStringLiteral("GROUP_NAME")), QString());
    EXPECT_TRUE(table->FieldIsNull(QStringLiteral("group_name")));
    EXPECT_EQ(table->FieldAsString(QStringLiteral("group_id")), QStringLiteral("77"));
    EXPECT_EQ(table->FieldAsString(QStringLiteral("no_such_column")), QString());
    // Past the only row, reads give empty text and not the last row's values.
    table->Next();
    EXPECT_TRUE(table->Eof());
    EXPECT_EQ(table->FieldAsString(QStringLiteral("id")), QString());
}

TEST_F(DbMain, DeclaredTypeDecidesHowAValueReads) {
    // The same stored text read through columns of different declared types: only the exact
    // upper-case names count as numbers. SQLite itself writes the names it knows (INT,
    // INTEGER, REAL, TEXT, BLOB) in upper case, whatever the schema says.
    struct TCase {
        const char *declared;
        TDbColumnKind kind;
        const char *reads;
    };
    // "1.50K" is no number to SQLite, so it stays stored as text whatever the column's type, and
    // the differences come from TDb's reading alone. An Integer column takes the leading digits,
    // "1"; a Float column takes 1.50 and writes "1.5"; Text and Blob give the text unchanged. INT
    // and BIGINT read as text, although SQLite itself treats both as integers.
    const TCase cases[] = {
        {"INTEGER", TDbColumnKind::Integer, "1"}, {"integer", TDbColumnKind::Integer, "1"},
        {"BOOLEAN", TDbColumnKind::Integer, "1"}, {"boolean", TDbColumnKind::Text, "1.50K"},
        {"INT", TDbColumnKind::Text, "1.50K"},    {"BIGINT", TDbColumnKind::Text, "1.50K"},
        {"REAL", TDbColumnKind::Float, "1.5"},    {"FLOAT", TDbColumnKind::Float, "1.5"},
        {"DOUBLE", TDbColumnKind::Float, "1.5"},  {"Double", TDbColumnKind::Text, "1.50K"},
        {"NUMERIC", TDbColumnKind::Float, "1.5"}, {"BLOB", TDbColumnKind::Blob, "1.50K"},
        {"TEXT", TDbColumnKind::Text, "1.50K"},   {"VARCHAR(20)", TDbColumnKind::Text, "1.50K"},
    };
    // Gives "c0 INTEGER,c1 integer,c2 BOOLEAN" and so on: the number of a case is also the index
    // of its column, which the loop at the end relies on.
    QStringList columns;
    for (size_t i = 0; i < std::size(cases); ++i)
        columns.append(QStringLiteral("c%1 %2").arg(i).arg(QLatin1String(cases[i].declared)));
    ASSERT_TRUE(db.ExecSQL(QStringLiteral("CREATE TABLE kinds (%1)").arg(columns.join(u','))));
    // One placeholder and one value for each case, as ExecSQL refuses more values than parameters.
    QStringList placeholders(int(std::size(cases)), QStringLiteral("?"));
    QStringList values(int(std::size(cases)), QStringLiteral("1.50K"));
    ASSERT_TRUE(db.ExecSQL(
        QStringLiteral("INSERT INTO kinds VALUES (%1)").arg(placeholders.join(u',')), values));

    TDbTablePtr table = db.Query(QStringLiteral("SELECT * FROM kinds"));
    ASSERT_TRUE(table);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Names the declared type in a failure message, which would otherwise show only the loop's
        // line.
        SCOPED_TRACE(cases[i].declared);
        EXPECT_EQ(table->ColumnKind(int(i)), cases[i].kind);
        EXPECT_EQ(table->FieldAsString(int(i)), QLatin1String(cases[i].reads));
    }
}

TEST_F(DbMain, ExpressionColumnsTakeTheStorageClassOfTheirValue) {
    // Results of expressions have no declared type, so the kind must come from the value itself:
    // 1.0/3 is a Float, x'414243' a Blob.
    TDbTablePtr table = db.Query(
        QStringLiteral("SELECT 1.0/3 AS third, 2e20 AS big, x'414243' AS bytes, NULL AS none_, "
                       "-9223372036854775807 AS low, ? AS bound"),
        {QStringLiteral("007")});
    ASSERT_TRUE(table);
    EXPECT_EQ(table->ColumnKind(0), TDbColumnKind::Float);
    // Floats are written with 15 significant digits, and with an exponent when large: 2e20 gives
    // "2e+20".
    EXPECT_EQ(table->FieldAsString(QStringLiteral("third")), QStringLiteral("0.333333333333333"));
    EXPECT_EQ(table->FieldAsString(QStringLiteral("big")), QStringLiteral("2e+20"));
    EXPECT_EQ(table->ColumnKind(2), TDbColumnKind::Blob);
    // The bytes 41, 42 and 43 in hex are the letters ABC.
    EXPECT_EQ(table->FieldAsString(QStringLiteral("bytes")), QStringLiteral("ABC"));
    EXPECT_EQ(table->FieldAsString(QStringLiteral("none_")), QString());
    // One above the smallest 64-bit integer. A double cannot hold it exactly, so a detour through
    // floating point would change the digits.
    EXPECT_EQ(table->FieldAsString(QStringLiteral("low")), QStringLiteral("-9223372036854775807"));
    // Values are bound as text: leading zeros survive.
    EXPECT_EQ(table->FieldAsString(QStringLiteral("bound")), QStringLiteral("007"));
}

TEST_F(DbMain, QuotesAndChineseRoundTripAsUtf8) {
    // Texts that would break or alter a statement if pasted into it: a quote, a second statement,
    // and the marks SQLite uses for parameters. As bound values they are plain data.
    const QStringList names = {QStringLiteral("Tom's group"), QStringLiteral("游戏组"),
                               QStringLiteral("'; DROP TABLE tav_app; --"),
                               QStringLiteral("?1 :name")};
    for (const QString &name : names)
        ASSERT_TRUE(db.ExecSQL(QStringLiteral("INSERT INTO tav_app_group (group_name) VALUES (?)"),
                               {name}));
    // The table starts empty and ids rise with each insert, so ordering by id gives back the order
    // of the list, and id 2 below is names.at(1).
    EXPECT_EQ(Column(QStringLiteral("SELECT group_name FROM tav_app_group ORDER BY id")), names);
    // The file holds UTF-8.
    EXPECT_EQ(Column(QStringLiteral("SELECT hex(group_name) FROM tav_app_group WHERE id = 2")),
              QStringList{QString::fromLatin1(names.at(1).toUtf8().toHex().toUpper())});
    // The count can only be read while tav_app still exists, so the DROP TABLE text was stored and
    // not run.
    EXPECT_EQ(Column(QStringLiteral("SELECT count(*) FROM tav_app")),
              QStringList{QStringLiteral("0")});
}

// Changing no row is a success; only a statement that cannot run or finish is a failure. Callers
// cannot learn from the result whether a row matched.
TEST_F(DbMain, ExecSQLOfNoMatchingRowSucceeds) {
    EXPECT_TRUE(db.ExecSQL(QStringLiteral("UPDATE tav_app_group SET group_name = ? WHERE id = ?"),
                           {QStringLiteral("x"), QStringLiteral("999")}));
    EXPECT_TRUE(
        db.ExecSQL(QStringLiteral("DELETE FROM tav_app WHERE id = ?"), {QStringLiteral("999")}));
}

TEST_F(DbMain, FailingStatementRollsBackAndLeavesFileAsItWas) {
    ASSERT_TRUE(db.ExecSQL(QStringLiteral("INSERT INTO tav_app_group (group_name) VALUES ('a')")));
    db.Close();
    // Read while the connection is closed, and compared in the same state further down.
    const QByteArray before = FileBytes(path);
    ASSERT_TRUE(db.Open(path));

    TLogCapture log;
    // OR FAIL keeps the first row's insert when the second collides; only the rollback of
    // the whole transaction takes it back.
    const QString failing = QStringLiteral(
        "INSERT OR FAIL INTO tav_app_group (id, group_name) VALUES (100, ?), (1, ?)");
    // Row 100 goes in, then id 1 collides with group 'a'. The log must name the statement but not
    // its bound values, which may be private.
    EXPECT_FALSE(db.ExecSQL(failing, {QStringLiteral("secret-value"), QStringLiteral("y")}));
    EXPECT_TRUE(TLogCapture::Text().contains(failing)) << TLogCapture::Text().toStdString();
    EXPECT_FALSE(TLogCapture::Text().contains(QStringLiteral("secret-value")));
    // Only 'a' is left; a count of 2 would mean that row 100 survived.
    EXPECT_EQ(Column(QStringLiteral("SELECT count(*) FROM tav_app_group")),
              QStringList{QStringLiteral("1")});

    // Statements that cannot run, or that do not finish in one step.
    EXPECT_FALSE(db.ExecSQL(QStringLiteral("UPDATE no_such_table SET x = 1")));
    // The first step yields a row instead of finishing, which ExecSQL takes as a failure:
    // statements that return rows belong in Query.
    EXPECT_FALSE(db.ExecSQL(QStringLiteral("SELECT * FROM tav_config")));
    EXPECT_FALSE(db.ExecSQL(QStringLiteral("UPDATE tav_config SET cfg_value = ?"),
                            {QStringLiteral("a"), QStringLiteral("more values than parameters")}));
    // Text without any statement in it fails too, whether blank or only a comment; it does not
    // pass as a change that did nothing.
    EXPECT_FALSE(db.ExecSQL(QStringLiteral("  ")));
    EXPECT_FALSE(db.ExecSQL(QStringLiteral("-- only a comment")));
    db.Close();
    // Not only the rows but the bytes must match: the refused statements may leave no trace in the
    // file.
    EXPECT_EQ(FileBytes(path), before);

    // No transaction was left open: the next change goes through.
    ASSERT_TRUE(db.Open(path));
    EXPECT_TRUE(db.ExecSQL(QStringLiteral("INSERT INTO tav_app_group (group_name) VALUES ('b')")));
}

// The statements of one transaction stand or fall together: a work that gives false, or one
// of whose statements fails, leaves none of them; one that gives true keeps all.
TEST_F(DbMain, StatementsInOneTransactionStandOrFallTogether) {
    const auto insert = [this](const char *name) {
        return db.ExecSQL(QStringLiteral("INSERT INTO tav_app_group (group_name) VALUES (?)"),
                          {QString::fromUtf8(name)});
    };
    const auto count = [this] {
        return Column(QStringLiteral("SELECT count(*) FROM tav_app_group"));
    };
    // Both inserts succeed and the work then gives false, so its answer alone must undo them.
    EXPECT_FALSE(db.InTransaction([&] { return insert("a") && insert("b") && false; }));
    EXPECT_EQ(count(), QStringList{QStringLiteral("0")});
    // Here the second statement fails. ExecSQL inside the work takes part in the open transaction;
    // if it committed by itself, 'a' would remain and the count below would be 1.
    EXPECT_FALSE(db.InTransaction([&] {
        return insert("a") && db.ExecSQL(QStringLiteral("UPDATE no_such_table SET x = 1"));
    }));
    // The cause is read after InTransaction has returned, so the rollback must not replace it.
    EXPECT_EQ(TDb::LastProblem().Fault, TDbFault::Failed);
    EXPECT_EQ(count(), QStringList{QStringLiteral("0")});
    EXPECT_TRUE(db.InTransaction([&] { return insert("a") && insert("b"); }));
    EXPECT_EQ(count(), QStringList{QStringLiteral("2")});
    // No transaction is left open.
    EXPECT_TRUE(insert("c"));
    db.Close();
    // Without a connection the answer is false, even for a work that would give true.
    EXPECT_FALSE(db.InTransaction([] { return true; }));
}

// Blank text, unknown names, a syntax error and surplus values all give a null table, unlike a
// valid query that finds nothing.
TEST_F(DbMain, QueryFailuresGiveNone) {
    EXPECT_FALSE(db.Query(QString()));
    EXPECT_FALSE(db.Query(QStringLiteral(" \t")));
    EXPECT_FALSE(db.Query(QStringLiteral("SELECT * FROM no_such_table")));
    EXPECT_FALSE(db.Query(QStringLiteral("SELECT no_such_column FROM tav_app")));
    EXPECT_FALSE(db.Query(QStringLiteral("SELEKT 1")));
    EXPECT_FALSE(db.Query(QStringLiteral("SELECT ?"), {QStringLiteral("1"), QStringLiteral("2")}));
}

TEST_F(DbMain, ClosedOrMissingDatabaseRefusesEverything) {
    db.Close();
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(db.Query(QStringLiteral("SELECT 1")));
    EXPECT_FALSE(db.ExecSQL(QStringLiteral("UPDATE tav_config SET cfg_value = '1'")));

    const QString missing = dir.filePath(QStringLiteral("data/missing.db"));
    EXPECT_FALSE(db.Open(missing));
    // The path that was tried is kept after a failed Open, so that a message can name it.
    EXPECT_EQ(db.DatabasePath(), missing);
    EXPECT_FALSE(QFileInfo::exists(missing)); // never created
    EXPECT_FALSE(db.Query(QStringLiteral("SELECT 1")));
    EXPECT_FALSE(db.Open(dir.path())); // a folder is no database

    // A second Open replaces the connection.
    ASSERT_TRUE(db.Open(path));
    EXPECT_TRUE(db.Open(path));
    // Reads through the new connection to show that it serves, not just that Open gave true.
    EXPECT_EQ(Column(QStringLiteral("SELECT cfg_value FROM tav_config WHERE cfg_type = 2")),
              QStringList{QStringLiteral("10")});
}

// Every way the library cannot serve is refused at Open with its own cause, the file is left
// byte for byte as it was and nothing appears beside it, and statements afterwards fail with
// that cause instead of serving an empty library.
TEST(DbDamage, UnusableLibraryIsRefusedWithItsCauseAndLeftAsItWas) {
    // Lock marks the case whose file is held by a TDbLocker instead of being damaged.
    struct TCase {
        TDbDamage Damage;
        bool Lock = false;
    };
    QList<TCase> cases;
    for (const TDbDamage &damage : DbDamages())
        cases.append({damage});
    // Make has nothing to do here, since the lock may only be taken once the file's bytes have
    // been read, further down.
    cases.append({{"held in a write transaction by another connection", TDbFault::Locked,
                   QStringLiteral("locked"), [](const QString &) { return true; }},
                  true});

    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Damage.Name);
        // A new folder for each case, so that the list of names beside the file starts clean.
        QTemporaryDir dir;
        const QString path = CopyDeliveredDb(dir.path());
        ASSERT_FALSE(path.isEmpty());
        ASSERT_TRUE(c.Damage.Make(path));
        const QByteArray before = FileBytes(path);
        const QStringList beside = FolderNames(path);
        // Taken after reading the file: closing any descriptor of it would drop the locks this
        // process holds on it.
        std::unique_ptr<TDbLocker> locker;
        if (c.Lock) {
            locker = std::make_unique<TDbLocker>(path);
            ASSERT_TRUE(locker->Locked());
        }

        TDb db;
        // Bounds how long the locked case waits for a lock that is not released while it is tried.
        db.SetBusyTimeout(200);
        EXPECT_FALSE(db.Open(path));
        EXPECT_FALSE(db.IsOpen());
        const TDbProblem problem = db.OpenProblem();
        EXPECT_EQ(problem.Fault, c.Damage.Fault) << qPrintable(problem.Describe());
        // Cases with an empty Detail pass here with any text, as every string contains the empty
        // one.
        EXPECT_TRUE(problem.Detail.contains(c.Damage.Detail)) << qPrintable(problem.Detail);
        // The cause is told in two ways: OpenProblem belongs to this object, LastProblem is asked
        // of the class. The second must give the same cause again after each refused statement,
        // not a general "not open".
        EXPECT_EQ(TDb::LastProblem().Fault, c.Damage.Fault);

        EXPECT_FALSE(db.Query(QStringLiteral("SELECT * FROM tav_file")));
        EXPECT_EQ(TDb::LastProblem().Fault, c.Damage.Fault);
        EXPECT_FALSE(db.ExecSQL(QStringLiteral("INSERT INTO tav_file (filename, filesize) "
                                               "VALUES ('x', '1B')")));
        EXPECT_EQ(TDb::LastProblem().Fault, c.Damage.Fault);
        db.Close();

        // Released before FileBytes opens the file again, because closing that descriptor would
        // drop the locks under a live locker. The rollback also has to be done before the bytes
        // are compared.
        locker.reset();
        EXPECT_EQ(FileBytes(path), before);
        // Catches a database created in place of the missing one, or a journal left behind.
        EXPECT_EQ(FolderNames(path), beside);
    }
}

// Opened while usable, then locked by another program for longer than the waiting time: the
// statements fail as "locked", told apart from a library that holds nothing, and serve again
// once the lock is gone.
TEST_F(DbMain, LockHeldPastTheTimeoutIsToldAsLocked) {
    // SetUp's successful Open must leave no problem, even if an earlier test in the same process
    // ended with one.
    EXPECT_FALSE(TDb::LastProblem());
    db.SetBusyTimeout(200);
    {
        // The inner block sets how long the lock lasts: the locker's destructor rolls back and
        // lets go at its end.
        TDbLocker locker(path);
        ASSERT_TRUE(locker.Locked());
        // None, not an empty table: a caller that took the lock for "no rows" would see a library
        // without configuration.
        EXPECT_FALSE(db.Query(QStringLiteral("SELECT cfg_value FROM tav_config")));
        EXPECT_EQ(TDb::LastProblem().Fault, TDbFault::Locked);
        EXPECT_FALSE(db.ExecSQL(QStringLiteral("UPDATE tav_config SET cfg_value = '5' "
                                               "WHERE cfg_type = 2")));
        EXPECT_EQ(TDb::LastProblem().Fault, TDbFault::Locked);
    }
    // Still "10", so the refused update was not carried out late once the lock was gone.
    EXPECT_EQ(Column(QStringLiteral("SELECT cfg_value FROM tav_config WHERE cfg_type = 2")),
              QStringList{QStringLiteral("10")});
    // A statement that succeeds clears the earlier "locked", so LastProblem speaks of the latest
    // one only.
    EXPECT_FALSE(TDb::LastProblem());
    EXPECT_TRUE(db.ExecSQL(QStringLiteral("UPDATE tav_config SET cfg_value = '5' "
                                          "WHERE cfg_type = 2")));
    EXPECT_FALSE(TDb::LastProblem());
}

/*
 * Runs inserts and queries from several threads at once, first through one shared TDb, then
 * through a TDb for each thread on the same file. A worker names its rows after its own number and
 * counts them back after each insert, so a missing row shows at once and the other threads' rows
 * do not disturb the count. Workers report through an atomic counter, which the main thread reads
 * after joining them, before it checks the total in the table.
 */
#include "StoreTestSupport.h"

#include "store/DbMain.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Changes and queries from several threads at once: each transaction runs whole, none
// begins inside another, and every row arrives.
TEST(DbConcurrency, StatementsFromManyThreadsAreSerialised) {
    QTemporaryDir dir;
    const QString path = CopyDeliveredDb(dir.path());
    ASSERT_FALSE(path.isEmpty());
    TDb db;
    // The fatal checks come before any worker starts: leaving the test with unjoined threads would
    // end the whole process through std::terminate.
    ASSERT_TRUE(db.Open(path));

    constexpr int Threads = 4;
    constexpr int Rows = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        // t is copied because the loop changes it while the workers run. The rest is held by
        // reference and outlives them, as they are joined below.
        workers.emplace_back([&, t] {
            for (int i = 0; i < Rows; ++i) {
                if (!db.ExecSQL(QStringLiteral("INSERT INTO tav_file (filename, filesize) "
                                               "VALUES (?, ?)"),
                                {QStringLiteral("t%1-%2").arg(t).arg(i), QStringLiteral("1B")}))
                    ++failures;
                // The lone % stays after arg() and becomes the LIKE wildcard: thread 2 asks for
                // "t2-%". The hyphen ends the number, so "t1-%" would not match rows of a thread
                // 10.
                TDbTablePtr table = db.Query(QStringLiteral("SELECT * FROM tav_file WHERE "
                                                            "filename LIKE ?"),
                                             {QStringLiteral("t%1-%").arg(t)});
                if (!table || table->RowCount() != i + 1)
                    ++failures;
                db.ReleaseQuery(table);
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(failures.load(), 0);
    TDbTablePtr count = db.Query(QStringLiteral("SELECT count(*) AS n FROM tav_file"));
    ASSERT_TRUE(count);
    // 4 threads of 40 rows make 160; the delivered tav_file starts empty.
    EXPECT_EQ(count->FieldAsString(QStringLiteral("n")), QString::number(Threads * Rows));
}

// Connections of their own on one file, as separate slatehub-cli processes have: each change
// waits for the others' locks instead of failing with "database is locked", and none is lost.
TEST(DbConcurrency, SeparateConnectionsWaitForEachOther) {
    QTemporaryDir dir;
    const QString path = CopyDeliveredDb(dir.path());
    ASSERT_FALSE(path.isEmpty());

    constexpr int Connections = 8;
    constexpr int Rows = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < Connections; ++t) {
        workers.emplace_back([&, t] {
            // Opened inside the worker, so that the connections also compete while opening.
            TDb db;
            if (!db.Open(path)) {
                ++failures;
                // One failed open counts once and ends this worker only; the total at the end then
                // falls short by its 25 rows.
                return;
            }
            for (int i = 0; i < Rows; ++i) {
                if (!db.ExecSQL(QStringLiteral("INSERT INTO tav_file (filename, filesize) "
                                               "VALUES (?, ?)"),
                                {QStringLiteral("c%1-%2").arg(t).arg(i), QStringLiteral("1B")}))
                    ++failures;
                TDbTablePtr table = db.Query(QStringLiteral("SELECT count(*) AS n FROM tav_file "
                                                            "WHERE filename LIKE ?"),
                                             {QStringLiteral("c%1-%").arg(t)});
                // count(*) gives one row even when nothing matches, so the value is compared, not
                // RowCount: "1" after the first insert, "25" after the last.
                if (!table || table->FieldAsString(QStringLiteral("n")) != QString::number(i + 1))
                    ++failures;
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(failures.load(), 0);
    // A new connection, opened after the workers are done, sees only what was committed to the
    // file: 8 times 25, so 200 rows.
    TDb db;
    ASSERT_TRUE(db.Open(path));
    TDbTablePtr count = db.Query(QStringLiteral("SELECT count(*) AS n FROM tav_file"));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->FieldAsString(QStringLiteral("n")), QString::number(Connections * Rows));
}

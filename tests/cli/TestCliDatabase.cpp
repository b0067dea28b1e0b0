// The built slatehub-cli on a library database that is damaged, incomplete or locked.

#include "CliProgramFolder.h"
#include "StoreTestSupport.h"
#include "TestDbDamage.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

// Each cause is told with the file's path, never as a wrong password, with exit 2, and the file
// is left as it was. A lock held past the waiting time counts among them: the reading of the
// password cannot finish.
TEST(CliDatabase, UnusableLibraryIsToldWithFileAndCause) {
    struct TCase {
        TDbDamage Damage;
        QString Words; // in the message after the path
        bool Lock = false;
    };
    QList<TCase> cases;
    for (const TDbDamage &damage : DbDamages()) {
        QString words;
        switch (damage.Fault) {
        case TDbFault::Missing:
            words = QStringLiteral("does not exist");
            break;
        case TDbFault::CannotOpen:
            words = QStringLiteral("cannot be opened");
            break;
        case TDbFault::Empty:
            words = QStringLiteral("is empty (0 bytes)");
            break;
        case TDbFault::Damaged:
            words = QStringLiteral("is damaged or not a database");
            break;
        case TDbFault::MissingTable:
            words = QStringLiteral("has no table tav_app");
            break;
        case TDbFault::MissingColumn:
            words = QStringLiteral("has no column tav_file.filesize");
            break;
        case TDbFault::NoPassword:
            words = QStringLiteral("holds no login password");
            break;
        default:
            break;
        }
        cases.append({damage, words});
    }
    cases.append({{"held in a write transaction by another program", TDbFault::Locked, QString(),
                   [](const QString &) { return true; }},
                  QStringLiteral("stayed locked by another program"),
                  true});

    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Damage.Name);
        TCliProgramFolder folder;
        ASSERT_TRUE(folder.SetUp());
        const QString path = folder.DatabasePath();
        // The program folder as the command line resolves it.
        const QString shown = QDir(folder.Path()).canonicalPath() + QStringLiteral("/data/data.db");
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

        QList<QStringList> commands = {{QStringLiteral("library"), QStringLiteral("files")}};
        // Each run waits out the lock; one shows it.
        if (!c.Lock)
            commands.append(
                {QStringLiteral("import-file"), folder.Path() + QStringLiteral("Config.ini")});
        for (const QStringList &args : commands) {
            SCOPED_TRACE(args.join(u' ').toStdString());
            const TCliRun run = folder.Run(args);
            EXPECT_EQ(run.Code, 2);
            EXPECT_TRUE(
                run.Err.contains(QStringLiteral("Library database %1 %2").arg(shown, c.Words)))
                << qPrintable(run.Err);
            EXPECT_TRUE(run.Err.contains(c.Damage.Detail)) << qPrintable(run.Err);
            EXPECT_FALSE(run.Err.contains(QStringLiteral("Wrong password"))) << qPrintable(run.Err);
            EXPECT_TRUE(run.Out.isEmpty()) << qPrintable(run.Out);
        }
        locker.reset();
        EXPECT_EQ(FileBytes(path), before);
        EXPECT_EQ(FolderNames(path), beside);
    }
}

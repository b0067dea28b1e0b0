// Many slatehub-cli processes on one library database at once.

#include "CliProgramFolder.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"

#include <QFile>

#include <gtest/gtest.h>

#include <vector>

// Forty at once, as scripts on one machine may start them: imports of distinct files and
// readers of the library all succeed, and every file is in the library afterwards.
TEST(CliDatabase, FortyAtOnceAllSucceed) {
    TCliProgramFolder folder;
    ASSERT_TRUE(folder.SetUp());
    QTemporaryDir sources;
    ASSERT_TRUE(sources.isValid());

    constexpr int Runs = 40;
    QStringList imported;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < Runs; ++i) {
        if (i % 4 == 3) {
            processes.push_back(folder.Start({QStringLiteral("library"), QStringLiteral("files")}));
            continue;
        }
        const QString name = QStringLiteral("note-%1.txt").arg(i);
        QFile file(sources.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(TestBytes(100 + i, i));
        file.close();
        imported.append(name);
        processes.push_back(folder.Start({QStringLiteral("import-file"), file.fileName()}));
    }
    for (int i = 0; i < Runs; ++i) {
        SCOPED_TRACE(i);
        const TCliRun run = TCliProgramFolder::Finish(*processes[size_t(i)]);
        EXPECT_EQ(run.Code, 0) << qPrintable(run.Err);
    }

    ASSERT_TRUE(Db.Open(folder.DatabasePath()));
    QStringList names;
    for (const TFileInfo &file : GetFiles())
        names.append(file.FileName);
    Db.Close();
    imported.sort();
    EXPECT_EQ(names, imported);
}

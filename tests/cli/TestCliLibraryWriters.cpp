// Several slatehub-cli processes writing one library at once: imports of one stored name and
// repairs beside imports.

#include "CliProgramFolder.h"
#include "StoreTestSupport.h"
#include "common/Global.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "store/Library.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>

#include <gtest/gtest.h>

#include <vector>

namespace {

QString S(const char *text) {
    return QString::fromUtf8(text);
}

// An APK of its own package (and an icon of its own height, 4 * (1 + number) as a bitmap of
// width 32) in a folder of its own, so that
// several may bear one file name.
struct TSourceApk {
    QString Path;
    QString Package;
    QByteArray Bytes;
};

TSourceApk MakeApk(const QString &root, int number, const QString &fileName) {
    TSourceApk apk;
    apk.Package = S("com.example.writer%1").arg(number);
    const QString folder = root + S("/%1/").arg(number);
    QDir().mkpath(folder);
    QImage icon(48, 6 * (1 + number), QImage::Format_RGB32);
    icon.fill(Qt::red);
    const QString png = folder + S("icon.png");
    EXPECT_TRUE(icon.save(png, "PNG"));
    TTestApk description;
    description.Package = apk.Package;
    description.Label = S("Writer %1").arg(number);
    description.VersionName = S("1.0");
    description.VersionCode = S("1");
    description.IconFiles = {{S("mdpi"), png}};
    apk.Path = BuildTestApk(folder, fileName, description);
    EXPECT_FALSE(apk.Path.isEmpty());
    apk.Bytes = FileBytes(apk.Path);
    return apk;
}

bool SaysImported(const TCliRun &run) {
    return run.Code == 0 && run.Out.startsWith(S("imported "));
}

} // namespace

// Imports of colliding names (game.apk and game.apk.apk are both [game].apk) and of one name
// at once: each that says imported has its row, no name has two rows, of the colliding names
// only one is in the library, and every row's stored file is the APK of its own package with
// its own icon.
TEST(CliLibraryWriters, ImportsOfOneStoredNameTakeTurns) {
    TCliProgramFolder folder;
    ASSERT_TRUE(folder.SetUp());
    QTemporaryDir sources;
    ASSERT_TRUE(sources.isValid());

    constexpr int Runs = 8;
    std::vector<TSourceApk> apks;
    for (int i = 0; i < Runs; ++i)
        apks.push_back(MakeApk(sources.path(), i, i % 2 ? S("game.apk.apk") : S("game.apk")));
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const TSourceApk &apk : apks)
        processes.push_back(folder.Start({S("--yes"), S("import-apk"), apk.Path}));
    QMap<QString, QStringList> importedPackages; // APK name -> packages said imported
    for (int i = 0; i < Runs; ++i) {
        const TCliRun run = TCliProgramFolder::Finish(*processes[size_t(i)]);
        SCOPED_TRACE(qPrintable(run.Out + run.Err));
        EXPECT_TRUE(run.Code == 0 || run.Code == 1);
        if (SaysImported(run))
            importedPackages[QFileInfo(apks[size_t(i)].Path).fileName()].append(
                apks[size_t(i)].Package);
    }
    ASSERT_FALSE(importedPackages.isEmpty());

    ASSERT_TRUE(Db.Open(folder.DatabasePath()));
    const QList<TApkInfo> rows = GetApps(S("0"));
    Db.Close();
    ASSERT_EQ(rows.size(), 1) << "one stored name, one row";
    const TApkInfo &row = rows.first();
    EXPECT_TRUE(importedPackages.value(row.ApkName).contains(row.App.PackageName));
    EXPECT_EQ(importedPackages.size(), 1) << "a colliding name said imported as well";
    for (const TSourceApk &apk : apks) {
        if (apk.Package == row.App.PackageName) {
            EXPECT_EQ(FileBytes(folder.Path() + SyncAppDir + S("[game].apk")), apk.Bytes);
        }
    }
    const int number = row.App.PackageName.mid(S("com.example.writer").size()).toInt();
    QImage bitmap;
    ASSERT_TRUE(bitmap.load(AppIconPath(folder.IconFolder(), row.App.PackageName)));
    EXPECT_EQ(bitmap.height(), 4 * (1 + number)) << "another app's icon";
}

// Distinct APKs at once each get their own icon: no two share an extracted picture.
TEST(CliLibraryWriters, ConcurrentImportsEachGetTheirOwnIcon) {
    TCliProgramFolder folder;
    ASSERT_TRUE(folder.SetUp());
    QTemporaryDir sources;
    ASSERT_TRUE(sources.isValid());

    constexpr int Runs = 8;
    std::vector<TSourceApk> apks;
    for (int i = 0; i < Runs; ++i)
        apks.push_back(MakeApk(sources.path(), i, S("app%1.apk").arg(i)));
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const TSourceApk &apk : apks)
        processes.push_back(folder.Start({S("import-apk"), apk.Path}));
    for (int i = 0; i < Runs; ++i) {
        const TCliRun run = TCliProgramFolder::Finish(*processes[size_t(i)]);
        EXPECT_TRUE(SaysImported(run)) << qPrintable(run.Out + run.Err);
    }
    for (int i = 0; i < Runs; ++i) {
        SCOPED_TRACE(i);
        QImage bitmap;
        ASSERT_TRUE(bitmap.load(AppIconPath(folder.IconFolder(), apks[size_t(i)].Package)));
        EXPECT_EQ(bitmap.height(), 4 * (1 + i));
    }
    EXPECT_EQ(QDir(folder.IconFolder())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                  .filter(S(".png")),
              QStringList());
}

// Repairs racing imports remove nothing that was imported: every import that says so keeps its
// row and its file, and the library matches its files at the end.
TEST(CliLibraryWriters, RepairsBesideImportsRemoveNothingImported) {
    TCliProgramFolder folder;
    ASSERT_TRUE(folder.SetUp());
    QTemporaryDir sources;
    ASSERT_TRUE(sources.isValid());

    constexpr int Imports = 30;
    std::vector<std::unique_ptr<QProcess>> imports;
    std::vector<std::unique_ptr<QProcess>> repairs;
    for (int i = 0; i < Imports; ++i) {
        const QString path = sources.filePath(S("note-%1.txt").arg(i));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(TestBytes(200 + i, i));
        file.close();
        imports.push_back(folder.Start({S("import-file"), path}));
        if (i % 3 == 0)
            repairs.push_back(folder.Start({S("library"), S("check"), S("--repair"), S("--yes")}));
    }
    QStringList imported;
    for (int i = 0; i < Imports; ++i) {
        const TCliRun run = TCliProgramFolder::Finish(*imports[size_t(i)]);
        EXPECT_TRUE(SaysImported(run)) << qPrintable(run.Out + run.Err);
        if (SaysImported(run))
            imported.append(S("note-%1.txt").arg(i));
    }
    for (const auto &repair : repairs) {
        const TCliRun run = TCliProgramFolder::Finish(*repair);
        EXPECT_TRUE(run.Code == 0 || run.Code == 1) << qPrintable(run.Out + run.Err);
    }

    ASSERT_TRUE(Db.Open(folder.DatabasePath()));
    QStringList rows;
    for (const TFileInfo &file : GetFiles())
        rows.append(file.FileName);
    Db.Close();
    imported.sort();
    EXPECT_EQ(rows, imported);
    for (const QString &name : std::as_const(imported))
        EXPECT_TRUE(QFileInfo(folder.Path() + SyncFileDir + name).isFile()) << qPrintable(name);
    const TCliRun check = folder.Run({S("library"), S("check")});
    EXPECT_EQ(check.Code, 0) << qPrintable(check.Out + check.Err);
}

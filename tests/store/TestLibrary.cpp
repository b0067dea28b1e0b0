#include "../support/TestSupport.h"
#include "StoreTestSupport.h"

#include "common/Global.h"
#include "common/TavConst.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "store/Library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString S(const char *text) {
    return QString::fromUtf8(text);
}

bool WriteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A program folder with the delivered library and its folders; "replace?" answered Yes.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(program.isValid());
        ASSERT_TRUE(Db.Open(CopyDeliveredDb(program.path())));
        ASSERT_TRUE(QDir().mkpath(Library::AppFolder()));
        ASSERT_TRUE(QDir().mkpath(Library::FileFolder()));
        iconDir = program.path() + S("icons/");
        sourceDir = program.path() + S("source/");
        QDir().mkpath(iconDir);
        QDir().mkpath(sourceDir);
        formerBox =
            SetMessageBoxHandler([this](const QString &, const QString &text, unsigned short) {
                messages.append(text);
                return Id::Yes;
            });
    }
    void TearDown() override {
        Db.Close();
        SetMessageBoxHandler(formerBox);
    }

    QString Apk(const QString &fileName, const QString &package, const QString &version) {
        return BuildIconApk(sourceDir, fileName, package, package.section(QLatin1Char('.'), -1),
                            version);
    }

    TTempProgramDir program;
    QString iconDir;
    QString sourceDir;
    QStringList messages;
    TMessageBoxHandler formerBox;
};

} // namespace

// ---- Path rules ----------------------------------------------------------------------------

TEST_F(LibraryTest, PathsFollowTheProgramFolderAndTheSyncName) {
    EXPECT_EQ(Library::AppFolder(), program.path() + SyncAppDir);
    EXPECT_EQ(Library::FileFolder(), program.path() + SyncFileDir);
    EXPECT_EQ(Library::IconFolder(), UserDataDir + S("app_icon/"));
    EXPECT_EQ(Library::StoredApkName(S("game.apk")), S("[game].apk"));
    EXPECT_EQ(Library::LibraryApkPath(S("/p/"), S("game.apk")),
              S("/p/") + SyncAppDir + S("[game].apk"));
    EXPECT_EQ(Library::LibraryFilePath(S("/p/"), S("docs")), S("/p/") + SyncFileDir + S("docs"));
}

TEST_F(LibraryTest, OnlyPathsBelowTheFileFolderLieInIt) {
    const QString folder = Library::FileFolder();
    const struct {
        QString path;
        bool inside;
    } cases[] = {
        {folder + S("a.pdf"), true},
        {folder + S("docs/a b.pdf"), true},
        {folder + S("docs/../a.pdf"), true},
        {folder + S("./a.pdf"), true},
        {folder, false},
        {folder + S("."), false},
        {folder + S("../a.pdf"), false},
        {folder + S("docs/../../../etc/passwd"), false},
        {QDir::cleanPath(folder) + S("x/a.pdf"), false}, // a sibling sharing the prefix
        {Library::AppFolder() + S("[a].apk"), false},
        {S("/elsewhere/syncfile/file/a.pdf"), false},
        {S("a.pdf"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Library::InFileFolder(c.path), c.inside) << qPrintable(c.path);

    for (const char *name : {"a.pdf", "docs", "..a", "a b"})
        EXPECT_TRUE(Library::IsPlainEntryName(S(name))) << name;
    for (const char *name : {"", ".", "..", "../x", "docs/a", "/etc"})
        EXPECT_FALSE(Library::IsPlainEntryName(S(name))) << name;
}

// ---- Import --------------------------------------------------------------------------------

TEST_F(LibraryTest, ImportedApksAreStoredBracketedWithTheirRows) {
    const QString game = Apk(S("game.apk"), S("com.example.game"), S("1.0"));
    const QString notes = Apk(S("notes.apk"), S("com.example.notes"), S("2.1"));
    const QList<TImportResult> results = Library::ImportApks({game, notes}, iconDir);

    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].Path, game);
    EXPECT_EQ(results[0].StoredName, S("[game].apk"));
    EXPECT_EQ(results[1].StoredName, S("[notes].apk"));
    for (const TImportResult &result : results) {
        EXPECT_TRUE(result.Succeeded && result.Copied) << qPrintable(result.Reason);
        EXPECT_TRUE(result.Reason.isEmpty());
    }
    EXPECT_EQ(FileBytes(Library::LibraryApkPath(program.path(), S("game.apk"))), FileBytes(game));
    EXPECT_FALSE(QFileInfo::exists(Library::AppFolder() + S("game.apk")));
    const QList<TApkInfo> apps = GetApps(S("0"));
    ASSERT_EQ(apps.size(), 2);
    EXPECT_EQ(apps[0].ApkName, S("game.apk"));
    EXPECT_EQ(apps[0].App.PackageName, S("com.example.game"));
    EXPECT_TRUE(QFileInfo::exists(AppIconPath(iconDir, S("com.example.game"))));
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'|'));
}

// Re-importing under the same name replaces the stored copy and its row, so the install job
// sends what the library shows.
TEST_F(LibraryTest, ReimportingAChangedApkReplacesTheStoredFile) {
    ASSERT_TRUE(Library::ImportApks({Apk(S("game.apk"), S("com.example.game"), S("1.0"))}, iconDir)
                    .first()
                    .Succeeded);
    const QString second = Apk(S("game.apk"), S("com.example.game2"), S("2.0"));
    EXPECT_TRUE(Library::ImportApks({second}, iconDir).first().Succeeded);

    const QList<TApkInfo> apps = GetApps(S("0"));
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps[0].App.Version, S("2.0"));
    EXPECT_EQ(FileBytes(Library::LibraryApkPath(program.path(), S("game.apk"))), FileBytes(second));
    EXPECT_FALSE(QFileInfo::exists(Library::AppFolder() + S("game.apk")));
}

// A stored copy that cannot be replaced keeps its row; the new import adds none.
TEST_F(LibraryTest, ReimportThatCannotReplaceTheStoredFileKeepsTheFormerApp) {
    ASSERT_TRUE(Library::ImportApks({Apk(S("game.apk"), S("com.example.game"), S("1.0"))}, iconDir)
                    .first()
                    .Succeeded);
    // A folder in the stored file's place: no rename can replace it.
    const QString stored = Library::LibraryApkPath(program.path(), S("game.apk"));
    const QByteArray former = FileBytes(stored);
    ASSERT_TRUE(QFile::rename(stored, stored + S(".keep")));
    ASSERT_TRUE(QDir().mkpath(stored + S("/inside")));

    const TImportResult result =
        Library::ImportApks({Apk(S("game.apk"), S("com.example.game2"), S("2.0"))}, iconDir)
            .first();
    EXPECT_FALSE(result.Succeeded);
    EXPECT_TRUE(result.Copied);
    EXPECT_EQ(result.StoredName, S("[game].apk"));
    EXPECT_EQ(result.Reason, S("could not store it as [game].apk"));

    const QList<TApkInfo> apps = GetApps(S("0"));
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps[0].App.Version, S("1.0"));
    EXPECT_EQ(FileBytes(stored + S(".keep")), former);
}

TEST_F(LibraryTest, ImportsFilesWithTheirSizeAndFoldersAsTrees) {
    ASSERT_TRUE(WriteFile(sourceDir + S("report.pdf"), QByteArray(1536, 'x')));
    ASSERT_TRUE(WriteFile(sourceDir + S("docs/inner/a.txt"), "abc"));

    const QList<TImportResult> files = Library::ImportFiles({sourceDir + S("report.pdf")});
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].Succeeded && files[0].Copied);
    EXPECT_EQ(files[0].StoredName, S("report.pdf"));
    // The trailing "/" of a folder picker's answer is no part of the name.
    const TImportResult folder = Library::ImportFolder(sourceDir + S("docs/"));
    EXPECT_TRUE(folder.Succeeded && folder.Copied);
    EXPECT_EQ(folder.StoredName, S("docs"));

    const QList<TFileInfo> rows = GetFiles();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].FileName, S("docs"));
    EXPECT_EQ(rows[0].FileSize, S("0"));
    EXPECT_EQ(rows[1].FileName, S("report.pdf"));
    EXPECT_EQ(rows[1].FileSize, S("1.50K"));
    EXPECT_EQ(FileBytes(Library::FileFolder() + S("docs/inner/a.txt")), QByteArray("abc"));
    EXPECT_TRUE(QFileInfo::exists(Library::FileFolder() + S("report.pdf")));
}

// What was given that is not of the kind asked for: nothing copied, nothing added.
TEST_F(LibraryTest, PathsOfTheWrongKindAreRefusedWithTheirReason) {
    ASSERT_TRUE(WriteFile(sourceDir + S("a.txt"), "a"));
    ASSERT_TRUE(QDir().mkpath(sourceDir + S("docs")));
    const QString missing = sourceDir + S("missing.apk");
    const struct {
        const char *name;
        TImportResult result;
        QString reason;
    } cases[] = {
        {"missing APK", Library::ImportApks({missing}, iconDir).first(), S("not a file")},
        {"folder as APK", Library::ImportApks({sourceDir + S("docs")}, iconDir).first(),
         S("not a file")},
        {"missing file", Library::ImportFiles({missing}).first(), S("not a file")},
        {"folder as file", Library::ImportFiles({sourceDir + S("docs")}).first(),
         S("a folder: use import-folder")},
        {"file as folder", Library::ImportFolder(sourceDir + S("a.txt")), S("not a folder")},
        {"missing folder", Library::ImportFolder(sourceDir + S("none")), S("not a folder")},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(c.result.Succeeded) << c.name;
        EXPECT_FALSE(c.result.Copied) << c.name;
        EXPECT_EQ(c.result.Reason, c.reason) << c.name;
        EXPECT_TRUE(c.result.StoredName.isEmpty()) << c.name;
    }
    EXPECT_TRUE(GetApps(S("0")).isEmpty());
    EXPECT_TRUE(GetFiles().isEmpty());
    EXPECT_TRUE(QDir(Library::AppFolder()).isEmpty());
    EXPECT_TRUE(QDir(Library::FileFolder()).isEmpty());
}

// Paths given together are copied together: one that cannot be imported keeps the others out.
TEST_F(LibraryTest, OneBadPathOfSeveralCopiesNone) {
    const QString game = Apk(S("game.apk"), S("com.example.game"), S("1.0"));
    const QList<TImportResult> results =
        Library::ImportApks({game, sourceDir + S("missing.apk")}, iconDir);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].Reason, TTavLanguage::Current()->SYS_SETTING_PROMPT_IMPORT_APP_FAILED());
    EXPECT_EQ(results[1].Reason, S("not a file"));
    for (const TImportResult &result : results)
        EXPECT_FALSE(result.Succeeded || result.Copied);
    EXPECT_TRUE(GetApps(S("0")).isEmpty());
    EXPECT_TRUE(QDir(Library::AppFolder()).isEmpty());
}

TEST_F(LibraryTest, ACancelledCopyAndARefusedRowHaveTheirReasons) {
    ASSERT_TRUE(WriteFile(sourceDir + S("a.txt"), "a"));
    ASSERT_TRUE(QDir().mkpath(sourceDir + S("docs")));
    const QString apk = Apk(S("game.apk"), S("com.example.game"), S("1.0"));
    const auto lang = TTavLanguage::Current();
    const auto importAll = [&] {
        return QList<TImportResult>{Library::ImportApks({apk}, iconDir).first(),
                                    Library::ImportFiles({sourceDir + S("a.txt")}).first(),
                                    Library::ImportFolder(sourceDir + S("docs"))};
    };

    const TCopyProgressHandler formerProgress =
        SetCopyProgressHandler([](qint64, qint64) { return false; });
    const QList<TImportResult> cancelled = importAll();
    SetCopyProgressHandler(formerProgress);
    const QStringList copyFailures = {lang->SYS_SETTING_PROMPT_IMPORT_APP_FAILED(),
                                      lang->SYS_SETTING_PROMPT_IMPORT_FILE_FAILED(),
                                      lang->SYS_SETTING_PROMPT_IMPORT_PATH_FAILED()};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(cancelled[i].Succeeded || cancelled[i].Copied) << i;
        EXPECT_EQ(cancelled[i].Reason, copyFailures[i]) << i;
    }

    // A library that cannot be written: no row, and no copy left behind without one.
    Db.Close();
    const QList<TImportResult> refused = importAll();
    for (const TImportResult &result : refused) {
        EXPECT_FALSE(result.Succeeded) << qPrintable(result.Path);
        EXPECT_EQ(result.Reason, S("the library could not add it"));
    }
    EXPECT_EQ(QDir(Library::AppFolder())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_EQ(QDir(Library::FileFolder())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

// ---- Deletion ------------------------------------------------------------------------------

TEST_F(LibraryTest, RemovingAnAppTakesItsRowAndItsStoredCopy) {
    ASSERT_TRUE(AddGroup(S("Games")));
    for (const char *name : {"a", "b", "c"}) {
        const QString apk = S(name) + S(".apk");
        ASSERT_TRUE(Db.ExecSQL(S("INSERT INTO tav_app (group_id, apk_name, app_name, version, "
                                 "package) VALUES (?, ?, ?, '1', ?)"),
                               {S(*name == 'a' ? "0" : "1"), apk, S(name), S("com.") + S(name)}));
        ASSERT_TRUE(WriteFile(Library::LibraryApkPath(program.path(), apk), "apk"));
    }
    // Rows: a (1, no group), b (2) and c (3) in Games.
    EXPECT_TRUE(Library::RemoveApp(S("1"), S("a.apk")));
    EXPECT_FALSE(QFileInfo::exists(Library::AppFolder() + S("[a].apk")));
    // A refused delete keeps the copy; a copy already gone is no error.
    EXPECT_FALSE(Library::RemoveApp(S(" "), S("b.apk")));
    EXPECT_TRUE(QFileInfo::exists(Library::AppFolder() + S("[b].apk")));
    EXPECT_TRUE(Library::RemoveApp(S("1"), S("a.apk")));

    EXPECT_TRUE(Library::RemoveGroupApps(S("1")));
    EXPECT_TRUE(GetApps(S("0")).isEmpty());
    EXPECT_TRUE(QDir(Library::AppFolder()).isEmpty());
    EXPECT_EQ(GetGroups().size(), 1);
}

TEST_F(LibraryTest, RemovingAFileEntryTakesItsCopyButNeverLeavesTheFileFolder) {
    ASSERT_TRUE(WriteFile(Library::FileFolder() + S("a.pdf"), "a"));
    ASSERT_TRUE(WriteFile(Library::FileFolder() + S("docs/inner/b.txt"), "b"));
    const QString outside = program.path() + S("syncfile/keep.txt");
    ASSERT_TRUE(WriteFile(outside, "keep"));
    for (const char *name : {"a.pdf", "docs", "../keep.txt"})
        ASSERT_TRUE(AddFile(S(name), S("1B")));
    QMap<QString, QString> ids;
    for (const TFileInfo &file : GetFiles())
        ids[file.FileName] = file.Id;

    EXPECT_TRUE(Library::RemoveFile(ids[S("a.pdf")], S("a.pdf")));
    EXPECT_TRUE(Library::RemoveFile(ids[S("docs")], S("docs")));
    EXPECT_TRUE(Library::RemoveFile(ids[S("../keep.txt")], S("../keep.txt")));
    EXPECT_FALSE(Library::RemoveFile(S(""), S("x")));

    EXPECT_TRUE(GetFiles().isEmpty());
    EXPECT_TRUE(QDir(Library::FileFolder()).isEmpty());
    EXPECT_EQ(FileBytes(outside), QByteArray("keep"));
}

// ---- Thread count --------------------------------------------------------------------------

TEST_F(LibraryTest, JobThreadCountIsZeroForATextThatIsNoNumber) {
    const struct {
        const char *stored;
        int count;
    } cases[] = {{"25", 25}, {" 7 ", 7}, {"", 0}, {"many", 0}, {"3.5", 0}};
    for (const auto &c : cases) {
        ASSERT_TRUE(SetConfigValue(ConfigTypeThreadCount, S(c.stored)));
        EXPECT_EQ(Library::JobThreadCount(), c.count) << c.stored;
    }
    EXPECT_TRUE(Library::StoreThreadCount(40));
    EXPECT_EQ(GetConfigValue(ConfigTypeThreadCount), S("40"));
}

// ---- Start-up ------------------------------------------------------------------------------

namespace {

// Keeps the process-wide folders, names and catalogue of the test program as they were, and
// the user data folder inside a scratch folder.
class ProgramFolderStart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        qputenv("XDG_DATA_HOME", (scratch.path() + S("/xdg")).toUtf8());
    }
    void TearDown() override {
        qunsetenv("XDG_DATA_HOME");
        ProgramDir = formerProgramDir;
        UserDataDir = formerUserDataDir;
        TempDir = formerTempDir;
        SetSyncName(formerSyncName);
        TTavLanguage::SetCurrent(formerLanguage);
    }

    QTemporaryDir scratch;
    const QString formerProgramDir = ProgramDir;
    const QString formerUserDataDir = UserDataDir;
    const QString formerTempDir = TempDir;
    const QString formerSyncName = SyncName;
    const std::shared_ptr<TTavLanguage> formerLanguage = TTavLanguage::Current();
};

} // namespace

TEST_F(ProgramFolderStart, AMissingFolderChangesNothing) {
    ProgramDir = S("/before/");
    const QString missing = scratch.path() + S("/none");
    const Library::TStart start = Library::SetUpProgramFolder(missing);
    EXPECT_EQ(start.Error, S("The program folder %1 does not exist.").arg(missing));
    EXPECT_EQ(ProgramDir, S("/before/"));
    EXPECT_EQ(start.Language, nullptr);
    EXPECT_EQ(TTavLanguage::Current(), formerLanguage);
    EXPECT_FALSE(QFileInfo::exists(scratch.path() + S("/xdg")));
}

TEST_F(ProgramFolderStart, SetsTheFoldersAndTheLanguageFromConfigIni) {
    const QString folder = scratch.path() + S("/program");
    ASSERT_TRUE(WriteFile(folder + S("/Config.ini"), "[SYSTEM]\nLANGUAGE=EN\nPATH_NAME=class7\n"));

    const Library::TStart start = Library::SetUpProgramFolder(folder);
    EXPECT_TRUE(start.Error.isEmpty());
    EXPECT_EQ(ProgramDir, folder + u'/');
    EXPECT_EQ(UserDataDir, scratch.path() + S("/xdg/Padrack/"));
    EXPECT_EQ(SyncAppDir, S("class7/app/"));
    for (const QString &made : {Library::AppFolder(), Library::FileFolder(), Library::IconFolder()})
        EXPECT_TRUE(QFileInfo(made).isDir()) << qPrintable(made);
    EXPECT_EQ(start.LanguageCode, S("EN"));
    ASSERT_NE(start.Language, nullptr);
    EXPECT_EQ(TTavLanguage::Current(), start.Language);
    EXPECT_EQ(start.Language->LanguageFile(), ProgramDir + S("Language_EN.ini"));
}

TEST_F(ProgramFolderStart, OptionsLeaveFoldersAndLanguageAloneAndResolveLinks) {
    const QString folder = scratch.path() + S("/program");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString link = scratch.path() + S("/link");
    ASSERT_TRUE(QFile::link(folder, link));

    const Library::TStart start = Library::SetUpProgramFolder(
        link, {.ResolveLinks = true, .MakeFolders = false, .InstallLanguage = false});
    EXPECT_TRUE(start.Error.isEmpty());
    EXPECT_EQ(ProgramDir, QFileInfo(folder).canonicalFilePath() + u'/');
    EXPECT_EQ(SyncName, S("syncfile"));
    EXPECT_EQ(start.LanguageCode, S("CN"));
    EXPECT_EQ(start.Language, nullptr);
    EXPECT_EQ(TTavLanguage::Current(), formerLanguage);
    EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    EXPECT_FALSE(QFileInfo::exists(scratch.path() + S("/xdg")));

    EXPECT_TRUE(Library::SetUpProgramFolder(link, {.MakeFolders = false}).Error.isEmpty());
    EXPECT_EQ(ProgramDir, link + u'/');
}

/*
 * Exercises the store library from end to end: importing APKs, files and folders, checking and
 * repairing, deleting, and setting up a program folder. Tests on the library fixture write sources
 * into a scratch folder, call a Library function, and then compare its result with the database
 * rows and with what lies on disk. Rows and stored files have to agree after success, refusal and
 * failure alike, so many tests look at both sides and count leftovers, hidden ones included.
 * Answers to the replace question, the copy progress handler and the open database are shared
 * state that a test changes before the call it examines. The start-up tests use a fixture of their
 * own, because they change process-wide folders and the current language.
 */
#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "StoreTestSupport.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "store/Library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Decodes the literal as UTF-8, so names and expected texts holding characters such as U+FFFD
// arrive as single characters and not as separate bytes.
QString S(const char *text) {
    return QString::fromUtf8(text);
}

bool WriteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A program folder with the delivered library and its folders; "replace?" answered Yes.
class LibraryTest : public TLibraryTest {
protected:
    // Takes the label from the last dotted part of the package, so com.example.game is built with
    // the label game. Tests vary the package and version under one file name to tell an old import
    // from a new one.
    QString Apk(const QString &fileName, const QString &package, const QString &version) {
        return BuildIconApk(sourceDir, fileName, package, package.section(QLatin1Char('.'), -1),
                            version);
    }

    // Every entry of a library folder, hidden ones too.
    static QStringList Entries(const QString &folder) {
        // Hidden entries are listed because staging folders start with a dot, as in
        // .import-abc123, and would otherwise go unnoticed. Names come sorted, so a test can
        // compare the whole list. A folder that does not exist gives an empty list too, so an
        // empty result does not prove that the folder is there.
        return QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
};

// A file whose name is the given bytes, which need not be UTF-8.
bool WriteRawName(const QString &folder, const QByteArray &name) {
    // The name is joined as bytes and opened through POSIX, because a QString cannot carry a name
    // that is not valid UTF-8 through QFile unchanged.
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, "raw", 3) == 3;
    // The close stands first in the condition so that the descriptor is released even when the
    // write failed; the other order would skip it.
    return ::close(fd) == 0 && written;
}

} // namespace

// ---- Path rules ----------------------------------------------------------------------------

TEST_F(LibraryTest, PathsFollowTheProgramFolderAndTheSyncName) {
    // The program path is joined without adding a slash, so it must already end in one.
    EXPECT_EQ(Library::AppFolder(), program.path() + SyncAppDir);
    EXPECT_EQ(Library::FileFolder(), program.path() + SyncFileDir);
    EXPECT_EQ(Library::IconFolder(), UserDataDir + S("app_icon/"));
    // The brackets go round the name without its suffix: game.apk is stored as [game].apk. The
    // rows keep the plain name, so code that goes from a row to its file has to pass through this
    // rule.
    EXPECT_EQ(Library::StoredApkName(S("game.apk")), S("[game].apk"));
    EXPECT_EQ(Library::LibraryApkPath(S("/p/"), S("game.apk")),
              S("/p/") + SyncAppDir + S("[game].apk"));
    // Files and folders, unlike APKs, keep their own name in the library.
    EXPECT_EQ(Library::LibraryFilePath(S("/p/"), S("docs")), S("/p/") + SyncFileDir + S("docs"));
}

TEST_F(LibraryTest, OnlyPathsBelowTheFileFolderLieInIt) {
    // None of these paths is created, so the answer has to come from the text of the path. Dot
    // segments count as resolved: docs/../a.pdf ends up inside, while ../a.pdf climbs out. The
    // folder itself is not inside, which keeps a deletion guarded by this rule from removing the
    // whole folder.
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

    // Two leading dots alone do not disqualify a name: ..a is an ordinary entry, while .. itself
    // and names with a slash are refused, since they would lead somewhere else than directly into
    // the folder.
    for (const char *name : {"a.pdf", "docs", "..a", "a b"})
        EXPECT_TRUE(Library::IsPlainEntryName(S(name))) << name;
    for (const char *name : {"", ".", "..", "../x", "docs/a", "/etc"})
        EXPECT_FALSE(Library::IsPlainEntryName(S(name))) << name;
}

// ---- Import --------------------------------------------------------------------------------

TEST_F(LibraryTest, ImportedApksAreStoredBracketedWithTheirRows) {
    const QString game = Apk(S("game.apk"), S("com.example.game"), S("1.0"));
    const QString notes = Apk(S("notes.apk"), S("com.example.notes"), S("2.1"));
    // Both APKs go in with one call, and the results come back in the order of the paths given.
    const QList<TImportResult> results = Library::ImportApks({game, notes}, iconDir);

    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].Path, game);
    EXPECT_EQ(results[0].StoredName, S("[game].apk"));
    EXPECT_EQ(results[1].StoredName, S("[notes].apk"));
    for (const TImportResult &result : results) {
        EXPECT_TRUE(result.Succeeded && result.Copied) << qPrintable(result.Reason);
        EXPECT_TRUE(result.Reason.isEmpty());
    }
    // The stored copy must be byte for byte the source, since only the name changes on import.
    EXPECT_EQ(FileBytes(Library::LibraryApkPath(program.path(), S("game.apk"))), FileBytes(game));
    EXPECT_FALSE(QFileInfo::exists(Library::AppFolder() + S("game.apk")));
    // Group "0" asks for the apps of all groups: AReimportedApkKeepsItsGroup finds an app through
    // it after moving that app into Games.
    const QList<TApkInfo> apps = GetApps(S("0"));
    ASSERT_EQ(apps.size(), 2);
    // The row holds the plain name game.apk while the file is called [game].apk.
    EXPECT_EQ(apps[0].ApkName, S("game.apk"));
    EXPECT_EQ(apps[0].App.PackageName, S("com.example.game"));
    EXPECT_TRUE(QFileInfo::exists(AppIconPath(iconDir, S("com.example.game"))));
    // A first import has nothing to replace, so no question or notice may have been shown.
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'|'));
}

// The language a first start writes into Config.ini, from the locale as gettext reads it.
TEST(LibraryStart, TheLanguageOfTheLocaleIsChineseForZhAndEnglishOtherwise) {
    struct Case {
        const char *language, *lcAll, *lcMessages, *lang, *code;
    };
    // The columns run LANGUAGE, LC_ALL, LC_MESSAGES, LANG, then the expected code. The last row
    // shows that only the first entry of the LANGUAGE list decides: fr:zh_CN gives EN although
    // Chinese comes second and LANG is Chinese as well. The zh_TW row shows that the region plays
    // no part.
    const Case cases[] = {
        {"", "", "", "zh_CN.UTF-8", "CN"},
        {"", "", "", "zh_TW.UTF-8", "CN"},
        {"", "", "", "en_US.UTF-8", "EN"},
        {"", "", "", "", "EN"},
        {"", "de_DE.UTF-8", "", "zh_CN.UTF-8", "EN"}, // LC_ALL wins
        {"", "", "zh_CN.UTF-8", "en_US.UTF-8", "CN"}, // then LC_MESSAGES
        {"zh_CN:en", "", "", "en_US.UTF-8", "CN"},    // GNU's list goes first
        {"zh_CN:en", "C.UTF-8", "", "", "EN"},        // but not over the C locale
        {"fr:zh_CN", "", "", "zh_CN.UTF-8", "EN"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Library::LanguageOfLocale(S(c.language), S(c.lcAll), S(c.lcMessages), S(c.lang)),
                  S(c.code))
            << c.language << "|" << c.lcAll << "|" << c.lcMessages << "|" << c.lang;
}

// The icon folder is a cache: an emptied or moved one is filled again from the stored APKs
// as the icons are asked for.
TEST_F(LibraryTest, AMissingAppIconIsMadeAgainFromTheStoredApk) {
    ASSERT_TRUE(Library::ImportApks({Apk(S("game.apk"), S("com.example.game"), S("1.0"))}, iconDir)
                    .first()
                    .Succeeded);
    // The icon made at import is kept in memory as the reference, because its file is deleted next
    // and the icon made again has to match it.
    const QImage imported(AppIconPath(iconDir, S("com.example.game")), "BMP");
    ASSERT_FALSE(imported.isNull());
    ASSERT_TRUE(QFile::remove(AppIconPath(iconDir, S("com.example.game"))));
    const QString moved = program.path() + S("moved/app_icon/");

    // The two folders cover different situations: iconDir still exists but lacks the bitmap, while
    // the moved folder has never been created, so loading has to make the folder as well.
    for (const QString &folder : {iconDir, moved}) {
        QImage bitmap;
        EXPECT_TRUE(LoadAppIcon(folder, S("com.example.game"), &bitmap)) << qPrintable(folder);
        EXPECT_EQ(bitmap, imported);
        EXPECT_TRUE(QFileInfo::exists(AppIconPath(folder, S("com.example.game"))));
    }
    // Nothing to make it from: a package the library lacks, or one whose stored APK is gone.
    QImage bitmap;
    EXPECT_FALSE(LoadAppIcon(moved, S("com.example.unknown"), &bitmap));
    // With the stored APK gone the row is still there, so this differs from the unknown package
    // above: the app is known but its source is missing.
    ASSERT_TRUE(QFile::remove(Library::LibraryApkPath(program.path(), S("game.apk"))));
    // A fresh folder is needed here. The moved folder already received this icon in the loop and
    // could answer from its own bitmap without touching the APK.
    const QString emptied = program.path() + S("emptied/");
    EXPECT_FALSE(LoadAppIcon(emptied, S("com.example.game"), &bitmap));
    // A failed load must not leave a file behind, since a later call could take it for a finished
    // icon.
    EXPECT_FALSE(QFileInfo::exists(AppIconPath(emptied, S("com.example.game"))));
}

// Re-importing under the same name replaces the stored copy and its row, so the install job
// sends what the library shows.
TEST_F(LibraryTest, ReimportingAChangedApkReplacesTheStoredFile) {
    ASSERT_TRUE(Library::ImportApks({Apk(S("game.apk"), S("com.example.game"), S("1.0"))}, iconDir)
                    .first()
                    .Succeeded);
    // The package changes along with the version, which shows that a re-import is matched by file
    // name: com.example.game2 replaces com.example.game because both arrive as game.apk.
    const QString second = Apk(S("game.apk"), S("com.example.game2"), S("2.0"));
    EXPECT_TRUE(Library::ImportApks({second}, iconDir).first().Succeeded);

    const QList<TApkInfo> apps = GetApps(S("0"));
    // One row, not two: the old row would otherwise point at a file that now holds the other app.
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
    // The bytes are read before the file is moved aside, as a folder takes over its path in the
    // next steps.
    const QByteArray former = FileBytes(stored);
    // The stored file is renamed rather than deleted, so the end of the test can show that the
    // import did not touch it. The folder put in its place is not empty, and a file cannot be
    // renamed over a folder.
    ASSERT_TRUE(QFile::rename(stored, stored + S(".keep")));
    ASSERT_TRUE(QDir().mkpath(stored + S("/inside")));

    const TImportResult result =
        Library::ImportApks({Apk(S("game.apk"), S("com.example.game2"), S("2.0"))}, iconDir)
            .first();
    EXPECT_FALSE(result.Succeeded);
    // Copied is true although the import failed: the copy itself worked and only the last step,
    // giving it the stored name, did not. Callers must therefore not read Copied as success.
    EXPECT_TRUE(result.Copied);
    EXPECT_EQ(result.StoredName, S("[game].apk"));
    EXPECT_EQ(result.Reason, S("could not store it as [game].apk"));

    const QList<TApkInfo> apps = GetApps(S("0"));
    ASSERT_EQ(apps.size(), 1);
    // Version 1.0 shows that the row was not left describing the 2.0 APK whose file never reached
    // its place.
    EXPECT_EQ(apps[0].App.Version, S("1.0"));
    EXPECT_EQ(FileBytes(stored + S(".keep")), former);
}

TEST_F(LibraryTest, ImportsFilesWithTheirSizeAndFoldersAsTrees) {
    // 1536 bytes are 1.5 times 1024, which the row is expected to show as 1.50K.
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

    // The rows do not come back in the order of import: docs was added second but is listed first.
    // The checks by index below rely on this.
    const QList<TFileInfo> rows = GetFiles();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].FileName, S("docs"));
    // A folder is recorded with size 0, whatever its files add up to.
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
    // The imports run while this table is being built, before the loop starts. The checks after
    // the loop therefore see what all of them together left behind.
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
        // It would copy its own staging folder into itself.
        {"the file folder", Library::ImportFolder(Library::FileFolder()),
         TTavLanguage::Current()->SYS_SETTING_PROMPT_IMPORT_PATH_FAILED()},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(c.result.Succeeded) << c.name;
        EXPECT_FALSE(c.result.Copied) << c.name;
        EXPECT_EQ(c.result.Reason, c.reason) << c.name;
        // A path refused before copying gets no stored name, unlike a copy that fails at its last
        // step, which reports the name it was meant to have.
        EXPECT_TRUE(c.result.StoredName.isEmpty()) << c.name;
    }
    EXPECT_TRUE(GetApps(S("0")).isEmpty());
    EXPECT_TRUE(GetFiles().isEmpty());
    // Looks at the folders as well as the rows, because a refused path that was copied before
    // being judged would leave a file without a row.
    EXPECT_TRUE(QDir(Library::AppFolder()).isEmpty());
    EXPECT_TRUE(QDir(Library::FileFolder()).isEmpty());
}

// Paths given together are copied together: one that cannot be imported keeps the others out.
TEST_F(LibraryTest, OneBadPathOfSeveralCopiesNone) {
    const QString game = Apk(S("game.apk"), S("com.example.game"), S("1.0"));
    const QList<TImportResult> results =
        Library::ImportApks({game, sourceDir + S("missing.apk")}, iconDir);
    ASSERT_EQ(results.size(), 2);
    // The good APK gets the general import failure, as nothing is wrong with it, while the bad one
    // carries its own reason. That lets the operator see which path to take out.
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
    // Runs one import of each kind in a fixed order, APK, file, folder, so the same three can be
    // tried under different failures and checked by index.
    const auto importAll = [&] {
        return QList<TImportResult>{Library::ImportApks({apk}, iconDir).first(),
                                    Library::ImportFiles({sourceDir + S("a.txt")}).first(),
                                    Library::ImportFolder(sourceDir + S("docs"))};
    };

    // Returning false from the progress handler cancels the copy. The handler set before is kept
    // so that it can be put back.
    const TCopyProgressHandler formerProgress =
        SetCopyProgressHandler([](qint64, qint64) { return false; });
    const QList<TImportResult> cancelled = importAll();
    // Has to happen before the second round: with the cancelling handler still in place, the
    // imports there would fail at the copy and never reach the database.
    SetCopyProgressHandler(formerProgress);
    // Listed in the same order as importAll runs its imports, because the loop pairs them by
    // index.
    const QStringList copyFailures = {lang->SYS_SETTING_PROMPT_IMPORT_APP_FAILED(),
                                      lang->SYS_SETTING_PROMPT_IMPORT_FILE_FAILED(),
                                      lang->SYS_SETTING_PROMPT_IMPORT_PATH_FAILED()};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(cancelled[i].Succeeded || cancelled[i].Copied) << i;
        EXPECT_EQ(cancelled[i].Reason, copyFailures[i]) << i;
    }

    // A library that cannot be written: no row, and no copy left behind without one.
    Db.Close();
    // The copies can succeed this time, and the failure comes from the row, so the reason carries
    // the database's own text instead of the general copy failure.
    const QList<TImportResult> refused = importAll();
    for (const TImportResult &result : refused) {
        EXPECT_FALSE(result.Succeeded) << qPrintable(result.Path);
        EXPECT_TRUE(result.Reason.contains(S("database not open"))) << qPrintable(result.Reason);
    }
    EXPECT_EQ(QDir(Library::AppFolder())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_EQ(QDir(Library::FileFolder())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

// ---- One stored file per entry, row and file together ----------------------------------

// Two APK names with one bracketed name: the second is refused and the first keeps its file.
// A name that looks like a stored name gets a stored name of its own.
TEST_F(LibraryTest, AStoredNameIsNeverSharedOrOverwritten) {
    const auto lang = TTavLanguage::Current();
    // Both a.apk and a.apk.apk come out as [a].apk, so the second import would overwrite the first
    // one's file. A name already in brackets is bracketed once more: [plain].apk becomes
    // [[plain]].apk and stays apart from the [plain].apk that plain.apk uses.
    const struct {
        const char *first;
        const char *second;
        bool secondImported;
        QString secondStored;
    } cases[] = {
        {"a.apk", "a.apk.apk", false, S("[a].apk")},
        {"plain.apk", "[plain].apk", true, S("[[plain]].apk")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        const QString first = Apk(S(c.first), S("com.example.first"), S("1.0"));
        const QString second = Apk(S(c.second), S("com.example.second"), S("2.0"));
        ASSERT_TRUE(Library::ImportApks({first}, iconDir).first().Succeeded);
        const TImportResult result = Library::ImportApks({second}, iconDir).first();
        EXPECT_EQ(result.Succeeded, c.secondImported) << qPrintable(result.Reason);
        if (c.secondImported) {
            EXPECT_EQ(FileBytes(Library::AppFolder() + c.secondStored), FileBytes(second));
        } else {
            // The reason names both the stored name and the APK that holds it, here [a].apk and
            // a.apk, because the two given names differ and the clash would be hard to guess.
            EXPECT_EQ(result.Reason,
                      TTavLanguage::Format(lang->SYS_SETTING_REASON_STORED_NAME_TAKEN(),
                                           {c.secondStored, S(c.first)}));
        }
        EXPECT_EQ(FileBytes(Library::LibraryApkPath(program.path(), S(c.first))), FileBytes(first));
        // The replace question must not appear: it is meant for a re-import under the same name,
        // and answering Yes here would destroy a different app's file.
        EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'|'));
        EXPECT_TRUE(Library::CheckLibrary().Mismatches.isEmpty());
        // Empties the library between the cases, since both use the packages first and second and
        // the last check expects no apps at all.
        for (const TApkInfo &app : GetApps(S("0")))
            ASSERT_TRUE(Library::RemoveApp(app.Id, app.ApkName));
    }
    // Given together, neither goes in.
    const QList<TImportResult> together =
        Library::ImportApks({Apk(S("b.apk"), S("com.example.b"), S("1")),
                             Apk(S("b.apk.apk"), S("com.example.bb"), S("1"))},
                            iconDir);
    // Neither name is stored beforehand, so the clash lies within the call itself and has to be
    // found by comparing the given paths with each other.
    EXPECT_FALSE(together[0].Succeeded || together[1].Succeeded);
    EXPECT_TRUE(GetApps(S("0")).isEmpty());
    EXPECT_EQ(Entries(Library::AppFolder()), QStringList());
}

TEST_F(LibraryTest, AReimportedApkKeepsItsGroup) {
    ASSERT_TRUE(AddGroup(S("Games")));
    ASSERT_TRUE(Library::ImportApks({Apk(S("game.apk"), S("com.example.game"), S("1.0"))}, iconDir)
                    .first()
                    .Succeeded);
    // The group is set after the first import, as an operator would do it. A re-import that simply
    // wrote a fresh row would lose this assignment.
    ASSERT_TRUE(SetAppGroup(GetApps(S("0")).first().Id, GetGroups().first().Id));
    ASSERT_TRUE(Library::ImportApks({Apk(S("game.apk"), S("com.example.game"), S("2.0"))}, iconDir)
                    .first()
                    .Succeeded);
    const QList<TApkInfo> apps = GetApps(S("0"));
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps[0].GroupName, S("Games"));
    EXPECT_EQ(apps[0].App.Version, S("2.0"));
}

// No to "replace?" leaves the entry, its file and its row as they were; Yes replaces them and
// the entry still has one row.
TEST_F(LibraryTest, TheReplaceQuestionDecidesAndOneNameKeepsOneRow) {
    ASSERT_TRUE(WriteFile(sourceDir + S("old/report.pdf"), "old"));
    ASSERT_TRUE(WriteFile(sourceDir + S("new/report.pdf"), "newer"));
    ASSERT_TRUE(WriteFile(sourceDir + S("old/docs/a.txt"), "old"));
    ASSERT_TRUE(WriteFile(sourceDir + S("new/docs/b.txt"), "new"));
    const QString oldApk = Apk(S("game.apk"), S("com.example.old"), S("1.0"));
    const QString newApk = Apk(S("game.apk"), S("com.example.new"), S("2.0"));
    const auto lang = TTavLanguage::Current();
    // One table drives the three kinds of import through the same steps. The stored path names a
    // file whose bytes can be compared, so for the folder it points at docs/a.txt inside it. The
    // stored name is the one the question shows, which for an APK is the plain game.apk without
    // brackets.
    const struct {
        const char *name;
        std::function<TImportResult(const QString &)> import;
        QString oldPath, newPath, stored, storedName;
    } cases[] = {
        {"apk", [&](const QString &p) { return Library::ImportApks({p}, iconDir).first(); }, oldApk,
         newApk, Library::AppFolder() + S("[game].apk"), S("game.apk")},
        {"file", [](const QString &p) { return Library::ImportFiles({p}).first(); },
         sourceDir + S("old/report.pdf"), sourceDir + S("new/report.pdf"),
         Library::FileFolder() + S("report.pdf"), S("report.pdf")},
        {"folder", [](const QString &p) { return Library::ImportFolder(p); },
         sourceDir + S("old/docs"), sourceDir + S("new/docs"),
         Library::FileFolder() + S("docs/a.txt"), S("docs")},
    };
    // Counts the rows of both tables, so a surplus row shows up whichever kind of import wrote it.
    const auto rows = [] { return GetApps(S("0")).size() + GetFiles().size(); };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.import(c.oldPath).Succeeded);
        const qsizetype rowsBefore = rows();
        const QList<TFileInfo> filesBefore = GetFiles();
        // Cleared so that the comparison below sees only the question of this import, and sees
        // that it was asked exactly once.
        messages.clear();
        answer = TAnswer::No;
        const TImportResult kept = c.import(c.newPath);
        EXPECT_FALSE(kept.Succeeded);
        EXPECT_EQ(kept.Reason,
                  TTavLanguage::Format(lang->SYS_SETTING_REASON_NOT_REPLACED(), {c.storedName}));
        EXPECT_EQ(messages, QStringList{TTavLanguage::Format(
                                lang->SYS_SETTING_PROMPT_IMPORT_REPLACE(), {c.storedName})});
        EXPECT_EQ(rows(), rowsBefore);
        EXPECT_EQ(GetFiles().size(), filesBefore.size());
        // Bounded by both lists, because a failed size check above does not stop the test and the
        // index could then run past the end.
        for (qsizetype i = 0; i < filesBefore.size() && i < GetFiles().size(); ++i)
            EXPECT_EQ(GetFiles()[i].FileSize, filesBefore[i].FileSize);
        // For the folder the old path is a directory without bytes of its own, so its a.txt is
        // compared instead. Wrapping the literal in std::string compares text; two plain char
        // pointers would be compared by address.
        EXPECT_EQ(FileBytes(c.stored),
                  FileBytes(c.name == std::string("folder") ? sourceDir + S("old/docs/a.txt")
                                                            : c.oldPath));

        // The same new path is imported again with the other answer, so the answer is the only
        // difference between the two attempts.
        answer = TAnswer::Yes;
        EXPECT_TRUE(c.import(c.newPath).Succeeded);
        EXPECT_EQ(rows(), rowsBefore);
        EXPECT_TRUE(Library::CheckLibrary().Mismatches.isEmpty());
    }
    EXPECT_EQ(FileBytes(Library::AppFolder() + S("[game].apk")), FileBytes(newApk));
    EXPECT_EQ(GetApps(S("0")).first().App.PackageName, S("com.example.new"));
    EXPECT_EQ(FileBytes(Library::FileFolder() + S("report.pdf")), QByteArray("newer"));
    // The new content "newer" has five bytes, hence 5B. The last row is report.pdf, as docs is
    // listed before it.
    EXPECT_EQ(GetFiles().last().FileSize, S("5B"));
    // The folder is replaced, not merged: a.txt from the old docs is gone and only b.txt of the
    // new one remains.
    EXPECT_EQ(Entries(Library::FileFolder() + S("docs")), QStringList{S("b.txt")});
}

// A row that cannot be written takes its copy back out, and a former entry comes back whole.
TEST_F(LibraryTest, AFailedRowLeavesNoCopyAndKeepsTheFormerEntry) {
    ASSERT_TRUE(WriteFile(sourceDir + S("a.txt"), "a"));
    ASSERT_TRUE(WriteFile(sourceDir + S("docs/b.txt"), "b"));
    const QString apk = Apk(S("game.apk"), S("com.example.game"), S("1.0"));
    // Makes four triggers, for example refuse_tav_app_INSERT, which abort every insert and update
    // on the two tables. Copies can still be made, so the failure falls exactly between storing
    // the file and writing its row. The text 'refused' is looked for in the reasons below.
    for (const char *table : {"tav_app", "tav_file"})
        for (const char *when : {"INSERT", "UPDATE"})
            ASSERT_TRUE(Db.ExecSQL(S("CREATE TRIGGER refuse_%1_%2 BEFORE %2 ON %1 BEGIN SELECT "
                                     "RAISE(ABORT, 'refused'); END")
                                       .arg(S(table), S(when))));
    const QList<TImportResult> refused = {Library::ImportApks({apk}, iconDir).first(),
                                          Library::ImportFiles({sourceDir + S("a.txt")}).first(),
                                          Library::ImportFolder(sourceDir + S("docs"))};
    for (const TImportResult &result : refused) {
        EXPECT_FALSE(result.Succeeded) << qPrintable(result.Path);
        EXPECT_TRUE(result.Reason.contains(S("refused"))) << qPrintable(result.Reason);
    }
    // The listing includes hidden entries, so a staging folder left behind would fail this as
    // surely as a stored copy.
    EXPECT_EQ(Entries(Library::AppFolder()), QStringList());
    EXPECT_EQ(Entries(Library::FileFolder()), QStringList());

    // The same over entries that are there: their files stay as they were.
    ASSERT_TRUE(Db.ExecSQL(S("DROP TRIGGER refuse_tav_app_INSERT")));
    // Only the insert triggers go. New entries can now be added, while the remaining update
    // triggers refuse the row change when an entry is imported again.
    ASSERT_TRUE(Db.ExecSQL(S("DROP TRIGGER refuse_tav_file_INSERT")));
    ASSERT_TRUE(Library::ImportApks({apk}, iconDir).first().Succeeded);
    ASSERT_TRUE(Library::ImportFolder(sourceDir + S("docs")).Succeeded);
    const QByteArray former = FileBytes(Library::AppFolder() + S("[game].apk"));
    // Changes the source folder after its import, so that a copy of the new state left in the
    // library would show up as c.txt.
    ASSERT_TRUE(WriteFile(sourceDir + S("docs/c.txt"), "c"));
    EXPECT_FALSE(
        Library::ImportApks({Apk(S("game.apk"), S("com.example.other"), S("2.0"))}, iconDir)
            .first()
            .Succeeded);
    EXPECT_FALSE(Library::ImportFolder(sourceDir + S("docs")).Succeeded);
    EXPECT_EQ(FileBytes(Library::AppFolder() + S("[game].apk")), former);
    // Exactly one entry may remain: neither the new copy nor a former file set aside under another
    // name.
    EXPECT_EQ(Entries(Library::AppFolder()), QStringList{S("[game].apk")});
    EXPECT_EQ(Entries(Library::FileFolder()), QStringList{S("docs")});
    EXPECT_EQ(Entries(Library::FileFolder() + S("docs")), QStringList{S("b.txt")});
    EXPECT_TRUE(Library::CheckLibrary().Mismatches.isEmpty());
}

// A write that fails (here a file size limit, as a full disk does) is a failed copy, also for
// a file small enough to sit in the write buffer until commit.
TEST_F(LibraryTest, AWriteThatFailsIsAFailedImport) {
    const QString target = program.path() + S("target");
    // 100 bytes is the case that fits in the write buffer, where the failure only shows when the
    // buffer is flushed. 3 << 20 is 3145728 bytes, large enough to fail during the writing itself.
    for (const int size : {100, 3 << 20}) {
        SCOPED_TRACE(size);
        const QString source = sourceDir + S("file%1.bin").arg(size);
        ASSERT_TRUE(WriteFile(source, QByteArray(size, 'x')));
        bool copied = false;
        {
            // The inner block confines the limit to the one call, so it cannot disturb the checks
            // or the writing of the larger source file in the next round.
            const TFileSizeLimit limit(10);
            copied = CopyToFolder({source}, target);
        }
        EXPECT_FALSE(copied);
        // A partly written file must not stay in the target, under its final name or a temporary
        // one.
        EXPECT_EQ(Entries(target), QStringList());

        TImportResult imported;
        {
            const TFileSizeLimit limit(10);
            // Runs the same failure through the import, where a copy wrongly taken as good would
            // also gain a row.
            imported = Library::ImportFiles({source}).first();
        }
        EXPECT_FALSE(imported.Succeeded);
        EXPECT_EQ(imported.Reason,
                  TTavLanguage::Current()->SYS_SETTING_PROMPT_IMPORT_FILE_FAILED());
        EXPECT_TRUE(GetFiles().isEmpty());
        EXPECT_EQ(Entries(Library::FileFolder()), QStringList());
    }
}

// What an interrupted import or deletion can leave, found and mended.
TEST_F(LibraryTest, TheCheckFindsRowsWithoutFilesAndFilesWithoutRows) {
    // An empty library is readable and has no mismatches, so the findings further down come only
    // from what this test plants.
    EXPECT_TRUE(Library::CheckLibrary().Read);
    EXPECT_TRUE(Library::CheckLibrary().Mismatches.isEmpty());
    ASSERT_TRUE(Library::ImportApks({Apk(S("kept.apk"), S("com.example.kept"), S("1"))}, iconDir)
                    .first()
                    .Succeeded);
    ASSERT_TRUE(WriteFile(sourceDir + S("kept.txt"), "k"));
    ASSERT_TRUE(Library::ImportFiles({sourceDir + S("kept.txt")}).first().Succeeded);
    // Writes the row directly, because a regular import would also store the file, and the states
    // wanted here are those with one half missing.
    const auto insertApp = [](const char *name) {
        return Db.ExecSQL(S("INSERT INTO tav_app (group_id, apk_name, app_name, version, package) "
                            "VALUES (0, ?, 'x', '1', 'com.x')"),
                          {S(name)});
    };
    ASSERT_TRUE(insertApp("gone.apk"));                                   // crash before the move
    ASSERT_TRUE(WriteFile(Library::AppFolder() + S("[stray].apk"), "s")); // crash before the row
    // Stands for a staging folder that an import did not get to clear away. It starts with a dot,
    // so a check that skipped hidden entries would miss it.
    ASSERT_TRUE(WriteFile(Library::AppFolder() + S(".import-abc123/x.apk"), "x"));
    ASSERT_TRUE(insertApp("s.apk"));
    // Together with s.apk this makes two rows whose stored name is the same [s].apk, a state that
    // the import itself refuses to create.
    ASSERT_TRUE(insertApp("s.apk.apk"));
    ASSERT_TRUE(WriteFile(Library::AppFolder() + S("[s].apk"), "s"));
    ASSERT_TRUE(AddFile(S("gone.pdf"), S("1B")));
    // A stray folder is reported once, by its top entry, and not by the files inside it.
    ASSERT_TRUE(WriteFile(Library::FileFolder() + S("stray/inner.txt"), "s"));

    const TLibraryCheck check = Library::CheckLibrary();
    ASSERT_TRUE(check.Read);
    // Each mismatch is flattened to kind, table and name, then sorted, so the check does not
    // depend on the order of the findings. The numbers are the enum values: 0 is a row without its
    // file, 1 an entry without a row, 2 a file shared by several rows. Kind 0 carries the name
    // from the row, the others the name on disk, as in [stray].apk.
    QStringList found;
    for (const TLibraryMismatch &m : check.Mismatches)
        found.append(S("%1 %2 %3").arg(int(m.Kind)).arg(m.IsApp ? S("app") : S("file"), m.Name));
    found.sort();
    EXPECT_EQ(found,
              (QStringList{S("0 app gone.apk"), S("0 file gone.pdf"), S("1 app .import-abc123"),
                           S("1 app [stray].apk"), S("1 file stray"), S("2 app [s].apk")}));
    EXPECT_EQ(Library::MismatchTexts(check.Mismatches).size(), check.Mismatches.size());

    // Succeeds although one mismatch will remain, so true does not mean that the library is now
    // free of mismatches.
    EXPECT_TRUE(Library::RepairLibrary(check.Mismatches));
    const TLibraryCheck after = Library::CheckLibrary();
    ASSERT_EQ(after.Mismatches.size(), 1);
    // A shared file is left alone: nothing in the library tells which of the two rows it belongs
    // to, and removing either could lose the right one.
    EXPECT_EQ(after.Mismatches[0].Kind, TMismatchKind::SharedFile);
    EXPECT_EQ(Entries(Library::AppFolder()), (QStringList{S("[kept].apk"), S("[s].apk")}));
    EXPECT_EQ(Entries(Library::FileFolder()), QStringList{S("kept.txt")});
    // The three are kept.apk, s.apk and s.apk.apk; the row of gone.apk was removed because its
    // file does not exist.
    EXPECT_EQ(GetApps(S("0")).size(), 3);
    EXPECT_EQ(GetFiles().size(), 1);

    // Rows that cannot be read are no reason to call every file a stray.
    Db.Close();
    // Callers must look at Read before using the mismatches: a repair based on an unread table
    // would delete every stored file as a stray.
    EXPECT_FALSE(Library::CheckLibrary().Read);
}

// ---- Imports that could never work ---------------------------------------------------------

TEST_F(LibraryTest, WhatCanNeverWorkIsRefusedWithItsReason) {
    const auto lang = TTavLanguage::Current();
    const QString real = Apk(S("real.apk"), S("com.example.real"), S("1.0"));
    ASSERT_TRUE(WriteFile(sourceDir + S("text.apk"), "not a zip at all"));
    const QByteArray bytes = FileBytes(real);
    // A zip file keeps its central directory at the end, so the first half looks like the start of
    // an APK but has no index to its entries.
    ASSERT_TRUE(WriteFile(sourceDir + S("truncated.apk"), bytes.left(bytes.size() / 2)));
    ASSERT_TRUE(WriteFile(sourceDir + S("inner/readme.txt"), "no manifest"));
    // Builds a valid zip that merely lacks a manifest, which shows that being a readable archive
    // is not enough to pass as an APK.
    ASSERT_EQ(QProcess::execute(BinDir() + S("tools/7z"),
                                {S("a"), S("-tzip"), sourceDir + S("nomanifest.apk"),
                                 sourceDir + S("inner/readme.txt")}),
              0);
    // The content is a working APK, so the quote in the name is the only thing left to refuse.
    ASSERT_TRUE(QFile::copy(real, sourceDir + S("quote\"d.apk")));
    ASSERT_TRUE(WriteFile(sourceDir + S("quote\"d.txt"), "q"));
    // The imports run while the table is filled. The file with U+FFFD in its name is never
    // written, yet the reason expected is the name and not a missing file, so the name has to be
    // judged first.
    const struct {
        const char *name;
        TImportResult result;
        QString reason;
    } cases[] = {
        {"not a zip", Library::ImportApks({sourceDir + S("text.apk")}, iconDir).first(),
         lang->SYS_SETTING_REASON_NOT_AN_APK()},
        {"truncated", Library::ImportApks({sourceDir + S("truncated.apk")}, iconDir).first(),
         lang->SYS_SETTING_REASON_NOT_AN_APK()},
        {"no manifest", Library::ImportApks({sourceDir + S("nomanifest.apk")}, iconDir).first(),
         lang->SYS_SETTING_REASON_NOT_AN_APK()},
        {"quoted APK", Library::ImportApks({sourceDir + S("quote\"d.apk")}, iconDir).first(),
         lang->SYS_SETTING_REASON_NAME_QUOTE()},
        {"quoted file", Library::ImportFiles({sourceDir + S("quote\"d.txt")}).first(),
         lang->SYS_SETTING_REASON_NAME_QUOTE()},
        // The path a file dialog gives for a name that is not UTF-8.
        {"not UTF-8", Library::ImportFiles({sourceDir + S("\uFFFD.txt")}).first(),
         lang->SYS_SETTING_REASON_NAME_NOT_UTF8()},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(c.result.Succeeded) << c.name;
        // Marks the reason as one that is worded for the operator.
        EXPECT_TRUE(c.result.ReasonForOperator) << c.name;
        EXPECT_EQ(c.result.Reason, c.reason) << c.name;
    }
    EXPECT_TRUE(GetApps(S("0")).isEmpty());
    EXPECT_TRUE(GetFiles().isEmpty());
    EXPECT_EQ(Entries(Library::AppFolder()), QStringList());
    EXPECT_EQ(Entries(Library::FileFolder()), QStringList());
}

// A folder comes in without the entries that could never reach a tablet, and says which.
TEST_F(LibraryTest, AFolderImportListsWhatItLeftOut) {
    const QString tree = sourceDir + S("docs/");
    ASSERT_TRUE(WriteFile(tree + S("good.txt"), "g"));
    ASSERT_TRUE(WriteFile(tree + S("sub/fine.txt"), "f"));
    ASSERT_TRUE(WriteFile(tree + S("sub/say \"hi\".txt"), "q"));
    ASSERT_TRUE(WriteRawName(tree, "caf\xe9.txt"));
    // Neither of these two bytes can occur in UTF-8, so each becomes a U+FFFD of its own and the
    // report shows two.
    ASSERT_TRUE(WriteRawName(tree + S("sub"), "\xff\xfe"));
    const auto lang = TTavLanguage::Current();

    const TImportResult result = Library::ImportFolder(tree);
    EXPECT_TRUE(result.Succeeded) << qPrintable(result.Reason);
    // Sorted before comparing, because the order in which a folder is walked is not fixed.
    QStringList skipped = result.Skipped;
    skipped.sort();
    // Each line holds the path relative to the imported folder, a colon and the reason, so entries
    // in subfolders can be told apart.
    EXPECT_EQ(skipped,
              (QStringList{S("caf\uFFFD.txt: ") + lang->SYS_SETTING_REASON_NAME_NOT_UTF8(),
                           S("sub/say \"hi\".txt: ") + lang->SYS_SETTING_REASON_NAME_QUOTE(),
                           S("sub/\uFFFD\uFFFD: ") + lang->SYS_SETTING_REASON_NAME_NOT_UTF8()}));
    // Leaving entries out does not fail the import: the folder sub is kept with the one file in it
    // that could be taken.
    EXPECT_EQ(Entries(Library::FileFolder() + S("docs")), (QStringList{S("good.txt"), S("sub")}));
    EXPECT_EQ(Entries(Library::FileFolder() + S("docs/sub")), QStringList{S("fine.txt")});
    // The whole tree counts as one entry with one row, however many files it holds.
    EXPECT_EQ(GetFiles().size(), 1);
    // Qt cannot name these to remove them with the scratch folder.
    ::unlink((QFile::encodeName(tree) + "caf\xe9.txt").constData());
    ::unlink((QFile::encodeName(tree) + "sub/\xff\xfe").constData());
}

// ---- Deletion ------------------------------------------------------------------------------

TEST_F(LibraryTest, RemovingAnAppTakesItsRowAndItsStoredCopy) {
    ASSERT_TRUE(AddGroup(S("Games")));
    for (const char *name : {"a", "b", "c"}) {
        const QString apk = S(name) + S(".apk");
        // The rows are inserted directly, so their ids follow the order of insertion and can be
        // named in the calls below. Only a is given group 0.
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
    // The blank id is refused, and the file must outlive that refusal; deleting the file first
    // would leave b's row without its copy.
    EXPECT_TRUE(QFileInfo::exists(Library::AppFolder() + S("[b].apk")));
    // Repeats the first removal, with row and copy both gone. It still succeeds, so a deletion
    // that was interrupted can simply be run again.
    EXPECT_TRUE(Library::RemoveApp(S("1"), S("a.apk")));

    // Takes the rows and stored copies of b and c together, and leaves the group itself in place,
    // as the last check shows.
    EXPECT_TRUE(Library::RemoveGroupApps(S("1")));
    EXPECT_TRUE(GetApps(S("0")).isEmpty());
    EXPECT_TRUE(QDir(Library::AppFolder()).isEmpty());
    EXPECT_EQ(GetGroups().size(), 1);
}

TEST_F(LibraryTest, RemovingAFileEntryTakesItsCopyButNeverLeavesTheFileFolder) {
    ASSERT_TRUE(WriteFile(Library::FileFolder() + S("a.pdf"), "a"));
    ASSERT_TRUE(WriteFile(Library::FileFolder() + S("docs/inner/b.txt"), "b"));
    // Lies one level above the file folder, exactly where the entry name ../keep.txt leads from
    // there.
    const QString outside = program.path() + S("syncfile/keep.txt");
    ASSERT_TRUE(WriteFile(outside, "keep"));
    // The rows are added directly, including one whose name climbs out of the folder, to see what
    // a removal does with such a row.
    for (const char *name : {"a.pdf", "docs", "../keep.txt"})
        ASSERT_TRUE(AddFile(S(name), S("1B")));
    // Ids are looked up by name, since the rows need not come back in the order they were added.
    QMap<QString, QString> ids;
    for (const TFileInfo &file : GetFiles())
        ids[file.FileName] = file.Id;

    EXPECT_TRUE(Library::RemoveFile(ids[S("a.pdf")], S("a.pdf")));
    EXPECT_TRUE(Library::RemoveFile(ids[S("docs")], S("docs")));
    // The row goes and the call succeeds, but the file it points to stays, because the path does
    // not lie below the file folder. Refusing instead would leave a row that nobody could remove.
    EXPECT_TRUE(Library::RemoveFile(ids[S("../keep.txt")], S("../keep.txt")));
    EXPECT_FALSE(Library::RemoveFile(S(""), S("x")));

    EXPECT_TRUE(GetFiles().isEmpty());
    EXPECT_TRUE(QDir(Library::FileFolder()).isEmpty());
    EXPECT_EQ(FileBytes(outside), QByteArray("keep"));
}

// ---- Thread count --------------------------------------------------------------------------

TEST_F(LibraryTest, JobThreadCountIsZeroForATextThatIsNoNumber) {
    // Blanks round the number are ignored, so " 7 " gives 7. A fraction is not cut down: 3.5 gives
    // 0 and not 3. Callers have to treat 0 as no usable count.
    const struct {
        const char *stored;
        int count;
    } cases[] = {{"25", 25}, {" 7 ", 7}, {"", 0}, {"many", 0}, {"3.5", 0}};
    for (const auto &c : cases) {
        ASSERT_TRUE(SetConfigValue(ConfigTypeThreadCount, S(c.stored)));
        EXPECT_EQ(Library::JobThreadCount(), c.count) << c.stored;
    }
    // Stores the number as text under the same configuration key that JobThreadCount reads, so the
    // two work as a pair.
    EXPECT_TRUE(Library::StoreThreadCount(40));
    EXPECT_EQ(GetConfigValue(ConfigTypeThreadCount), S("40"));
}

// ---- Start-up ------------------------------------------------------------------------------

namespace {

// Keeps the process-wide folders, names and catalogue of the test program as they were, and
// the user data folder inside a scratch folder.
class ProgramFolderStart : public ::testing::Test {
protected:
    // The variable has to be set before a test calls SetUpProgramFolder, which derives the user
    // data folder from it; otherwise the real one of the account running the tests would be used.
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        qputenv("XDG_DATA_HOME", (scratch.path() + S("/xdg")).toUtf8());
    }
    // Puts the globals back for the tests that run afterwards in the same process. The variable is
    // removed, not restored to an earlier value.
    void TearDown() override {
        qunsetenv("XDG_DATA_HOME");
        ProgramDir = formerProgramDir;
        UserDataDir = formerUserDataDir;
        SetSyncName(formerSyncName);
        TTavLanguage::SetCurrent(formerLanguage);
    }

    QTemporaryDir scratch;
    // The former values are taken when the fixture object is constructed, which is before SetUp
    // and the test body, and gtest constructs a new one for every test.
    const QString formerProgramDir = ProgramDir;
    const QString formerUserDataDir = UserDataDir;
    const QString formerSyncName = SyncName;
    // Holding the shared pointer keeps the former catalogue alive while a test has another one
    // installed.
    const std::shared_ptr<TTavLanguage> formerLanguage = TTavLanguage::Current();
};

} // namespace

TEST_F(ProgramFolderStart, AMissingFolderChangesNothing) {
    // A recognisable value, so the check below can tell an untouched ProgramDir from one that was
    // cleared or set to the missing folder.
    ProgramDir = S("/before/");
    const QString missing = scratch.path() + S("/none");
    const Library::TStart start = Library::SetUpProgramFolder(missing);
    EXPECT_EQ(start.Error, S("The program folder %1 does not exist.").arg(missing));
    EXPECT_EQ(ProgramDir, S("/before/"));
    EXPECT_EQ(start.Language, nullptr);
    EXPECT_EQ(TTavLanguage::Current(), formerLanguage);
    // The failure must come before the user data folder is created, or a mistyped path would still
    // leave folders behind.
    EXPECT_FALSE(QFileInfo::exists(scratch.path() + S("/xdg")));
}

TEST_F(ProgramFolderStart, SetsTheFoldersAndTheLanguageFromConfigIni) {
    const QString folder = scratch.path() + S("/program");
    ASSERT_TRUE(WriteFile(folder + S("/Config.ini"), "[SYSTEM]\nLANGUAGE=EN\nPATH_NAME=class7\n"));

    const Library::TStart start = Library::SetUpProgramFolder(folder);
    EXPECT_TRUE(start.Error.isEmpty());
    // The folder was given without a trailing slash and gets one, because other paths are formed
    // by appending straight to ProgramDir.
    EXPECT_EQ(ProgramDir, folder + u'/');
    EXPECT_EQ(UserDataDir, scratch.path() + S("/xdg/Slatehub/"));
    // PATH_NAME takes the place of the default sync name, so class7 gives class7/app/ for the
    // APKs.
    EXPECT_EQ(SyncAppDir, S("class7/app/"));
    for (const QString &made : {Library::AppFolder(), Library::FileFolder(), Library::IconFolder()})
        EXPECT_TRUE(QFileInfo(made).isDir()) << qPrintable(made);
    EXPECT_EQ(start.LanguageCode, S("EN"));
    ASSERT_NE(start.Language, nullptr);
    // The catalogue returned is the very object installed as current, not a second one with the
    // same content.
    EXPECT_EQ(TTavLanguage::Current(), start.Language);
    // The code from Config.ini selects the file name. The test writes no Language_EN.ini, so a
    // missing file does not stop the start.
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
    // Compared with the canonical path, because the scratch folder may itself be reached through a
    // link that gets resolved too.
    EXPECT_EQ(ProgramDir, QFileInfo(folder).canonicalFilePath() + u'/');
    // There is no Config.ini in this folder, so the sync name and the language code below are the
    // defaults.
    EXPECT_EQ(SyncName, S("syncfile"));
    EXPECT_EQ(start.LanguageCode, S("CN"));
    // The code is still reported when no catalogue is installed, so a caller can read the language
    // without changing the current one.
    EXPECT_EQ(start.Language, nullptr);
    EXPECT_EQ(TTavLanguage::Current(), formerLanguage);
    // The program folder stays empty: neither the library folders nor a Config.ini may be written.
    EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    EXPECT_FALSE(QFileInfo::exists(scratch.path() + S("/xdg")));

    EXPECT_TRUE(Library::SetUpProgramFolder(link, {.MakeFolders = false}).Error.isEmpty());
    // Without ResolveLinks the path is kept as given, so ProgramDir goes through the link and not
    // to its target.
    EXPECT_EQ(ProgramDir, link + u'/');
}

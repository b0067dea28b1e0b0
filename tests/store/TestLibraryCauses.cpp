// The library's imports and repairs where the files are not what they seem: entries of a folder
// that are no plain files, an icon that inflates without end, a library folder that holds none
// of the library's files, and the cause each failure names.

#include "../support/TestSupport.h"
#include "StoreTestSupport.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "store/Library.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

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

QStringList Entries(const QString &folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class LibraryCauses : public TLibraryTest {
protected:
    void TearDown() override {
        SetSyncName(QString());
        TLibraryTest::TearDown();
    }
    QString Apk(const QString &fileName, const QString &package) {
        return BuildIconApk(sourceDir, fileName, package, package.section(u'.', -1), S("1.0"));
    }
};

} // namespace

// A FIFO, a dangling link, links to a file and a folder outside: each is left out with its
// reason, never opened or followed, and the rest of the folder comes in.
TEST_F(LibraryCauses, AFolderImportTakesItsEntriesAsTheyLie) {
    const auto lang = TTavLanguage::Current();
    const QString tree = sourceDir + S("docs/");
    const QString outside = program.path() + S("outside/");
    ASSERT_TRUE(WriteFile(tree + S("good.txt"), "g"));
    ASSERT_TRUE(WriteFile(tree + S("sub/fine.txt"), "f"));
    ASSERT_TRUE(WriteFile(outside + S("passwd"), "secret"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree + S("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(tree + S("nowhere"), tree + S("dangling")));
    ASSERT_TRUE(QFile::link(outside + S("passwd"), tree + S("sub/passwd")));
    ASSERT_TRUE(QFile::link(outside, tree + S("out")));

    auto import = std::async(std::launch::async, [&] { return Library::ImportFolder(tree); });
    if (import.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Lets a reader blocked on the FIFO go, so that the test ends.
        ::close(::open(QFile::encodeName(tree + S("pipe")).constData(), O_WRONLY | O_NONBLOCK));
        FAIL() << "the import waited on the FIFO";
    }
    const TImportResult result = import.get();
    EXPECT_TRUE(result.Succeeded) << qPrintable(result.Reason);
    QStringList skipped = result.Skipped;
    skipped.sort();
    const QString link = lang->SYS_SETTING_REASON_LINK_LEFT_OUT();
    EXPECT_EQ(skipped, (QStringList{S("dangling: ") + link, S("out: ") + link,
                                    S("pipe: ") + lang->SYS_SETTING_REASON_SPECIAL_LEFT_OUT(),
                                    S("sub/passwd: ") + link}));
    EXPECT_EQ(Entries(Library::FileFolder() + S("docs")), (QStringList{S("good.txt"), S("sub")}));
    EXPECT_EQ(Entries(Library::FileFolder() + S("docs/sub")), QStringList{S("fine.txt")});
}

// An APK whose icon entry is 1 MB packed and 64 MiB unpacked comes in without an icon, says so,
// and leaves nothing large behind.
TEST_F(LibraryCauses, AnIconThatInflatesHugeIsLeftOut) {
    const QString apk = Apk(S("bomb.apk"), S("com.example.bomb"));
    ASSERT_FALSE(apk.isEmpty());
    QString iconEntry;
    for (const TBadgingLine &line :
         ParseBadging(RunTool({ToolPath(S("aapt")), S("dump"), S("badging"), apk}).Output)) {
        if (line.Kind == TBadgingKind::Icon)
            iconEntry = line.IconPath;
    }
    ASSERT_FALSE(iconEntry.isEmpty());
    {
        QTemporaryDir work;
        ASSERT_TRUE(work.isValid());
        QFile huge(work.filePath(iconEntry));
        QDir().mkpath(QFileInfo(huge).path());
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        const QByteArray zeros(1024 * 1024, '\0');
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(huge.write(zeros), zeros.size());
        huge.close();
        QProcess zip;
        zip.setWorkingDirectory(work.path());
        zip.start(S("zip"), {S("-q"), S("-9"), apk, iconEntry});
        ASSERT_TRUE(zip.waitForFinished(60000));
        ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().constData();
    }
    ASSERT_LT(QFileInfo(apk).size(), 2 * 1024 * 1024);

    const TImportResult result = Library::ImportApks({apk}, iconDir).first();
    EXPECT_TRUE(result.Succeeded) << qPrintable(result.Reason);
    EXPECT_EQ(result.Skipped, QStringList{TTavLanguage::Format(
                                  TTavLanguage::Current()->SYS_SETTING_REASON_ICON_TOO_LARGE(),
                                  {iconEntry, FormatFileSize(MaxIconBytes)})});
    EXPECT_FALSE(QFileInfo::exists(AppIconPath(iconDir, S("com.example.bomb"))));
    EXPECT_EQ(Entries(Library::AppFolder()), QStringList{S("[bomb].apk")});
    for (QDirIterator it(program.path(), QDir::Files | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QFileInfo file = it.nextFileInfo();
        EXPECT_LE(file.size(), MaxIconBytes) << qPrintable(file.filePath());
    }
}

// A PATH_NAME changed after the import points the library at folders without its files: the
// repair removes no row and names the folder it looked in. One row without its file alone is
// mended as ever.
TEST_F(LibraryCauses, ARepairRemovesNothingWhereTheFolderHoldsNoneOfTheFiles) {
    ASSERT_TRUE(WriteFile(sourceDir + S("a.txt"), "a"));
    ASSERT_TRUE(WriteFile(sourceDir + S("b.txt"), "b"));
    ASSERT_TRUE(
        Library::ImportFiles({sourceDir + S("a.txt"), sourceDir + S("b.txt")}).first().Succeeded);
    ASSERT_TRUE(Library::ImportApks({Apk(S("game.apk"), S("com.example.game"))}, iconDir)
                    .first()
                    .Succeeded);

    SetSyncName(S("moved"));
    ASSERT_TRUE(Library::MakeLibraryFolders());
    const TLibraryCheck check = Library::CheckLibrary();
    ASSERT_EQ(check.Mismatches.size(), 3);
    EXPECT_FALSE(Library::RepairLibrary(check.Mismatches));
    EXPECT_EQ(GetFiles().size(), 2);
    EXPECT_EQ(GetApps(S("0")).size(), 1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(program.path() + S("moved/")))
        << qPrintable(messages.first());

    SetSyncName(QString());
    ASSERT_TRUE(QFile::remove(Library::FileFolder() + S("b.txt")));
    EXPECT_TRUE(Library::RepairLibrary(Library::CheckLibrary().Mismatches));
    EXPECT_EQ(GetFiles().size(), 1);
    EXPECT_TRUE(Library::CheckLibrary().Mismatches.isEmpty());
}

// Every failure names its cause: a blank name, a missing aapt, a database that is read-only,
// locked or cannot be written (a full disk says SQLite's "database or disk is full" the same
// way), an icon folder that takes no bitmap.
TEST_F(LibraryCauses, EachFailureNamesItsCause) {
    const auto lang = TTavLanguage::Current();
    const QString database = Db.DatabasePath();
    const QString apk = Apk(S("game.apk"), S("com.example.game"));
    ASSERT_TRUE(WriteFile(sourceDir + S(" "), "blank"));
    ASSERT_TRUE(WriteFile(sourceDir + S("note.txt"), "n"));
    const auto importNote = [&] {
        return Library::ImportFiles({sourceDir + S("note.txt")}).first();
    };

    // The tools folder of its own, with aapt pointing at nothing.
    const QString tools = program.path() + S("tools");
    ASSERT_TRUE(QFile::remove(tools));
    ASSERT_TRUE(QDir().mkpath(tools));
    ASSERT_TRUE(QFile::link(BinDir() + S("tools/7z"), tools + S("/7z")));
    ASSERT_TRUE(QFile::link(tools + S("/gone"), tools + S("/aapt")));
    const TImportResult noAapt = Library::ImportApks({apk}, iconDir).first();
    ASSERT_TRUE(QFile::remove(tools + S("/aapt")));
    ASSERT_TRUE(QFile::link(BinDir() + S("tools/aapt"), tools + S("/aapt")));

    const QString notAFolder = program.path() + S("icons-file");
    ASSERT_TRUE(WriteFile(notAFolder, "x"));
    const TImportResult noIconFolder = Library::ImportApks({apk}, notAFolder + S("/")).first();

    ASSERT_TRUE(Db.Open(database, TDbOpenMode::ReadOnly));
    const TImportResult readOnly = importNote();

    ASSERT_TRUE(Db.Open(database));
    Db.SetBusyTimeout(200);
    sqlite3 *other = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(database.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const TImportResult locked = importNote();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    Db.SetBusyTimeout(TDb::DefaultBusyTimeoutMs);

    // Writes stop short past a few hundred bytes, as on a full disk: the journal cannot be written.
    ASSERT_TRUE(WriteFile(sourceDir + S("short.txt"), "s"));
    TImportResult full;
    {
        const TFileSizeLimit limit(300);
        full = Library::ImportFiles({sourceDir + S("short.txt")}).first();
    }

    const struct {
        const char *name;
        TImportResult result;
        QString reason; // contained in the reason
    } cases[] = {
        {"blank name", Library::ImportFiles({sourceDir + S(" ")}).first(),
         lang->SYS_SETTING_REASON_NAME_BLANK()},
        {"no aapt", noAapt,
         TTavLanguage::Format(lang->SYS_SETTING_REASON_AAPT_MISSING(), {tools + S("/aapt")})},
        {"icon folder", noIconFolder,
         TTavLanguage::Format(lang->SYS_SETTING_REASON_ICON_NOT_WRITTEN(), {notAFolder + S("/")})},
        {"read-only", readOnly, S("readonly")},
        {"locked", locked, S("locked")},
        {"file size limit", full, S("could not be used: disk I/O error")},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(c.result.Succeeded) << c.name;
        EXPECT_TRUE(c.result.ReasonForOperator) << c.name;
        EXPECT_TRUE(c.result.Reason.contains(c.reason))
            << c.name << ": " << qPrintable(c.result.Reason);
    }
    EXPECT_TRUE(GetApps(S("0")).isEmpty());
    EXPECT_TRUE(GetFiles().isEmpty());
    EXPECT_EQ(Entries(Library::AppFolder()), QStringList());
    EXPECT_EQ(Entries(Library::FileFolder()), QStringList());
}

/*
 * Tests the shared helper functions group by group: text and name formatting, message boxes and
 * folder picking, file search, deletion and copying, the cache folder, and drawing. Tests that
 * need files build them in a QTemporaryDir with WriteFile and look at the outcome with Tree and
 * ReadFile. Handlers, the application title and environment variables belong to the whole process,
 * so a test that swaps one puts the former value back for the tests after it. For message boxes
 * the lifetime of a TBoxRecorder does this.
 */
#include "../support/PrintQt.h"
#include "common/TavFunction.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include <sys/stat.h>

namespace {

// Makes the parent folders first, so a test can name a nested path directly. ASSERT_TRUE needs a
// void function, and a failure leaves only this helper, not the test that called it. The file is
// closed on return, so the content can be read at once.
void WriteFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// A file that cannot be opened reads as empty, just like an empty file. The tests therefore
// compare with content that is not empty.
QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Files below dir, relative, sorted.
QStringList Tree(const QString &dir) {
    // Folders are not listed themselves, so a test that cares about an empty one must check for it
    // separately.
    QStringList found;
    FindFiles(dir, QStringLiteral("*"), &found);
    for (QString &path : found)
        path = QDir(dir).relativeFilePath(path);
    // The order in which a file system lists its entries is not fixed; sorting makes the result
    // comparable.
    found.sort();
    return found;
}

// Answers every message box with a fixed button and records what it was asked.
struct TBoxRecorder {
    struct TAsked {
        QString caption, text;
        TMessageKind kind;
    };
    std::vector<TAsked> asked;
    // Read at the moment a box is shown, so a test can change it between two calls.
    TAnswer answer = TAnswer::Ok;
    TMessageBoxHandler former;

    TBoxRecorder() {
        // The handler keeps a pointer to this object, so a recorder must not be copied or moved
        // while it is installed.
        former = SetMessageBoxHandler(
            [this](const QString &caption, const QString &text, TMessageKind kind) {
                asked.push_back({caption, text, kind});
                return answer;
            });
    }
    ~TBoxRecorder() { SetMessageBoxHandler(former); }
};

} // namespace

TEST(FormatFileSize, Table) {
    // The unit is chosen from the size before rounding: 1048575 is still below 1048576, so it
    // stays in K, and 1023.999 is then rounded to 1024.00. Negative sizes are written in plain
    // bytes.
    const std::vector<std::pair<qint64, const char *>> cases = {
        {0, "0B"},
        {1023, "1023B"},
        {-5, "-5B"},
        {1024, "1.00K"},
        {1536, "1.50K"},
        {1048575, "1024.00K"},
        {1048576, "1.00M"},
        {1073741823, "1024.00M"},
        {1073741824, "1.00G"},
        {5LL * 1073741824, "5.00G"},
    };
    for (const auto &[size, text] : cases)
        EXPECT_EQ(FormatFileSize(size), QString::fromLatin1(text)) << size;
}

TEST(GetFileKind, Table) {
    // The extension is matched with its dot and without regard to case. "mp4" without a dot lands
    // in 8 together with ".tar" and ".apk", while an empty extension has a number of its own, 9.
    const std::vector<std::pair<const char *, int>> cases = {
        {".MP4", 0},  {".wmv", 0}, {".Mid", 1},  {".Jpeg", 2}, {".psd", 2},
        {".docx", 3}, {".rtf", 3}, {".XLSX", 4}, {".ppt", 5},  {".rar", 6},
        {".zip", 6},  {".ini", 7}, {".log", 7},  {".tar", 8},  {".apk", 8},
        {"mp4", 8},   {"", 9},     {".pdf", 10}, {".PDF", 10},
    };
    for (const auto &[extension, kind] : cases)
        EXPECT_EQ(GetFileKind(QString::fromLatin1(extension)), kind) << extension;
}

TEST(GetLastPathPart, Table) {
    // Closing slashes do not count, however many: "/a//" gives "a". A path of nothing but a slash
    // has no last part and gives an empty string.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"", ""},   {"/", ""},     {"/a/b/", "b"}, {"/a/b", "b"},
        {"b", "b"}, {"D:/", "D:"}, {"/a//", "a"},  {"/home/op/我的文件/", "我的文件"},
    };
    for (const auto &[path, last] : cases)
        EXPECT_EQ(GetLastPathPart(QString::fromUtf8(path)), QString::fromUtf8(last)) << path;
}

TEST(BracketFileName, Table) {
    // The brackets go around the name without its extension. "a.b.apk" keeps its inner ".b", but a
    // repeated extension is dropped: "a.apk.apk" gives "[a].apk". A dot in a folder's name starts
    // no extension, so "dir.d/readme" is bracketed whole.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"game.apk", "[game].apk"},         {"readme", "[readme]"},   {"a.apk.apk", "[a].apk"},
        {"my app.apk", "[my app].apk"},     {"a.b.apk", "[a.b].apk"}, {"游戏.apk", "[游戏].apk"},
        {"dir.d/readme", "[dir.d/readme]"},
    };
    for (const auto &[name, bracketed] : cases) {
        EXPECT_EQ(BracketFileName(QString::fromUtf8(name)), QString::fromUtf8(bracketed)) << name;
        EXPECT_EQ(BracketFileName(QString::fromUtf8(name)).toUtf8(), QByteArray(bracketed));
    }
}

TEST(StrToMD5, Rfc1321VectorsAndUtf8Texts) {
    // Digests are expected as 32 lower-case hex digits. The two longest ASCII texts need a second
    // 64-byte block: 80 characters exceed one, and 62 leave no room for the padding byte and the
    // 8-byte length (62 + 9 = 71).
    const std::vector<std::pair<const char *, const char *>> vectors = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Texts outside ASCII are hashed as their UTF-8 bytes.
        {"密码", "a8105204604a0b11e916f3879aae3b0b"},
        {"??", "ea03fcb8c47822bce772cf6c07d0ebbb"},
    };
    for (const auto &[text, digest] : vectors)
        EXPECT_EQ(StrToMD5(QString::fromUtf8(text)), QString::fromLatin1(digest)) << text;
    // Two Chinese passwords of the same length no longer share the digest of "??".
    const QString password = QStringLiteral("密码");
    EXPECT_NE(StrToMD5(password), StrToMD5(QStringLiteral("??")));
    EXPECT_NE(StrToMD5(password), StrToMD5(QStringLiteral("中文")));
}

TEST(ShowMessageBox, KindCaptionAndAnswerPassThrough) {
    const QString formerTitle = ApplicationTitle();
    SetApplicationTitle(QStringLiteral("Slatehub"));
    TBoxRecorder boxes;
    const std::vector<std::pair<TMessageKind, TAnswer>> cases = {
        {TMessageKind::Notice, TAnswer::Ok},
        {TMessageKind::Question, TAnswer::Yes},
        {TMessageKind::Question, TAnswer::No},
    };
    for (const auto &[kind, answer] : cases) {
        boxes.answer = answer;
        // size() is 0, 1 and 2 in the three rounds, so each box has its own text and a record left
        // from an earlier round cannot pass.
        const QString text = QStringLiteral("text %1").arg(boxes.asked.size());
        EXPECT_EQ(ShowMessageBox(text, kind), answer);
        // Calling back() on an empty vector is undefined, so the test stops here if the handler
        // was not reached.
        ASSERT_FALSE(boxes.asked.empty());
        EXPECT_EQ(boxes.asked.back().kind, kind);
        EXPECT_EQ(boxes.asked.back().caption, QStringLiteral("Slatehub"));
        EXPECT_EQ(boxes.asked.back().text, text);
    }
    SetApplicationTitle(formerTitle);
}

TEST(ShowMessageBox, WithoutHandlerNothingStartsUnasked) {
    const TMessageBoxHandler former = SetMessageBoxHandler(nullptr);
    EXPECT_EQ(ShowMessageBox(QStringLiteral("n"), TMessageKind::Notice), TAnswer::Ok);
    // With nobody to ask, a question counts as declined, so a step that waits for Yes does not
    // run.
    EXPECT_EQ(ShowMessageBox(QStringLiteral("q"), TMessageKind::Question), TAnswer::No);
    SetMessageBoxHandler(former);
}

TEST(SelectFolder, GoesThroughTheHandler) {
    QString started;
    const TFolderPickerHandler former = SetFolderPickerHandler([&](const QString &start) {
        started = start;
        return QStringLiteral("/srv/library");
    });
    // The picker answers without a closing slash and SelectFolder adds it, so callers can append a
    // name directly.
    EXPECT_EQ(SelectFolder(QStringLiteral("/home")), QStringLiteral("/srv/library/"));
    EXPECT_EQ(started, QStringLiteral("/home"));
    // An empty answer must stay empty. With a slash added it would name the root folder.
    SetFolderPickerHandler([](const QString &) { return QString(); });
    EXPECT_EQ(SelectFolder(QString()), QString());
    SetFolderPickerHandler(former);
}

TEST(Files, FindFilesSizesAndPaths) {
    QTemporaryDir dir;
    const QString root = dir.path();
    WriteFile(root + QStringLiteral("/a.txt"), "12345");
    WriteFile(root + QStringLiteral("/.hidden"), "h");
    WriteFile(root + QStringLiteral("/sub/b.bin"), "b");
    WriteFile(root + QStringLiteral("/sub/deeper/c.txt"), "c");
    QDir().mkpath(root + QStringLiteral("/empty"));

    EXPECT_EQ(Tree(root), (QStringList{".hidden", "a.txt", "sub/b.bin", "sub/deeper/c.txt"}));
    // The mask also picks the folders that are entered: "sub" does not match "*.txt".
    QStringList texts;
    // The slash at the end of the start folder must not be doubled in the paths found.
    FindFiles(root + QLatin1Char('/'), QStringLiteral("*.txt"), &texts);
    EXPECT_EQ(texts, QStringList{root + QStringLiteral("/a.txt")});
    QStringList none;
    // A missing folder adds nothing to the list and is not an error.
    FindFiles(root + QStringLiteral("/missing"), QStringLiteral("*"), &none);
    EXPECT_TRUE(none.isEmpty());
    // A null list is accepted; there is nothing to compare, the call just has to return.
    FindFiles(root, QStringLiteral("*"), nullptr);

    EXPECT_EQ(FileSizeOf(root + QStringLiteral("/a.txt")), 5);
    // A missing path and a folder both give 0, so a size of 0 does not show that a file exists.
    EXPECT_EQ(FileSizeOf(root + QStringLiteral("/missing")), 0);
    EXPECT_EQ(FileSizeOf(root + QStringLiteral("/sub")), 0);
    EXPECT_TRUE(GetTempDir().endsWith(QLatin1Char('/')));
    EXPECT_TRUE(GetLocalAppDataDir().endsWith(QLatin1Char('/')));
}

// The XDG rules: an absolute XDG_DATA_HOME is taken, a relative one ignored as if unset.
TEST(Files, DataHomeFollowsTheXdgRules) {
    const QByteArray former = qgetenv("XDG_DATA_HOME");
    // An unset variable and one set to an empty text compare equal once read, so this flag decides
    // how the variable is put back.
    const bool had = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QString fallback = QDir::homePath() + QStringLiteral("/.local/share/");
    const struct {
        const char *value;
        QString expected;
    } cases[] = {
        {"/srv/data", QStringLiteral("/srv/data/")}, {"relative/data", fallback}, {"", fallback}};
    for (const auto &c : cases) {
        // The variable has to be read anew on each call: a folder remembered from the first case
        // would fail the second.
        qputenv("XDG_DATA_HOME", c.value);
        EXPECT_EQ(GetLocalAppDataDir(), c.expected) << c.value;
    }
    if (had)
        qputenv("XDG_DATA_HOME", former);
    else
        qunsetenv("XDG_DATA_HOME");
}

TEST(DeletePath, WildcardsFilesAndTrees) {
    QTemporaryDir dir;
    const QString root = dir.path();
    const auto fill = [&] {
        WriteFile(root + QStringLiteral("/t/a.txt"), "a");
        WriteFile(root + QStringLiteral("/t/b.bmp"), "b");
        WriteFile(root + QStringLiteral("/t/noext"), "n");
        WriteFile(root + QStringLiteral("/t/.hidden"), "h");
        WriteFile(root + QStringLiteral("/t/sub/c.txt"), "c");
    };
    fill();
    // The mask applies to the folder's own entries only: sub/c.txt fits "*.txt" too, but stays.
    EXPECT_TRUE(DeletePath(root + QStringLiteral("/t/*.txt")));
    EXPECT_EQ(Tree(root + QStringLiteral("/t")),
              (QStringList{".hidden", "b.bmp", "noext", "sub/c.txt"}));

    // "*.*" empties the folder, names without a dot included, and keeps it.
    EXPECT_TRUE(DeletePath(root + QStringLiteral("/t/*.*")));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/t")).isDir());
    EXPECT_TRUE(QDir(root + QStringLiteral("/t"))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_TRUE(DeletePath(root + QStringLiteral("/t/*.*"))); // nothing left to remove

    // The folder was emptied above, so the tree is built again for the deletions by plain path.
    fill();
    EXPECT_TRUE(DeletePath(root + QStringLiteral("/t/a.txt")));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/t/a.txt")));
    EXPECT_TRUE(DeletePath(root + QStringLiteral("/t")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/t")));
    // A plain path that does not exist is a failure, unlike a mask that finds nothing to remove.
    EXPECT_FALSE(DeletePath(root + QStringLiteral("/t")));

    // A link is removed, never what it points at.
    WriteFile(root + QStringLiteral("/keep/k.txt"), "k");
    // QFile::link takes the existing target first and the name of the new link second.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/keep"), root + QStringLiteral("/link")));
    EXPECT_TRUE(DeletePath(root + QStringLiteral("/link")));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/keep/k.txt")));
}

// A folder of this account's cache, which another account cannot plant a link in.
class ProgramCacheTest : public ::testing::Test {
protected:
    // Moves the cache below scratch before the test body runs, so ProgramCacheDir creates its
    // folders there and not in the account's real cache, and they go away with scratch.
    void SetUp() override {
        former = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("cache"))));
    }
    void TearDown() override {
        // qgetenv gives a null array only for an unset variable. Testing isEmpty() instead would
        // unset one that had been set to an empty text.
        if (former.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", former);
    }
    // Permission bits of the entry itself, or -1 if it cannot be read. lstat does not follow a
    // link, but a closing slash would make the system resolve it, so callers pass the path through
    // QDir::cleanPath first.
    static int Mode(const QString &path) {
        struct stat info {};
        return lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                      : -1;
    }
    QTemporaryDir scratch;
    QByteArray former;
};

TEST_F(ProgramCacheTest, OneFolderOfMode0700PerProgramFolder) {
    const QString one = ProgramCacheDir(scratch.filePath(QStringLiteral("one")));
    const QString two = ProgramCacheDir(scratch.filePath(QStringLiteral("two")));
    ASSERT_FALSE(one.isEmpty());
    ASSERT_FALSE(two.isEmpty());
    EXPECT_NE(one, two);
    EXPECT_TRUE(one.startsWith(scratch.filePath(QStringLiteral("cache/")))) << qPrintable(one);
    // The same program folder leads to the same cache folder, and finding it already there is no
    // reason to refuse it.
    EXPECT_EQ(ProgramCacheDir(scratch.filePath(QStringLiteral("one"))), one);
    // The returned path ends in a slash, so adding ".." names the folder above it. That one must
    // be closed to other accounts as well, or the program folder could be swapped from there.
    for (const QString &folder :
         {one, two, QFileInfo(one + QStringLiteral("..")).absoluteFilePath()})
        EXPECT_EQ(Mode(QDir::cleanPath(folder)), 0700) << qPrintable(folder);

    // A link in its place is refused, not followed.
    const QString elsewhere = scratch.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // A link cannot be made under a name that is taken, so the real folder has to go first.
    ASSERT_TRUE(QDir(one).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, QDir::cleanPath(one)));
    // Refusal shows as an empty path, which callers must check before they append a file name.
    EXPECT_EQ(ProgramCacheDir(scratch.filePath(QStringLiteral("one"))), QString());
}

TEST_F(ProgramCacheTest, EmptyingNeverFollowsALink) {
    const QString folder = ProgramCacheDir(scratch.filePath(QStringLiteral("program")));
    ASSERT_FALSE(folder.isEmpty());
    // Lies outside the folder being emptied; victim.png in it must survive each round below.
    const QString target = scratch.filePath(QStringLiteral("target"));
    WriteFile(target + QStringLiteral("/victim.png"), "v");
    WriteFile(folder + QStringLiteral("a.png"), "a");
    WriteFile(folder + QStringLiteral(".hidden"), "h");
    WriteFile(folder + QStringLiteral("sub/b.png"), "b");
    // A link to a folder and one to a file, in the folder and in a folder below it.
    ASSERT_TRUE(QFile::link(target, folder + QStringLiteral("linked")));
    ASSERT_TRUE(
        QFile::link(target + QStringLiteral("/victim.png"), folder + QStringLiteral("x.png")));
    // The same trap one level down, since the descent into sub must stop at links too.
    ASSERT_TRUE(QFile::link(target, folder + QStringLiteral("sub/deeper")));

    EXPECT_TRUE(EmptyFolderNoFollow(folder));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Hidden and System make the listing complete; without them a leftover dot file or a broken
    // link would go unnoticed.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/victim.png")));

    // The folder itself swapped for a link: the link goes, a folder of ours comes.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QFile::link(target, QDir::cleanPath(folder)));
    EXPECT_TRUE(EmptyFolderNoFollow(folder));
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/victim.png")));
    // The closing slash is cut off because with it the path would stand for what a link points at.
    EXPECT_FALSE(QFileInfo(QDir::cleanPath(folder)).isSymLink());
    EXPECT_EQ(Mode(QDir::cleanPath(folder)), 0700);
}

TEST(CopyToFolder, ReplaceQuestionAnsweredYesAndNo) {
    QTemporaryDir dir;
    const QString root = dir.path();
    // The same name with different content in both folders, so reading the target tells which file
    // won.
    WriteFile(root + QStringLiteral("/src/game.apk"), "new");
    WriteFile(root + QStringLiteral("/lib/game.apk"), "old");
    TBoxRecorder boxes;

    boxes.answer = TAnswer::No;
    // Answering No skips the file but is no failure: the result is still true.
    EXPECT_TRUE(
        CopyToFolder({root + QStringLiteral("/src/game.apk")}, root + QStringLiteral("/lib/")));
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].kind, TMessageKind::Question);
    EXPECT_TRUE(boxes.asked[0].text.contains(QStringLiteral("game.apk")));
    EXPECT_EQ(ReadFile(root + QStringLiteral("/lib/game.apk")), "old");

    boxes.answer = TAnswer::Yes;
    EXPECT_TRUE(
        CopyToFolder({root + QStringLiteral("/src/game.apk")}, root + QStringLiteral("/lib")));
    // One more box than before: the earlier No is not remembered, and the question comes once per
    // call here.
    EXPECT_EQ(boxes.asked.size(), 2u);
    EXPECT_EQ(ReadFile(root + QStringLiteral("/lib/game.apk")), "new");
}

TEST(CopyToFolder, TreesProgressAndRefusals) {
    QTemporaryDir dir;
    const QString root = dir.path();
    WriteFile(root + QStringLiteral("/photos/a.jpg"), QByteArray(3 << 20, 'a'));
    WriteFile(root + QStringLiteral("/photos/2024/b.jpg"), "b");
    QDir().mkpath(root + QStringLiteral("/photos/empty"));
    WriteFile(root + QStringLiteral("/notes.txt"), "n");
    TBoxRecorder boxes;

    std::vector<std::pair<qint64, qint64>> reports;
    // Returning true lets the copy go on; false cancels it.
    const TCopyProgressHandler former = SetCopyProgressHandler([&](qint64 done, qint64 total) {
        reports.emplace_back(done, total);
        return true;
    });
    // The slash after "photos" makes no difference: the folder itself arrives in the target, not
    // just its content. The target and its parent do not exist yet and are created.
    EXPECT_TRUE(
        CopyToFolder({root + QStringLiteral("/photos/"), root + QStringLiteral("/notes.txt")},
                     root + QStringLiteral("/out/files")));
    EXPECT_EQ(Tree(root + QStringLiteral("/out/files")),
              (QStringList{"notes.txt", "photos/2024/b.jpg", "photos/a.jpg"}));
    // Checked on its own because Tree lists files only.
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/out/files/photos/empty")).isDir());
    EXPECT_EQ(ReadFile(root + QStringLiteral("/out/files/photos/a.jpg")).size(), 3 << 20);
    // 3145728 bytes of a.jpg plus one byte each for b.jpg and notes.txt, 3145730 in all. The first
    // report already carries this sum, so the sizes are added up before any copying.
    const qint64 total = (3 << 20) + 2;
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), std::make_pair(qint64(0), total));
    EXPECT_EQ(reports.back(), std::make_pair(total, total));
    // The count runs on across files and never drops back when the next one begins.
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_LE(reports[i - 1].first, reports[i].first);
    // Nothing in the target was replaced, so there was nothing to ask.
    EXPECT_TRUE(boxes.asked.empty());

    // Cancelled in the middle: false, and the file being replaced keeps its content.
    boxes.answer = TAnswer::Yes;
    WriteFile(root + QStringLiteral("/out/files/photos/a.jpg"), "kept");
    WriteFile(root + QStringLiteral("/photos/a.jpg"), QByteArray(3 << 20, 'z'));
    // Lets the report of 0 bytes pass and cancels at the first one of 1048576 or more, by which
    // time part of the 3 MiB file may have been copied.
    SetCopyProgressHandler([](qint64 done, qint64) { return done < (1 << 20); });
    EXPECT_FALSE(CopyToFolder({root + QStringLiteral("/photos/a.jpg")},
                              root + QStringLiteral("/out/files/photos")));
    // For this to hold, new content must not be written over the old file before it is complete.
    EXPECT_EQ(ReadFile(root + QStringLiteral("/out/files/photos/a.jpg")), "kept");
    SetCopyProgressHandler(former);

    // A missing source copies nothing; a folder never goes into itself.
    EXPECT_FALSE(CopyToFolder({root + QStringLiteral("/notes.txt"), root + QStringLiteral("/nope")},
                              root + QStringLiteral("/other")));
    // notes.txt exists and comes first, yet not even the target folder appears: the sources are
    // checked before anything is written.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/other")));
    // A copy placed inside its own source could keep finding the files it has just written.
    EXPECT_FALSE(
        CopyToFolder({root + QStringLiteral("/photos")}, root + QStringLiteral("/photos/2024")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/photos/2024/photos")));
}

TEST(Drawing, ColorToARGB) {
    // The input is 0x00BBGGRR, so red and blue change places: 0x00123456 has blue 12, green 34 and
    // red 56 and becomes 0xFF563412. The top byte of the input is ignored, and the result is
    // opaque in each case.
    const std::vector<std::pair<unsigned int, unsigned int>> cases = {
        {0x000000FF, 0xFFFF0000}, {0x0000FF00, 0xFF00FF00}, {0x00FF0000, 0xFF0000FF},
        {0x00123456, 0xFF563412}, {0xAB123456, 0xFF563412}, {0x00000000, 0xFF000000},
    };
    for (const auto &[bgr, argb] : cases)
        EXPECT_EQ(ColorToARGB(bgr), argb) << std::hex << bgr;
}

TEST(Drawing, RoundRectPathAndDrawRoundRect) {
    // The arguments are left, top, width and height, so the far edges lie at x = 110 and y = 70.
    // The point (109.5, 69.5) is inside that rectangle but outside the rounded path.
    const QPainterPath path = RoundRectPath(10, 20, 100, 50, 10);
    EXPECT_EQ(path.boundingRect(), QRectF(10, 20, 100, 50));
    EXPECT_TRUE(path.contains(QPointF(60, 45)));
    EXPECT_TRUE(path.contains(QPointF(60, 20.5)));    // straight top edge
    EXPECT_FALSE(path.contains(QPointF(10.5, 20.5))); // cut-off corners
    EXPECT_FALSE(path.contains(QPointF(109.5, 69.5)));
    EXPECT_TRUE(path.contains(QPointF(12, 45)));

    QImage image(120, 80, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The inner scope ends the painter before the pixels are read and the image is filled
        // again.
        QPainter painter(&image);
        // Outline blue, fill red, both given as 0x00BBGGRR.
        DrawRoundRect(painter, 0x00FF0000, 0x000000FF, 10, 10, 110, 70, 8, 4, true);
    }
    EXPECT_EQ(image.pixel(60, 40), 0xFFFF0000u);
    EXPECT_EQ(image.pixel(60, 8), 0xFF0000FFu); // outer half of the outline
    EXPECT_EQ(image.pixel(1, 1), 0xFFFFFFFFu);

    // Wipes the red of the first drawing, which would otherwise still be in the middle when the
    // unfilled outline is checked.
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        DrawRoundRect(painter, 0x00FF0000, 0x000000FF, 10, 10, 110, 70, 8, 4, false);
    }
    // With false as the last argument the inside is not painted and keeps the white background.
    EXPECT_EQ(image.pixel(60, 40), 0xFFFFFFFFu);
}

TEST(MakeThumbnail, SizesReadBackFromTheBitmap) {
    QTemporaryDir dir;
    struct TCase {
        // The expected height is 32 times the shorter side divided by the longer one: 300x200
        // gives 21.33 and so 21, and 100x200 gives 16 just as 200x100 does. The width is 32 in
        // each case.
        int width, height, thumbHeight;
    };
    const std::vector<TCase> cases = {
        {64, 64, 32},   {200, 100, 16}, {100, 200, 16},
        {300, 200, 21}, {64, 3, 2}, // 1.5 rounds to the even 2
        {64, 5, 2},                 // 2.5 rounds to the even 2, not up to 3
        {64, 7, 4},                 // 3.5 rounds to 4
        {1000, 1, 1},               // never less than a pixel
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.width).arg(c.height).toStdString());
        QImage source(c.width, c.height, QImage::Format_ARGB32);
        source.fill(QColor(10, 200, 30));
        const QString png =
            dir.filePath(QStringLiteral("icon%1x%2.png").arg(c.width).arg(c.height));
        ASSERT_TRUE(source.save(png, "PNG"));
        const QString bmp =
            dir.filePath(QStringLiteral("thumb%1x%2.bmp").arg(c.width).arg(c.height));
        const QImage thumb = MakeThumbnail(png, bmp, 32);
        EXPECT_EQ(thumb.size(), QSize(32, c.thumbHeight));
        // "BM" are the first two bytes of a Windows bitmap, so this checks the format written and
        // not just the file name.
        EXPECT_TRUE(ReadFile(bmp).startsWith("BM"));
        const QImage back(bmp, "BMP");
        EXPECT_EQ(back.size(), QSize(32, c.thumbHeight));
        // For a height of 1 the division gives row 0, which is still inside the image.
        const QColor middle = back.pixelColor(16, c.thumbHeight / 2);
        // The source has a single colour, so scaling should keep it; the margin of 8 leaves room
        // for rounding on the way through the bitmap.
        EXPECT_NEAR(middle.green(), 200, 8);
        EXPECT_NEAR(middle.red(), 10, 8);
    }

    WriteFile(dir.filePath(QStringLiteral("broken.png")), "not an image");
    // A source that cannot be decoded gives a null image, and no bitmap is left behind that a
    // later reader could take for a thumbnail.
    EXPECT_TRUE(MakeThumbnail(dir.filePath(QStringLiteral("broken.png")),
                              dir.filePath(QStringLiteral("broken.bmp")), 32)
                    .isNull());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("broken.bmp"))));
}

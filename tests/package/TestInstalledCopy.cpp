// An installed copy (executable in <prefix>/bin, delivered files in <prefix>/share/slatehub)
// works in $XDG_DATA_HOME/Slatehub/ with the system's tools; a program folder keeps its own
// data and tools; the refresh of an installed copy stops only its own server on its port.

#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/Adb.h"
#include "device/AdbServer.h"
#include "store/Library.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

#define S QStringLiteral

bool WriteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets environment variables ("" unsets) for a scope and puts them back after it.
class TScopedEnvironment {
public:
    TScopedEnvironment(std::initializer_list<std::pair<const char *, QString>> values) {
        for (const auto &[name, value] : values) {
            former.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value.toLocal8Bit());
        }
    }
    ~TScopedEnvironment() {
        for (const TFormer &f : former) {
            if (f.set)
                qputenv(f.name, f.value);
            else
                qunsetenv(f.name);
        }
    }
    TScopedEnvironment(const TScopedEnvironment &) = delete;
    TScopedEnvironment &operator=(const TScopedEnvironment &) = delete;

private:
    struct TFormer {
        const char *name;
        bool set;
        QByteArray value;
    };
    QList<TFormer> former;
};

// A prefix laid out as the package installs it, and XDG_DATA_HOME pointing into the test's
// own folder. The process-wide folders and catalogue come back afterwards.
class ProgramFolderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString prefix = dir.filePath(S("usr"));
    QString bin = prefix + S("/bin");
    QString delivered = prefix + S("/share/slatehub/");
    QString xdg = dir.filePath(S("xdg"));
    QString userDir = xdg + S("/Slatehub/");
    QByteArray deliveredLibrary = TestBytes(4096, 1);

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(bin));
        ASSERT_TRUE(WriteFile(delivered + S("data/data.db"), deliveredLibrary));
        ASSERT_TRUE(QFile::copy(BinDir() + S("Language_EN.ini"), delivered + S("Language_EN.ini")));
        formerXdg = qgetenv("XDG_DATA_HOME");
        hadXdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", xdg.toLocal8Bit());
    }

    void TearDown() override {
        if (hadXdg)
            qputenv("XDG_DATA_HOME", formerXdg);
        else
            qunsetenv("XDG_DATA_HOME");
        ProgramDir = formerProgramDir;
        UserDataDir = formerUserDataDir;
        InstalledCopy = formerInstalled;
        DeliveredDir = formerDelivered;
        TTavLanguage::SetCurrent(formerLanguage);
    }

private:
    QByteArray formerXdg;
    bool hadXdg = false;
    QString formerProgramDir = ProgramDir;
    QString formerUserDataDir = UserDataDir;
    bool formerInstalled = InstalledCopy;
    QString formerDelivered = DeliveredDir;
    std::shared_ptr<TTavLanguage> formerLanguage = TTavLanguage::Current();
};

TEST_F(ProgramFolderTest, AnInstalledCopyWorksInThePerUserFolder) {
    const Library::TStart start = Library::SetUpProgramFolder(bin);
    ASSERT_EQ(start.Error, QString());
    EXPECT_TRUE(InstalledCopy);
    EXPECT_EQ(ProgramDir, userDir);
    EXPECT_EQ(Library::DatabasePath(), userDir + S("data/data.db"));
    EXPECT_EQ(ReadFile(Library::DatabasePath()), deliveredLibrary);
    EXPECT_TRUE(QFileInfo(Library::DatabasePath()).isWritable());
    // Library copies and icons: all of them the operator's own.
    EXPECT_TRUE(QFileInfo(Library::AppFolder()).isDir());
    EXPECT_TRUE(Library::AppFolder().startsWith(userDir));
    EXPECT_TRUE(Library::IconFolder().startsWith(userDir));
    // The tools are the system's, the texts the delivered ones.
    EXPECT_EQ(ToolPath(S("adb")), SystemToolPath(S("adb")));
    EXPECT_TRUE(QFileInfo(ToolPath(S("aapt"))).isExecutable()) << qPrintable(ToolPath(S("aapt")));
    EXPECT_TRUE(QFileInfo(ToolPath(S("7z"))).isExecutable()) << qPrintable(ToolPath(S("7z")));
    EXPECT_EQ(start.Language->LanguageFile().left(delivered.size()), delivered);
    // Nothing was written beside the program or into the delivered files.
    EXPECT_EQ(QDir(bin).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(ReadFile(delivered + S("data/data.db")), deliveredLibrary);
}

TEST_F(ProgramFolderTest, TheOperatorsLibraryStaysAtTheNextStart) {
    ASSERT_EQ(Library::SetUpProgramFolder(bin).Error, QString());
    const QByteArray mine = TestBytes(8192, 2);
    ASSERT_TRUE(WriteFile(Library::DatabasePath(), mine));
    ASSERT_EQ(Library::SetUpProgramFolder(bin).Error, QString());
    EXPECT_EQ(ReadFile(userDir + S("data/data.db")), mine);
    EXPECT_EQ(QDir(userDir + S("data")).entryList(QDir::Files), QStringList{S("data.db")});
}

// A folder with data/ of its own is a program folder even beside delivered files (a copied
// program folder, the demo, the tests); so is one with neither, whose missing library the
// login then names.
TEST_F(ProgramFolderTest, AProgramFolderKeepsItsOwnDataAndTools) {
    struct TCase {
        const char *name;
        bool ownData;
    };
    for (const TCase &c : {TCase{"own data/", true}, TCase{"no delivered files", false}}) {
        SCOPED_TRACE(c.name);
        QString folder = bin;
        if (c.ownData) {
            ASSERT_TRUE(WriteFile(bin + S("/data/data.db"), TestBytes(512, 3)));
        } else {
            folder = dir.filePath(S("elsewhere"));
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        const Library::TStart start = Library::SetUpProgramFolder(folder);
        ASSERT_EQ(start.Error, QString());
        EXPECT_FALSE(InstalledCopy);
        EXPECT_EQ(ProgramDir, folder + u'/');
        EXPECT_EQ(Library::DatabasePath(), folder + S("/data/data.db"));
        EXPECT_EQ(ToolPath(S("adb")), folder + S("/tools/adb"));
        EXPECT_EQ(start.Language->LanguageFile(),
                  folder + S("/Language_") + start.LanguageCode + S(".ini"));
        // The per-user folder holds only the app icons of a program folder, never a library.
        EXPECT_FALSE(QFileInfo::exists(userDir + S("data")));
        EXPECT_FALSE(QFileInfo::exists(userDir + S("Config.ini")));
    }
}

// The first start writes Config.ini in the language of the desktop; later starts, and the
// folders of today's users that have a library and no Config.ini, keep what is there.
TEST_F(ProgramFolderTest, AFirstStartSpeaksTheLanguageOfTheLocale) {
    for (const auto &[locale, code] :
         {std::pair{S("zh_CN.UTF-8"), S("CN")}, std::pair{S("en_GB.UTF-8"), S("EN")}}) {
        SCOPED_TRACE(qPrintable(locale));
        ASSERT_TRUE(QDir(userDir).removeRecursively());
        const TScopedEnvironment env{
            {"LANGUAGE", {}}, {"LC_ALL", {}}, {"LC_MESSAGES", {}}, {"LANG", locale}};
        const Library::TStart start = Library::SetUpProgramFolder(bin);
        ASSERT_EQ(start.Error, QString());
        EXPECT_EQ(start.LanguageCode, code);
        EXPECT_TRUE(ReadFile(userDir + S("Config.ini")).contains("LANGUAGE=" + code.toLatin1()));
    }
    // English now; the operator's choice of Chinese stays under an English locale.
    const TScopedEnvironment env{
        {"LANGUAGE", {}}, {"LC_ALL", {}}, {"LC_MESSAGES", {}}, {"LANG", S("en_US.UTF-8")}};
    ASSERT_TRUE(WriteFile(userDir + S("Config.ini"), "[SYSTEM]\nLANGUAGE=CN\n"));
    EXPECT_EQ(Library::SetUpProgramFolder(bin).LanguageCode, S("CN"));

    ASSERT_TRUE(QFile::remove(userDir + S("Config.ini")));
    ASSERT_EQ(Library::SetUpProgramFolder(bin).Error, QString());
    EXPECT_FALSE(QFileInfo::exists(userDir + S("Config.ini")));
}

// The XDG rules: a relative XDG_DATA_HOME is ignored, the folder is below ~/.local/share.
TEST_F(ProgramFolderTest, ARelativeXdgDataHomeIsIgnored) {
    const QString home = dir.filePath(S("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    const TScopedEnvironment env{{"XDG_DATA_HOME", S("relative/xdg")}, {"HOME", home}};
    const Library::TStart start = Library::SetUpProgramFolder(bin);
    ASSERT_EQ(start.Error, QString());
    EXPECT_EQ(ProgramDir, home + S("/.local/share/Slatehub/"));
    EXPECT_TRUE(QFileInfo(home + S("/.local/share/Slatehub/data/data.db")).isFile());
    EXPECT_FALSE(QFileInfo::exists(S("relative")));
}

TEST_F(ProgramFolderTest, APerUserFolderThatCannotBeMadeIsAnError) {
    // XDG_DATA_HOME names a file: nothing can be made below it.
    ASSERT_TRUE(WriteFile(xdg, "not a folder"));
    const Library::TStart start = Library::SetUpProgramFolder(bin);
    EXPECT_NE(start.Error, QString());
    EXPECT_TRUE(start.Error.contains(userDir)) << qPrintable(start.Error);
}

// Two adb servers from a copy of adb in the test's own folder: only the one on the given
// port goes.
TEST(AdbServerStop, StopsOnlyTheServerOnItsPort) {
    QTemporaryDir dir;
    const QString adb = dir.filePath(S("adb"));
    ASSERT_TRUE(QFile::copy(BinDir() + S("tools/adb"), adb));
    const auto freePort = [] {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost) ? QString::number(probe.serverPort())
                                                     : QString();
    };
    const QString ours = freePort();
    QString other = freePort();
    while (other == ours)
        other = freePort();
    ASSERT_FALSE(ours.isEmpty());
    ASSERT_FALSE(other.isEmpty());
    for (const QString &port : {ours, other})
        ASSERT_EQ(QProcess::execute(adb, {S("-P"), port, S("start-server")}), 0);

    EXPECT_TRUE(Adb::StopServerOnPort(adb, ours));
    // A client would start a new server: only the listening socket tells.
    const auto listening = [](const QString &port) {
        QTcpServer probe;
        return !probe.listen(QHostAddress::LocalHost, quint16(port.toUInt()));
    };
    EXPECT_TRUE(WaitFor([&] { return !listening(ours); }));
    EXPECT_TRUE(listening(other));
    EXPECT_FALSE(Adb::StopServerOnPort(adb, ours));

    QProcess::execute(adb, {S("-P"), other, S("kill-server")});
    QProcess::execute(adb, {S("-P"), ours, S("kill-server")});
}

} // namespace

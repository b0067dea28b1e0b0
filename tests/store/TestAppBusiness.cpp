#include "../support/TestSupport.h"
#include "StoreTestSupport.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QStringList Names(const QList<TGroupInfo> &groups) {
    QStringList names;
    for (const TGroupInfo &group : groups)
        names.append(group.GroupName);
    return names;
}

QStringList Labels(const QList<TApkInfo> &apps) {
    QStringList labels;
    for (const TApkInfo &app : apps)
        labels.append(app.App.AppName);
    return labels;
}

QString CountOf(const QString &table) {
    TDbTablePtr result = Db.Query(QStringLiteral("SELECT count(*) AS n FROM ") + table);
    const QString count = result ? result->FieldAsString(QStringLiteral("n")) : QString();
    Db.ReleaseQuery(result);
    return count;
}

// An app row as an import would leave it, without running the tools.
void InsertApp(const QString &groupId, const QString &label, const QString &package) {
    ASSERT_TRUE(Db.ExecSQL(
        QStringLiteral("INSERT INTO tav_app (group_id, apk_name, app_name, "
                       "version, package) VALUES (?, ?, ?, ?, ?)"),
        {groupId, label + QStringLiteral(".apk"), label, QStringLiteral("1.0"), package}));
}

class AppBusiness : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(program.isValid());
        path = CopyDeliveredDb(program.path());
        ASSERT_FALSE(path.isEmpty());
        ASSERT_TRUE(Db.Open(path));
    }
    void TearDown() override { Db.Close(); }

    TTempProgramDir program;
    QString path;
};

} // namespace

TEST_F(AppBusiness, BlankNamesAndIdsAreRefused) {
    const QStringList blanks = {QString(), QStringLiteral("   "), QStringLiteral("\t\r\n"),
                                QStringLiteral("\x01 \x1f"), QStringLiteral("\u3000")};
    ASSERT_TRUE(AddGroup(QStringLiteral("g")));
    InsertApp(QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("p"));
    ASSERT_TRUE(AddFile(QStringLiteral("f.txt"), QStringLiteral("1B")));
    for (const QString &blank : blanks) {
        SCOPED_TRACE(blank.toStdString());
        EXPECT_FALSE(AddGroup(blank));
        EXPECT_FALSE(RenameGroup(blank, QStringLiteral("x")));
        EXPECT_FALSE(RenameGroup(QStringLiteral("1"), blank));
        EXPECT_FALSE(DeleteGroup(blank));
        EXPECT_FALSE(AddApp(QStringLiteral("1"), blank, program.path()));
        EXPECT_FALSE(SetAppGroup(blank, QStringLiteral("1")));
        EXPECT_FALSE(SetAppGroup(QStringLiteral("1"), blank));
        EXPECT_FALSE(DeleteApp(blank));
        EXPECT_FALSE(DeleteGroupApps(blank));
        EXPECT_FALSE(AddFile(blank, QStringLiteral("1B")));
        EXPECT_FALSE(AddFile(QStringLiteral("x"), blank));
        EXPECT_FALSE(DeleteLibraryFile(blank));
    }
    EXPECT_EQ(Names(GetGroups()), QStringList{QStringLiteral("g")});
    EXPECT_EQ(CountOf(QStringLiteral("tav_app")), QStringLiteral("1"));
    EXPECT_EQ(GetApps(QStringLiteral("1")).value(0).GroupId, QStringLiteral("1"));
    EXPECT_EQ(GetFiles().size(), 1);
}

TEST_F(AppBusiness, GroupsKeepTheirNamesAsGiven) {
    const QStringList names = {QStringLiteral("  padded  "), QStringLiteral("Tom's"),
                               QStringLiteral("游戏"), QStringLiteral("Alpha"),
                               QStringLiteral("beta")};
    for (const QString &name : names)
        ASSERT_TRUE(AddGroup(name));
    // SQLite's byte order: blank < upper case < lower case < UTF-8 multibyte.
    const QList<TGroupInfo> groups = GetGroups();
    EXPECT_EQ(Names(groups), (QStringList{QStringLiteral("  padded  "), QStringLiteral("Alpha"),
                                          QStringLiteral("Tom's"), QStringLiteral("beta"),
                                          QStringLiteral("游戏")}));
    EXPECT_EQ(groups.at(0).Id, QStringLiteral("1"));

    EXPECT_TRUE(RenameGroup(QStringLiteral("2"), QStringLiteral("Tom's renamed")));
    EXPECT_TRUE(RenameGroup(QStringLiteral("999"), QStringLiteral("nobody"))); // no row: still ran
    EXPECT_TRUE(Names(GetGroups()).contains(QStringLiteral("Tom's renamed")));
    EXPECT_FALSE(Names(GetGroups()).contains(QStringLiteral("nobody")));
}

TEST_F(AppBusiness, GetAppsListsAllForZeroOrBlankAndOneGroupOtherwise) {
    ASSERT_TRUE(AddGroup(QStringLiteral("Games")));  // 1
    ASSERT_TRUE(AddGroup(QStringLiteral("Office"))); // 2
    InsertApp(QStringLiteral("2"), QStringLiteral("Writer"), QStringLiteral("com.w"));
    InsertApp(QStringLiteral("1"), QStringLiteral("Zombies"), QStringLiteral("com.z"));
    InsertApp(QStringLiteral("0"), QStringLiteral("Loose"), QStringLiteral("com.l"));
    InsertApp(QStringLiteral("1"), QStringLiteral("Asteroids"), QStringLiteral("com.a"));
    InsertApp(QStringLiteral("2"), QStringLiteral("Calc"), QStringLiteral("com.c"));

    const QStringList all = {QStringLiteral("Loose"), QStringLiteral("Asteroids"),
                             QStringLiteral("Zombies"), QStringLiteral("Calc"),
                             QStringLiteral("Writer")};
    for (const QString &id :
         {QStringLiteral("0"), QString(), QStringLiteral(" 0 "), QStringLiteral("\t")})
        EXPECT_EQ(Labels(GetApps(id)), all) << id.toStdString();
    EXPECT_EQ(Labels(GetApps(QStringLiteral("1"))),
              (QStringList{QStringLiteral("Asteroids"), QStringLiteral("Zombies")}));
    EXPECT_TRUE(GetApps(QStringLiteral("42")).isEmpty());

    const TApkInfo calc = GetApps(QStringLiteral("2")).at(0);
    EXPECT_EQ(calc.Id, QStringLiteral("5"));
    EXPECT_EQ(calc.GroupId, QStringLiteral("2"));
    EXPECT_EQ(calc.GroupName, QStringLiteral("Office"));
    EXPECT_EQ(calc.ApkName, QStringLiteral("Calc.apk"));
    EXPECT_EQ(calc.App.AppName, QStringLiteral("Calc"));
    EXPECT_EQ(calc.App.PackageName, QStringLiteral("com.c"));
    EXPECT_EQ(calc.App.Version, QStringLiteral("1.0"));
    EXPECT_EQ(GetApps(QStringLiteral("0")).at(0).GroupName, QString());
}

TEST_F(AppBusiness, AppsOfADeletedGroupStayWithTheirOldGroupId) {
    ASSERT_TRUE(AddGroup(QStringLiteral("Old")));
    InsertApp(QStringLiteral("1"), QStringLiteral("Orphan"), QStringLiteral("com.o"));
    ASSERT_TRUE(DeleteGroup(QStringLiteral("1")));
    // A group made later never takes the deleted group's id.
    ASSERT_TRUE(AddGroup(QStringLiteral("New")));
    EXPECT_EQ(GetGroups().at(0).Id, QStringLiteral("2"));

    const QList<TApkInfo> apps = GetApps(QStringLiteral("0"));
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps.at(0).GroupId, QStringLiteral("1"));
    EXPECT_EQ(apps.at(0).GroupName, QString());
    EXPECT_EQ(Labels(GetApps(QStringLiteral("1"))), QStringList{QStringLiteral("Orphan")});
}

TEST_F(AppBusiness, MovingAndDeletingApps) {
    ASSERT_TRUE(AddGroup(QStringLiteral("A")));
    ASSERT_TRUE(AddGroup(QStringLiteral("B")));
    InsertApp(QStringLiteral("1"), QStringLiteral("one"), QStringLiteral("p1"));
    InsertApp(QStringLiteral("1"), QStringLiteral("two"), QStringLiteral("p2"));
    InsertApp(QStringLiteral("2"), QStringLiteral("three"), QStringLiteral("p3"));

    EXPECT_TRUE(SetAppGroup(QStringLiteral("1"), QStringLiteral("2")));
    EXPECT_EQ(Labels(GetApps(QStringLiteral("2"))),
              (QStringList{QStringLiteral("one"), QStringLiteral("three")}));
    EXPECT_TRUE(DeleteGroupApps(QStringLiteral("2")));
    EXPECT_EQ(Labels(GetApps(QStringLiteral("0"))), QStringList{QStringLiteral("two")});
    EXPECT_TRUE(DeleteApp(QStringLiteral("2")));
    EXPECT_TRUE(GetApps(QStringLiteral("0")).isEmpty());
    EXPECT_EQ(GetGroups().size(), 2); // groups stay
}

TEST_F(AppBusiness, FilesCarryTheirKindAndSizeAsStored) {
    ASSERT_TRUE(AddFile(QStringLiteral("syncdocs"), QStringLiteral("0")));
    ASSERT_TRUE(AddFile(QStringLiteral("report.PDF"), QStringLiteral("1.50K")));
    ASSERT_TRUE(AddFile(QStringLiteral("movie.v2.mp4"), QStringLiteral("5.00G")));
    const QList<TFileInfo> files = GetFiles();
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files.at(0).FileName, QStringLiteral("movie.v2.mp4"));
    EXPECT_EQ(files.at(0).FileKind, GetFileKind(QStringLiteral(".mp4")));
    EXPECT_EQ(files.at(1).FileName, QStringLiteral("report.PDF"));
    EXPECT_EQ(files.at(1).FileSize, QStringLiteral("1.50K"));
    EXPECT_EQ(files.at(1).FileKind, GetFileKind(QStringLiteral(".pdf")));
    EXPECT_EQ(files.at(2).FileKind, GetFileKind(QString()));
    EXPECT_NE(files.at(1).FileKind, files.at(2).FileKind);

    EXPECT_TRUE(DeleteLibraryFile(files.at(1).Id));
    EXPECT_EQ(GetFiles().size(), 2);
}

TEST_F(AppBusiness, ConfigValues) {
    EXPECT_EQ(GetConfigValue(ConfigTypeThreadCount), QStringLiteral("10"));
    EXPECT_TRUE(SetConfigValue(ConfigTypeThreadCount, QStringLiteral("25")));
    EXPECT_EQ(GetConfigValue(ConfigTypeThreadCount), QStringLiteral("25"));
    // A type without a row: nothing changes, and the statement still ran.
    EXPECT_TRUE(SetConfigValue(7, QStringLiteral("x")));
    EXPECT_EQ(GetConfigValue(7), QString());
    EXPECT_EQ(CountOf(QStringLiteral("tav_config")), QStringLiteral("2"));
}

TEST_F(AppBusiness, DeliveredPasswordIsTheBuildSetting) {
    const QString delivered = QStringLiteral(SLATEHUB_DELIVERED_PASSWORD);
    EXPECT_EQ(GetConfigValue(ConfigTypePassword), StrToMD5(delivered));
    EXPECT_TRUE(CheckPassword(delivered));
    EXPECT_FALSE(CheckPassword(delivered + QLatin1Char(' '))); // as typed, not trimmed
    EXPECT_FALSE(CheckPassword(delivered.toUpper()));
    EXPECT_FALSE(CheckPassword(QString()));
}

TEST_F(AppBusiness, UpperCaseStoredDigestNeverMatches) {
    ASSERT_TRUE(SetConfigValue(ConfigTypePassword, StrToMD5(QStringLiteral("pw")).toUpper()));
    EXPECT_FALSE(CheckPassword(QStringLiteral("pw")));
}

TEST_F(AppBusiness, ChangePasswordNeedsTheOldOne) {
    const QString delivered = QStringLiteral(SLATEHUB_DELIVERED_PASSWORD);
    const QString before = GetConfigValue(ConfigTypePassword);
    EXPECT_FALSE(ChangePassword(QStringLiteral("wrong"), QStringLiteral("new")));
    EXPECT_EQ(GetConfigValue(ConfigTypePassword), before);

    EXPECT_TRUE(ChangePassword(delivered, QStringLiteral("新密码 1")));
    EXPECT_EQ(GetConfigValue(ConfigTypePassword), StrToMD5(QStringLiteral("新密码 1")));
    EXPECT_TRUE(CheckPassword(QStringLiteral("新密码 1")));
    EXPECT_FALSE(CheckPassword(delivered));
}

TEST_F(AppBusiness, ChangePasswordReportsAFailedStore) {
    Db.Close();
    ASSERT_TRUE(Db.Open(path, TDbOpenMode::ReadOnly));
    EXPECT_FALSE(ChangePassword(QStringLiteral(SLATEHUB_DELIVERED_PASSWORD), QStringLiteral("x")));
    EXPECT_TRUE(CheckPassword(QStringLiteral(SLATEHUB_DELIVERED_PASSWORD)));
}

// ---- Databases that cannot serve -----------------------------------------------------------

namespace {

// Every operation on a database that cannot be read: empty lists, false, nothing written.
void ExpectNothingServed() {
    EXPECT_TRUE(GetGroups().isEmpty());
    EXPECT_TRUE(GetApps(QStringLiteral("0")).isEmpty());
    EXPECT_TRUE(GetFiles().isEmpty());
    EXPECT_EQ(GetConfigValue(ConfigTypeThreadCount), QString());
    EXPECT_FALSE(CheckPassword(QStringLiteral(SLATEHUB_DELIVERED_PASSWORD)));
    EXPECT_FALSE(CheckPassword(QString()));
}

void ExpectNothingStored() {
    EXPECT_FALSE(AddGroup(QStringLiteral("g")));
    EXPECT_FALSE(RenameGroup(QStringLiteral("1"), QStringLiteral("g")));
    EXPECT_FALSE(DeleteGroup(QStringLiteral("1")));
    EXPECT_FALSE(SetAppGroup(QStringLiteral("1"), QStringLiteral("1")));
    EXPECT_FALSE(DeleteApp(QStringLiteral("1")));
    EXPECT_FALSE(DeleteGroupApps(QStringLiteral("1")));
    EXPECT_FALSE(AddFile(QStringLiteral("f"), QStringLiteral("1B")));
    EXPECT_FALSE(DeleteLibraryFile(QStringLiteral("1")));
    EXPECT_FALSE(SetConfigValue(ConfigTypeThreadCount, QStringLiteral("3")));
    EXPECT_FALSE(ChangePassword(QStringLiteral(SLATEHUB_DELIVERED_PASSWORD), QStringLiteral("x")));
    // The inspection of a file that is not there finds nothing; the insert still fails.
    EXPECT_FALSE(AddApp(QStringLiteral("0"), QStringLiteral("absent.apk"), GetTempDir()));
}

void Truncate(const QString &path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.resize(size));
}

void WriteBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

TEST_F(AppBusiness, UnreadableDatabaseServesNothingAndLosesNothing) {
    ASSERT_TRUE(AddGroup(QStringLiteral("kept")));
    Db.Close();
    const QByteArray delivered = FileBytes(path);

    struct TCase {
        const char *name;
        std::function<void(const QString &)> damage;
    };
    const TCase cases[] = {
        {"no data.db", [](const QString &file) { QFile::remove(file); }},
        {"not a database",
         [](const QString &file) { WriteBytes(file, QByteArray("[SYSTEM]\nnot sqlite\n")); }},
        {"empty file", [](const QString &file) { WriteBytes(file, QByteArray()); }},
        {"truncated to one page", [](const QString &file) { Truncate(file, 4096); }},
        {"truncated mid-page", [](const QString &file) { Truncate(file, 10000); }},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, delivered);
        c.damage(path);
        const bool existed = QFileInfo::exists(path);
        const QByteArray before = FileBytes(path);
        EXPECT_FALSE(Db.Open(path)); // refused at the open, before any statement
        ExpectNothingServed();
        ExpectNothingStored();
        Db.Close();
        EXPECT_EQ(QFileInfo::exists(path), existed);
        EXPECT_EQ(FileBytes(path), before);
    }
}

namespace {

// Sets the immutable attribute, which stops even root from writing; removed again at the end.
class TImmutableFile {
public:
    explicit TImmutableFile(const QString &path) : path(path) {
        if (chattr.isEmpty())
            return;
        RunTool({chattr, QStringLiteral("+i"), path});
        QFile probe(path);
        active = !probe.open(QIODevice::ReadWrite);
    }
    ~TImmutableFile() {
        if (!chattr.isEmpty())
            RunTool({chattr, QStringLiteral("-i"), path});
    }
    bool Active() const { return active; }

private:
    const QString chattr = QStandardPaths::findExecutable(QStringLiteral("chattr"));
    QString path;
    bool active = false;
};

} // namespace

TEST_F(AppBusiness, ReadOnlyDatabaseServesButStoresNothing) {
    ASSERT_TRUE(AddGroup(QStringLiteral("kept")));
    InsertApp(QStringLiteral("1"), QStringLiteral("app"), QStringLiteral("com.kept"));
    ASSERT_TRUE(AddFile(QStringLiteral("f.txt"), QStringLiteral("1B")));
    Db.Close();
    const QByteArray before = FileBytes(path);

    const auto check = [&] {
        EXPECT_EQ(Names(GetGroups()), QStringList{QStringLiteral("kept")});
        EXPECT_EQ(GetApps(QStringLiteral("0")).size(), 1);
        EXPECT_EQ(GetFiles().size(), 1);
        EXPECT_TRUE(CheckPassword(QStringLiteral(SLATEHUB_DELIVERED_PASSWORD)));
        ExpectNothingStored();
        EXPECT_EQ(Names(GetGroups()), QStringList{QStringLiteral("kept")});
        Db.Close();
        EXPECT_EQ(FileBytes(path), before);
    };
    {
        SCOPED_TRACE("opened read-only");
        ASSERT_TRUE(Db.Open(path, TDbOpenMode::ReadOnly));
        check();
    }
    {
        // Root is not stopped by file modes; the immutable attribute stops everyone. Where
        // the file system or the account cannot set it, this half is left out.
        TImmutableFile immutable(path);
        if (!immutable.Active())
            GTEST_SKIP() << "cannot make the file immutable here";
        SCOPED_TRACE("immutable file opened for writing");
        ASSERT_TRUE(Db.Open(path));
        check();
    }
}

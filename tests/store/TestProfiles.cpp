#include "StoreTestSupport.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "store/Library.h"
#include "store/Profiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ProfilesTest : public TLibraryTest {
protected:
    void SetUp() override {
        TLibraryTest::SetUp();
        ASSERT_TRUE(InsertApp(QStringLiteral("0"), QStringLiteral("reader.apk"),
                              {QStringLiteral("Reader"), QStringLiteral("org.school.reader"),
                               QStringLiteral("2.1")}));
        ASSERT_TRUE(AddFile(QStringLiteral("maps"), QStringLiteral("0")));
        ASSERT_TRUE(AddFile(QStringLiteral("rules.pdf"), QStringLiteral("1 KB")));
    }

    static TProfile Sample(const QString &name) {
        TProfile profile;
        profile.Name = name;
        profile.Apps = {{QStringLiteral("reader.apk"), QStringLiteral("org.school.reader"), 21}};
        profile.Files = {QStringLiteral("rules.pdf"), QStringLiteral("maps")};
        profile.Remove = {QStringLiteral("com.game.blocks"), QStringLiteral("com.chat.app")};
        profile.GrantPermissions = true;
        return profile;
    }
};

QStringList Tables(TDb &db) {
    QStringList names;
    TDbTablePtr table = db.Query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = "
                                                "'table' AND name LIKE 'tav_%' ORDER BY name"));
    for (; table && !table->Eof(); table->Next())
        names.append(table->FieldAsString(0));
    db.ReleaseQuery(table);
    return names;
}

} // namespace

// The delivered library has no profile tables: the first open for writing makes them, the
// library's own rows still read, and a program that only checks and reads (as the one of
// before does: ReadOnly makes nothing) still opens it. A library opened read-only before they
// were made keeps working without them.
TEST(ProfileTables, TodaysLibraryGetsThemAndStaysOpenableAsBefore) {
    QTemporaryDir dir;
    const QString path = CopyDeliveredDb(dir.path());
    ASSERT_FALSE(path.isEmpty());
    {
        TDb before;
        ASSERT_TRUE(before.Open(path, TDbOpenMode::ReadOnly));
        EXPECT_FALSE(Profiles::HasProfileTables(before));
        EXPECT_FALSE(Profiles::MakeProfileTables(before)) << "a read-only library takes no table";
        EXPECT_FALSE(Tables(before).contains(QStringLiteral("tav_profile")));
    }

    ASSERT_TRUE(Db.Open(path));
    EXPECT_TRUE(Profiles::HasProfileTables(Db));
    const QStringList tables = Tables(Db);
    for (const char *name :
         {"tav_app", "tav_app_group", "tav_cart_profile", "tav_config", "tav_file", "tav_profile",
          "tav_profile_app", "tav_profile_file", "tav_profile_remove"})
        EXPECT_TRUE(tables.contains(QLatin1String(name))) << name;
    EXPECT_FALSE(GetConfigValue(ConfigTypePassword).isEmpty());
    bool ok = false;
    GetApps(QStringLiteral("0"), &ok);
    EXPECT_TRUE(ok);
    GetFiles(&ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(AddFile(QStringLiteral("a.txt"), QStringLiteral("1 B")));
    EXPECT_EQ(GetFiles().size(), 1);
    Db.Close();

    // Opened again: nothing is made twice, and the reading open of an older program is
    // undisturbed by the new tables.
    ASSERT_TRUE(Db.Open(path));
    EXPECT_EQ(Tables(Db), tables);
    Db.Close();
    TDb older;
    ASSERT_TRUE(older.Open(path, TDbOpenMode::ReadOnly));
    EXPECT_EQ(Tables(older), tables);
    TDbTablePtr files = older.Query(QStringLiteral("SELECT filename FROM tav_file"));
    ASSERT_TRUE(files);
    EXPECT_EQ(files->FieldAsString(0), QStringLiteral("a.txt"));
    older.ReleaseQuery(files);
}

TEST(ProfileTables, ALibraryWithoutThemRefusesProfilesWithTheReason) {
    QTemporaryDir dir;
    const QString path = CopyDeliveredDb(dir.path());
    ASSERT_TRUE(Db.Open(path, TDbOpenMode::ReadOnly));
    bool ok = true;
    EXPECT_TRUE(Profiles::ListProfiles(&ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(Profiles::FindProfile(QStringLiteral("x")));
    TProfile profile;
    profile.Name = QStringLiteral("x");
    QString reason;
    EXPECT_FALSE(Profiles::CreateProfile(profile, &reason));
    EXPECT_EQ(reason, TTavLanguage::Current()->PROFILE_NO_TABLES());
    EXPECT_FALSE(Profiles::CartProfile(QStringLiteral("local")));
    Db.Close();
}

TEST_F(ProfilesTest, CreateListShowAndDeleteKeepEveryPartInOrder) {
    QString reason;
    ASSERT_TRUE(Profiles::CreateProfile(Sample(QStringLiteral("Class 3b")), &reason))
        << qPrintable(reason);
    TProfile other;
    other.Name = QStringLiteral("五年级");
    ASSERT_TRUE(Profiles::CreateProfile(other, &reason)) << qPrintable(reason);

    bool ok = false;
    const QList<TProfile> all = Profiles::ListProfiles(&ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.at(0).Name, QStringLiteral("Class 3b"));
    EXPECT_TRUE(all.at(1).Apps.isEmpty());
    EXPECT_FALSE(all.at(1).GrantPermissions);

    const std::optional<TProfile> shown = Profiles::FindProfile(QStringLiteral("Class 3b"));
    ASSERT_TRUE(shown);
    const TProfile want = Sample(QStringLiteral("Class 3b"));
    EXPECT_EQ(shown->Apps, want.Apps);
    EXPECT_EQ(shown->Files, want.Files);
    EXPECT_EQ(shown->Remove, want.Remove);
    EXPECT_TRUE(shown->GrantPermissions);

    ASSERT_TRUE(Profiles::SetCartProfile(
        {QStringLiteral("local"), QStringLiteral("Class 3b"), true}, &reason))
        << qPrintable(reason);
    std::optional<TCartProfile> cart = Profiles::CartProfile(QStringLiteral("local"));
    ASSERT_TRUE(cart);
    EXPECT_EQ(cart->Profile, QStringLiteral("Class 3b"));
    EXPECT_TRUE(cart->ApplyOnArrival);
    ASSERT_TRUE(
        Profiles::SetCartProfile({QStringLiteral("local"), QStringLiteral("五年级"), false}));
    EXPECT_EQ(Profiles::CartProfile(QStringLiteral("local"))->Profile, QStringLiteral("五年级"));
    EXPECT_FALSE(
        Profiles::SetCartProfile({QStringLiteral("local"), QStringLiteral("none"), true}, &reason));
    EXPECT_EQ(reason, TTavLanguage::Format(TTavLanguage::Current()->PROFILE_NOT_FOUND(),
                                           {QStringLiteral("none")}));

    // Deleting a profile takes its parts and the carts' choice of it, and nothing else.
    ASSERT_TRUE(Profiles::DeleteProfile(QStringLiteral("五年级")));
    EXPECT_FALSE(Profiles::CartProfile(QStringLiteral("local")));
    EXPECT_FALSE(Profiles::FindProfile(QStringLiteral("五年级")));
    EXPECT_EQ(Profiles::FindProfile(QStringLiteral("Class 3b"))->Apps, want.Apps);
    EXPECT_FALSE(Profiles::DeleteProfile(QStringLiteral("五年级")));
    ASSERT_TRUE(Profiles::DeleteProfile(QStringLiteral("Class 3b")));
    TDbTablePtr left = Db.Query(QStringLiteral(
        "SELECT (SELECT COUNT(*) FROM tav_profile_app) + (SELECT COUNT(*) FROM tav_profile_file) "
        "+ (SELECT COUNT(*) FROM tav_profile_remove)"));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->FieldAsString(0), QStringLiteral("0"));
    Db.ReleaseQuery(left);
    EXPECT_EQ(GetFiles().size(), 2);
}

TEST_F(ProfilesTest, WhatCannotBeAProfileIsRefusedWithItsReason) {
    const auto language = TTavLanguage::Current();
    ASSERT_TRUE(Profiles::CreateProfile(Sample(QStringLiteral("Class 3b"))));
    const auto with = [](const QString &name, const std::function<void(TProfile &)> &change) {
        TProfile profile = Sample(name);
        change(profile);
        return profile;
    };
    const auto same = [](TProfile &) {};
    struct TCase {
        const char *What;
        TProfile Profile;
        QString Reason;
    };
    const QList<TCase> cases = {
        {"blank name", with(QStringLiteral("  "), same), language->PROFILE_NAME_INVALID()},
        {"blank at the start", with(QStringLiteral(" a"), same), language->PROFILE_NAME_INVALID()},
        {"blank at the end", with(QStringLiteral("a "), same), language->PROFILE_NAME_INVALID()},
        {"control character", with(QStringLiteral("a\tb"), same), language->PROFILE_NAME_INVALID()},
        {"line break", with(QStringLiteral("a\nb"), same), language->PROFILE_NAME_INVALID()},
        {"too long", with(QString(Profiles::MaxNameLength + 1, u'x'), same),
         language->PROFILE_NAME_INVALID()},
        {"taken", with(QStringLiteral("Class 3b"), same),
         TTavLanguage::Format(language->PROFILE_NAME_TAKEN(), {QStringLiteral("Class 3b")})},
        {"app not in the library",
         with(QStringLiteral("n1"),
              [](TProfile &p) {
                  p.Apps.append({QStringLiteral("gone.apk"), QStringLiteral("a.b"), 1});
              }),
         TTavLanguage::Format(language->SYSTEM_TASK_REASON_NOT_IN_LIBRARY(),
                              {QStringLiteral("gone.apk")})},
        {"file not in the library",
         with(QStringLiteral("n2"),
              [](TProfile &p) { p.Files.append(QStringLiteral("gone.txt")); }),
         TTavLanguage::Format(language->SYSTEM_TASK_REASON_NOT_IN_LIBRARY(),
                              {QStringLiteral("gone.txt")})},
        {"entry leaving the file folder",
         with(QStringLiteral("n3"), [](TProfile &p) { p.Files.append(QStringLiteral("../data")); }),
         TTavLanguage::Format(language->SYSTEM_TASK_REASON_NOT_IN_LIBRARY(),
                              {QStringLiteral("../data")})},
        {"no package name",
         with(QStringLiteral("n4"),
              [](TProfile &p) { p.Remove.append(QStringLiteral("a.b; reboot")); }),
         TTavLanguage::Format(language->PROFILE_PACKAGE_INVALID(),
                              {QStringLiteral("a.b; reboot")})},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        QString reason;
        EXPECT_FALSE(Profiles::CreateProfile(c.Profile, &reason));
        EXPECT_EQ(reason, c.Reason);
    }
    bool ok = false;
    EXPECT_EQ(Profiles::ListProfiles(&ok).size(), 1);

    // Names are values, never SQL.
    const QString quoted = QStringLiteral("x'); DROP TABLE tav_app; --");
    ASSERT_TRUE(Profiles::CreateProfile(with(quoted, same)));
    EXPECT_TRUE(Profiles::FindProfile(quoted));
    GetApps(QStringLiteral("0"), &ok);
    EXPECT_TRUE(ok);
}

TEST(ProfileApps, VersionCodeOfTheBadging) {
    struct TCase {
        const char *Report;
        std::optional<qint64> Code;
    };
    const QList<TCase> cases = {
        {"package: name='org.school.reader' versionCode='21' versionName='2.1' "
         "platformBuildVersionName='10.0.0' compileSdkVersion='29'\nsdkVersion:'15'\n",
         21},
        {"package: name='a.b' versionCode='2147483648' versionName='x'\n", 2147483648LL},
        {"package: name='a.b' versionCode='' versionName=''\n", std::nullopt},
        {"package: name='a.b'\n", std::nullopt},
        {"ERROR: dump failed because no AndroidManifest.xml found\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Report);
        EXPECT_EQ(Profiles::ParseBadgingVersionCode(QString::fromUtf8(c.Report)), c.Code);
    }
}

// The profile takes the code of the stored APK, read with the real aapt.
TEST_F(ProfilesTest, AnAppOfTheLibraryComesWithItsStoredVersionCode) {
    const QString built = BuildTestApk(sourceDir, QStringLiteral("org.school.reader"),
                                       QStringLiteral("Reader"), QStringLiteral("2.1"), {}, 37);
    ASSERT_FALSE(built.isEmpty());
    ASSERT_TRUE(
        QFile::copy(built, Library::LibraryApkPath(ProgramDir, QStringLiteral("reader.apk"))));
    const std::optional<TProfileApp> app =
        Profiles::ProfileAppFromLibrary(QStringLiteral("reader.apk"));
    ASSERT_TRUE(app);
    EXPECT_EQ(*app,
              (TProfileApp{QStringLiteral("reader.apk"), QStringLiteral("org.school.reader"), 37}));
    EXPECT_FALSE(Profiles::ProfileAppFromLibrary(QStringLiteral("gone.apk")));
}

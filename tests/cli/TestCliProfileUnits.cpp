// The profile and inventory commands' arguments.

#include "cli/CliOptions.h"

#include <gtest/gtest.h>

namespace {

TCliParseResult Parse(QStringList args) {
    args.prepend(QStringLiteral("slatehub-cli"));
    return ParseCliArguments(args);
}

} // namespace

TEST(CliProfileOptions, TakesEachPartWithItsOptions) {
    const TCliParseResult create =
        Parse({"profile", "create", "Class 3b", "--app", "reader.apk", "--file", "maps", "--app",
               "quiz.apk", "--remove", "com.game", "--grant"});
    ASSERT_TRUE(create.Error.isEmpty()) << qPrintable(create.Error);
    EXPECT_EQ(create.Options.Command, TCliCommand::Profile);
    EXPECT_EQ(create.Options.Profile, TProfilePart::Create);
    EXPECT_EQ(create.Options.ProfileName, QStringLiteral("Class 3b"));
    EXPECT_EQ(create.Options.ProfileApps, QStringList({"reader.apk", "quiz.apk"}));
    EXPECT_EQ(create.Options.ProfileFiles, QStringList({"maps"}));
    EXPECT_EQ(create.Options.ProfileRemove, QStringList({"com.game"}));
    EXPECT_TRUE(create.Options.Grant);

    const TCliParseResult apply =
        Parse({"profile", "apply", "p", "--position", "3", "--serial", "s1", "--json"});
    ASSERT_TRUE(apply.Error.isEmpty()) << qPrintable(apply.Error);
    EXPECT_EQ(apply.Options.Profile, TProfilePart::Apply);
    EXPECT_EQ(apply.Options.Positions, QList<int>({3}));
    EXPECT_EQ(Parse({"profile", "list"}).Options.Profile, TProfilePart::List);
    EXPECT_EQ(Parse({"profile", "check", "p"}).Options.Profile, TProfilePart::Check);

    const TCliParseResult inventory = Parse({"inventory", "--csv", "cart.csv", "--serial", "s1"});
    ASSERT_TRUE(inventory.Error.isEmpty()) << qPrintable(inventory.Error);
    EXPECT_EQ(inventory.Options.Command, TCliCommand::Inventory);
    EXPECT_EQ(inventory.Options.CsvFile, QStringLiteral("cart.csv"));
    EXPECT_TRUE(Parse({"inventory", "--csv", "-"}).Error.isEmpty());
}

TEST(CliProfileOptions, RefusesBadUsage) {
    const QList<QStringList> cases = {
        {"profile"},
        {"profile", "rename", "p"},
        {"profile", "show"},
        {"profile", "list", "p"},
        {"profile", "check", "p", "q"},
        {"profile", "create", "p"}, // a profile of nothing
        {"profile", "create", "p", "--app", "a.apk", "--app", "a.apk"},
        {"profile", "create", "p", "--file="},
        {"profile", "check", "p", "--app", "a.apk"}, // --app goes with create only
        {"profile", "apply", "p", "--grant"},
        {"install", "a.apk", "--remove", "com.a"},
        {"profile", "show", "p", "--position", "1"}, // only check and apply choose tablets
        {"profile", "create", "p", "--app", "a.apk", "--serial", "s1"},
        {"inventory", "extra"},
        {"inventory", "--csv="},
        {"inventory", "--csv", "-", "--json"}, // both on standard output
        {"devices", "--csv", "cart.csv"},
    };
    for (const QStringList &args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const TCliParseResult result = Parse(args);
        EXPECT_FALSE(result.Error.isEmpty());
    }
}

// The profile and inventory commands' arguments and their CSV, without tablets.

#include "cli/CliOptions.h"
#include "cli/CliProfileFormat.h"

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

TEST(CliInventoryCsv, FieldsAreQuotedAndNeverAFormula) {
    const std::pair<QString, QString> cases[] = {
        {"emulator-5554", "emulator-5554"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "\"'+1\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"a=b", "a=b"}, // only the first character starts a formula
        // Escaped as everything from a tablet is, so no cell starts with a tab either.
        {"two\nlines", "two\\nlines"},
        {"\tTAB", "\\tTAB"},
    };
    for (const auto &[text, field] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(CsvField(text), field);
    }
}

TEST(CliInventoryCsv, OneRowPerReadTabletAndAColumnPerPackage) {
    auto tablet = [](int position, const char *serial, const QMap<QString, qint64> &packages) {
        TCliInventory inventory{position, QString::fromLatin1(serial), QStringLiteral("local"), {}};
        inventory.Inventory.Read = true;
        inventory.Inventory.Packages = packages;
        return inventory;
    };
    TCliInventory unread = tablet(2, "s2", {});
    unread.Inventory.Read = false;
    unread.Inventory.Reason = QStringLiteral("error: device offline");
    const QList<TCliInventory> tablets = {
        tablet(1, "s1", {{"org.school.reader", 3}, {"com.game", -1}}),
        unread,
        tablet(0, "=s3", {{"org.school.quiz", 12}}),
    };
    EXPECT_EQ(FormatInventoryCsv(tablets),
              QStringLiteral("position,serial,cart,com.game,org.school.quiz,org.school.reader\r\n"
                             "1,s1,local,?,,3\r\n"
                             ",\"'=s3\",local,,12,\r\n"));
    EXPECT_EQ(FormatInventoryCsv({}), QStringLiteral("position,serial,cart\r\n"));
}

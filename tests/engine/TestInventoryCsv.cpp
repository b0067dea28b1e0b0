// The cart's inventory as CSV.

#include "engine/InventoryCsv.h"

#include <gtest/gtest.h>

#include <utility>

TEST(InventoryCsv, FieldsAreQuotedAndNeverAFormula) {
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

TEST(InventoryCsv, OneRowPerReadTabletAndAColumnPerPackage) {
    auto tablet = [](int position, const char *serial, const QMap<QString, qint64> &packages) {
        TInventoryRow inventory{position, QString::fromLatin1(serial), QStringLiteral("local"), {}};
        inventory.Inventory.Read = true;
        inventory.Inventory.Packages = packages;
        return inventory;
    };
    TInventoryRow unread = tablet(2, "s2", {});
    unread.Inventory.Read = false;
    unread.Inventory.Reason = QStringLiteral("error: device offline");
    const QList<TInventoryRow> tablets = {
        tablet(1, "s1", {{"org.school.reader", 3}, {"com.game", -1}}),
        unread,
        tablet(0, "=s3", {{"org.school.quiz", 12}}),
    };
    EXPECT_EQ(InventoryCsv(tablets),
              QStringLiteral("position,serial,cart,com.game,org.school.quiz,org.school.reader\r\n"
                             "1,s1,local,?,,3\r\n"
                             ",\"'=s3\",local,,12,\r\n"));
    EXPECT_EQ(InventoryCsv({}), QStringLiteral("position,serial,cart\r\n"));
}

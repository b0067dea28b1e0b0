#include "../support/PrintQt.h"
#include "common/Log.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

struct TLine {
    QtMsgType type;
    QString category, text;
};
std::vector<TLine> lines;

void Record(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    lines.push_back({type, QString::fromLatin1(context.category), text});
}

} // namespace

TEST(Log, EachModuleWritesOneWarningLineToItsCategory) {
    const std::vector<std::pair<const QLoggingCategory &, const char *>> categories = {
        {lcCommon(), "slatehub.common"}, {lcDevice(), "slatehub.device"},
        {lcStore(), "slatehub.store"},   {lcJobs(), "slatehub.jobs"},
        {lcUi(), "slatehub.ui"},         {lcCli(), "slatehub.cli"},
    };
    const QtMessageHandler former = qInstallMessageHandler(Record);
    for (const auto &[category, name] : categories) {
        lines.clear();
        // Written as given: no quotes added, no line break taken as an end.
        LogWarning(category, QStringLiteral("Device: \"X\" failed!\r\nwhy"));
        ASSERT_EQ(lines.size(), 1u) << name;
        EXPECT_EQ(lines[0].type, QtWarningMsg);
        EXPECT_EQ(lines[0].category, QLatin1String(name));
        EXPECT_EQ(lines[0].text, QStringLiteral("Device: \"X\" failed!\r\nwhy"));
    }
    // Names and answers from outside are in these lines: nothing but the line breaks reaches
    // a terminal as a control character.
    lines.clear();
    LogWarning(
        lcDevice(),
        QStringLiteral("Device: push /x/\x1b]0;owned\x07\x1b[2J.pdf failed!\r\nrm\rb\n\u202e"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text,
              QStringLiteral(
                  "Device: push /x/\\x1b]0;owned\\x07\\x1b[2J.pdf failed!\r\nrm\\rb\n\\u202e"));
    // A category switched off writes nothing.
    QLoggingCategory::setFilterRules(QStringLiteral("slatehub.store.warning=false"));
    lines.clear();
    LogWarning(lcStore(), QStringLiteral("hidden"));
    EXPECT_TRUE(lines.empty());
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(former);
}

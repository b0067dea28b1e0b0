#include "../support/PrintQt.h"
#include "common/TavFunction.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QString Helper() {
    return QStringLiteral(SLATEHUB_TOOL_HELPER);
}

QString RunHelper(const QStringList &args, int timeoutMs = -1) {
    return RunAndCapture(QStringList{Helper()} + args, timeoutMs);
}

} // namespace

TEST(SplitLines, Table) {
    struct TCase {
        QString text, separator;
        QStringList lines;
    };
    const QString cr = QStringLiteral("\r");
    const std::vector<TCase> cases = {
        {QStringLiteral("x;y;;z"), QStringLiteral(";"), {"x", "y", "", "z"}},
        {QStringLiteral("x;y;"), QStringLiteral(";"), {"x", "y"}},
        {QString(), QStringLiteral(";"), {}},
        // CR becomes CR LF, and the LF behind it makes a second break.
        {QStringLiteral("a\r\nb"), cr, {"a", "", "b"}},
        {QStringLiteral("a\rb"), cr, {"a", "b"}},
        {QStringLiteral("a\nb\r\nc\rd"), QString(), {"a", "b", "c", "d"}},
        {QStringLiteral("a\n\nb\n"), QString(), {"a", "", "b"}},
        {QStringLiteral("\n"), QString(), {""}},
        {QStringLiteral("a\tb"), QString(), {"a\tb"}},
        {QStringLiteral("ab") + QChar(u'\0') + QStringLiteral("\ncd"), QString(), {"ab"}},
        {QStringLiteral("USB\\VID_18D1&PID_4EE7\\0123"),
         QStringLiteral("&"),
         {"USB\\VID_18D1", "PID_4EE7\\0123"}},
        {QStringLiteral("a::b"), QStringLiteral("::"), {"a", "b"}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(SplitLines(c.text, c.separator), c.lines);
    }
}

TEST(ToolRunner, NothingPrintedGivesEmptyText) {
    EXPECT_EQ(RunHelper({QStringLiteral("silent")}), QString());
}

TEST(ToolRunner, MissingOrUnstartableToolGivesEmptyText) {
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain.txt")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("not a program\n");
    plain.close();
    for (const QString &tool :
         {QStringLiteral("/nonexistent/tool"), dir.path(), plain.fileName(), QString()}) {
        SCOPED_TRACE(tool.toStdString());
        EXPECT_EQ(RunAndCapture({tool, QStringLiteral("x")}), QString());
    }
    EXPECT_EQ(RunAndCapture({}), QString());
}

TEST(ToolRunner, ArgumentsReachTheToolUnchanged) {
    // No shell sees them: blanks, quotes, variables and separators stay as they are.
    const QStringList args = {QStringLiteral("a b"),     QStringLiteral("$HOME"),
                              QStringLiteral("\"q\""),   QStringLiteral("'s'"),
                              QStringLiteral(";echo x"), QStringLiteral("*"),
                              QStringLiteral("中文")};
    EXPECT_EQ(RunHelper(QStringList{QStringLiteral("args")} + args), args.join(u'\n') + u'\n');
}

TEST(ToolRunner, StandardErrorInterleavedInWriteOrder) {
    QString expected;
    for (int i = 0; i < 300; ++i)
        expected += QStringLiteral("out %1\nerr %1\n").arg(i);
    EXPECT_EQ(RunHelper({QStringLiteral("interleave"), QStringLiteral("300")}), expected);
}

TEST(ToolRunner, LargeOutputWholeAndInOrder) {
    const qint64 size = 1024 * 1024 + 5;
    QByteArray expected;
    for (int line = 0; expected.size() < size; ++line)
        expected += QByteArray::number(line).rightJustified(8, '0') + '\n';
    expected.truncate(size);
    const QString output = RunHelper({QStringLiteral("big"), QString::number(size)});
    ASSERT_EQ(output.size(), size);
    EXPECT_EQ(output, QString::fromLatin1(expected));
}

TEST(ToolRunner, Utf8SplitAcrossReadsStaysWhole) {
    EXPECT_EQ(RunHelper({QStringLiteral("split")}), QStringLiteral("中文应用\n"));
}

TEST(ToolRunner, TimeLimit) {
    const TRunResult quick =
        RunTool({Helper(), QStringLiteral("sleep"), QStringLiteral("20")}, 20000);
    EXPECT_FALSE(quick.TimedOut);
    EXPECT_EQ(quick.Output, QStringLiteral("done\n"));

    const TRunResult slow =
        RunTool({Helper(), QStringLiteral("sleep"), QStringLiteral("60000")}, 200);
    EXPECT_TRUE(slow.TimedOut);
    EXPECT_EQ(slow.Output, QString());
}

TEST(ToolRunner, StopTextEndsAToolThatAnnouncesItWillWait) {
    const QString stop = QStringLiteral("- waiting for device -");
    const TRunResult waiting =
        RunTool({Helper(), QStringLiteral("announce"), stop, QStringLiteral("60000")}, -1, stop);
    EXPECT_TRUE(waiting.Stopped);
    EXPECT_FALSE(waiting.TimedOut);
    EXPECT_EQ(waiting.Output, stop + QLatin1Char('\n'));

    // Output without the stop text runs to the tool's own end.
    const TRunResult other = RunTool(
        {Helper(), QStringLiteral("announce"), QStringLiteral("working"), QStringLiteral("300")},
        -1, stop);
    EXPECT_FALSE(other.Stopped);
    EXPECT_EQ(other.Output, QStringLiteral("working\ndone\n"));
}

TEST(ToolRunner, EndsWithTheToolNotWithChildrenHoldingTheOutput) {
    // adb's first call leaves its server running with the client's output inherited; the
    // runner must come back when the client ends.
    const QString output = RunHelper({QStringLiteral("daemon"), QStringLiteral("30000")});
    bool ok = false;
    const pid_t child = output.trimmed().toInt(&ok);
    ASSERT_TRUE(ok) << output.toStdString();
    EXPECT_EQ(kill(child, 0), 0) << "the runner waited for the child";
    kill(child, SIGKILL);
}

TEST(ToolRunner, PipeFailureIsReported) {
    // With no descriptor left for the output pipe the runner reports the failure instead of
    // an empty (successful looking) text.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers probe memory through pipes of their own and fail with us.
    GTEST_SKIP() << "needs descriptors the sanitizer runtime takes";
#endif
    rlimit former{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &former), 0);
    const int lowestFree = fcntl(0, F_DUPFD, 0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit tight = former;
    tight.rlim_cur = rlim_t(lowestFree + 1); // room for the null input, none for a pipe
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const QString output = RunHelper({QStringLiteral("silent")});
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &former), 0);
    EXPECT_EQ(output, QStringLiteral("CreatePipe error"));
    EXPECT_EQ(RunHelper({QStringLiteral("args"), QStringLiteral("after")}),
              QStringLiteral("after\n"));
}

#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "common/TavFunction.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>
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
    return RunTool(QStringList{Helper()} + args, {.TimeoutMs = timeoutMs}).Output;
}

// There and not a zombie: a killed process whose parent has not reaped it counts as ended.
bool Alive(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype name = line.lastIndexOf(')');
    return name >= 0 && name + 2 < line.size() && line.at(name + 2) != 'Z';
}

// The pids a script wrote to path (written under another name and renamed, so whole).
QList<pid_t> ReadPids(const QString &path) {
    QFile file(path);
    QList<pid_t> pids;
    if (!file.open(QIODevice::ReadOnly))
        return pids;
    for (const QByteArray &word : file.readAll().simplified().split(' '))
        pids.append(pid_t(word.toInt()));
    return pids;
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
        EXPECT_EQ(RunTool({tool, QStringLiteral("x")}).Output, QString());
    }
    EXPECT_EQ(RunTool({}).Output, QString());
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

// A tool that prints without end (a broken tablet behind adb) is ended at the limit; what is
// kept stays within it, on the merged stream and on the raw one alike.
TEST(ToolRunner, OutputPastItsLimitEndsTheTool) {
    const QString yes = QStringLiteral("/usr/bin/yes");
    ASSERT_TRUE(QFile::exists(yes));
    const qint64 limit = 256 * 1024;
    const TRunResult merged = RunTool({yes}, {.MaxOutputBytes = limit});
    EXPECT_TRUE(merged.TooLarge);
    EXPECT_FALSE(merged.TimedOut);
    EXPECT_LE(merged.Output.size(), limit);
    EXPECT_TRUE(merged.Output.startsWith(QStringLiteral("y\ny\n")));

    const TRunResult raw = RunTool({yes}, {.RawOutput = true, .MaxOutputBytes = limit});
    EXPECT_TRUE(raw.TooLarge);
    EXPECT_LE(raw.Bytes.size() + raw.Output.size(), limit);
    EXPECT_TRUE(raw.Bytes.startsWith("y\ny\n"));

    // Every run has a limit, unless it asks for none.
    const TRunResult byDefault = RunTool({yes});
    EXPECT_TRUE(byDefault.TooLarge);
    EXPECT_LE(byDefault.Output.size(), DefaultMaxOutputBytes);

    // Output of exactly the limit is whole.
    const TRunResult full = RunTool({Helper(), QStringLiteral("big"), QString::number(limit)},
                                    {.MaxOutputBytes = limit});
    EXPECT_FALSE(full.TooLarge);
    EXPECT_EQ(full.Output.size(), limit);
    const TRunResult over = RunTool({Helper(), QStringLiteral("big"), QString::number(limit + 1)},
                                    {.MaxOutputBytes = limit});
    EXPECT_TRUE(over.TooLarge);
    EXPECT_LE(over.Output.size(), limit);
}

TEST(ToolRunner, Utf8SplitAcrossReadsStaysWhole) {
    EXPECT_EQ(RunHelper({QStringLiteral("split")}), QStringLiteral("中文应用\n"));
}

TEST(ToolRunner, TimeLimit) {
    const TRunResult quick =
        RunTool({Helper(), QStringLiteral("sleep"), QStringLiteral("20")}, {.TimeoutMs = 20000});
    EXPECT_FALSE(quick.TimedOut);
    EXPECT_EQ(quick.Output, QStringLiteral("done\n"));

    const TRunResult slow =
        RunTool({Helper(), QStringLiteral("sleep"), QStringLiteral("60000")}, {.TimeoutMs = 200});
    EXPECT_TRUE(slow.TimedOut);
    EXPECT_EQ(slow.Output, QString());
}

TEST(ToolRunner, StopTextEndsAToolThatAnnouncesItWillWait) {
    const QString stop = QStringLiteral("- waiting for device -");
    const TRunResult waiting = RunTool(
        {Helper(), QStringLiteral("announce"), stop, QStringLiteral("60000")}, {.StopText = stop});
    EXPECT_TRUE(waiting.SawStopText);
    EXPECT_FALSE(waiting.Stopped);
    EXPECT_FALSE(waiting.TimedOut);
    EXPECT_EQ(waiting.Output, stop + QLatin1Char('\n'));

    // Output without the stop text runs to the tool's own end.
    const TRunResult other = RunTool(
        {Helper(), QStringLiteral("announce"), QStringLiteral("working"), QStringLiteral("300")},
        {.StopText = stop});
    EXPECT_FALSE(other.SawStopText);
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

TEST(ToolRunner, EndingAToolEndsItsGroupButNotANewSession) {
    // The shell starts one child in its group and one that makes itself a session leader, as
    // adb's client does with its server; it then waits for both.
    const QString script = QStringLiteral(
        "sleep 30 & grandchild=$!\n"
        "setsid sh -c 'echo $$ > \"$0/session.tmp\" && mv \"$0/session.tmp\" \"$0/session\";"
        " exec sleep 30' \"$1\" &\n"
        // Until the other child is a session leader, ending the group would end it too.
        "while [ ! -e \"$1/session\" ]; do sleep 0.01; done\n"
        "echo $$ $grandchild > \"$1/group.tmp\" && mv \"$1/group.tmp\" \"$1/group\"\n"
        "echo started\n"
        "wait\n");
    enum TWhy { StopRequest, TimeLimit, StopText };
    for (const TWhy why : {StopRequest, TimeLimit, StopText}) {
        SCOPED_TRACE(int(why));
        QTemporaryDir dir;
        std::stop_source source;
        TRunOptions options;
        options.TimeoutMs = why == TimeLimit ? 3000 : 60000;
        if (why == StopText)
            options.StopText = QStringLiteral("started");
        options.Stop = source.get_token();

        TRunResult result;
        std::thread runner([&] {
            result = RunTool({QStringLiteral("/bin/sh"), QStringLiteral("-c"), script,
                              QStringLiteral("sh"), dir.path()},
                             options);
        });
        const bool started = WaitFor([&] {
            return QFile::exists(dir.filePath(QStringLiteral("group"))) &&
                   QFile::exists(dir.filePath(QStringLiteral("session")));
        });
        if (why == StopRequest)
            source.request_stop();
        runner.join();
        ASSERT_TRUE(started);

        const QList<pid_t> group = ReadPids(dir.filePath(QStringLiteral("group")));
        const QList<pid_t> session = ReadPids(dir.filePath(QStringLiteral("session")));
        ASSERT_EQ(group.size(), 2);
        ASSERT_EQ(session.size(), 1);
        EXPECT_EQ(result.Stopped, why == StopRequest);
        EXPECT_EQ(result.TimedOut, why == TimeLimit);
        EXPECT_EQ(result.SawStopText, why == StopText);
        EXPECT_EQ(result.Output, QStringLiteral("started\n"));
        EXPECT_TRUE(WaitFor([&] { return !Alive(group[0]) && !Alive(group[1]); }))
            << "shell " << group[0] << ", its child " << group[1];
        EXPECT_TRUE(Alive(session[0])) << "the session leader was ended too";
        kill(session[0], SIGKILL);
    }
}

TEST(ToolRunner, AToolDiesWithTheProgramThatStartedIt) {
    // A program killed outright runs no clean-up of its own: only the kernel can end its tool.
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("tool"));
    QProcess program;
    program.start(QStringLiteral(SLATEHUB_RUN_TOOL_HELPER),
                  {Helper(), QStringLiteral("hold"), pidFile, QStringLiteral("60000")});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(pidFile); }));
    const QList<pid_t> tool = ReadPids(pidFile);
    ASSERT_EQ(tool.size(), 1);
    ASSERT_TRUE(Alive(tool[0]));

    kill(pid_t(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished());
    const bool gone = WaitFor([&] { return !Alive(tool[0]); }, std::chrono::seconds(5));
    if (!gone)
        kill(tool[0], SIGKILL);
    EXPECT_TRUE(gone) << "the tool outlived the program that started it";
}

TEST(ToolRunner, StopRequestedBeforeTheCallRunsNothing) {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("ran"));
    const QStringList argv = {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                              QStringLiteral("echo ran; : > \"$1\""), QStringLiteral("sh"), marker};
    std::stop_source source;
    source.request_stop();
    const TRunResult stopped = RunTool(argv, {.Stop = source.get_token()});
    EXPECT_TRUE(stopped.Stopped);
    EXPECT_EQ(stopped.Output, QString());
    EXPECT_FALSE(QFile::exists(marker));

    // A token that is never stopped leaves the run as it was, output and all.
    std::stop_source idle;
    const TRunResult ran = RunTool(argv, {.Stop = idle.get_token()});
    EXPECT_FALSE(ran.Stopped);
    EXPECT_EQ(ran.Output, QStringLiteral("ran\n"));
    EXPECT_TRUE(QFile::exists(marker));
    const qint64 size = 1024 * 1024;
    EXPECT_EQ(RunTool({Helper(), QStringLiteral("big"), QString::number(size)},
                      {.Stop = idle.get_token()})
                  .Output.size(),
              size);
}

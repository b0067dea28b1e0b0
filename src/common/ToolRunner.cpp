#include "common/TavFunction.h"

#include "common/Global.h"
#include "common/Log.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

bool CanMakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    close(fds[0]);
    close(fds[1]);
    return true;
}

// How often a running tool looks at its stop token: a stop ends it well within 50 ms.
constexpr int StopPollMs = 20;
// How often it looks at its output for the stop text.
constexpr int StopTextPollMs = 200;
// How long a tool with its streams apart is waited on between looks at its output.
constexpr int RawPollMs = 50;

} // namespace

TRunResult RunTool(const QStringList &argv, const TRunOptions &options) {
    TRunResult result;
    if (options.Stop.stop_requested()) {
        result.Stopped = true;
        return result;
    }
    if (argv.isEmpty())
        return result;
    // A tool that is not there is not a failure of the runner: the callers see no output.
    const QFileInfo tool(argv.first());
    if (!tool.exists() || tool.isDir())
        return result;

    QProcess process;
    // One pipe for both streams keeps what the tool wrote in the order it wrote it.
    process.setProcessChannelMode(options.RawOutput ? QProcess::SeparateChannels
                                                    : QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProgram(argv.first());
    process.setArguments(argv.mid(1));
    // A group of its own, so that ending the tool can end what it started (a shell's
    // children, adb's helpers). Runs in the child between fork and exec.
    //
    // The tool also dies with us, even when we crash or are killed: the kernel sends the
    // signal when the thread that forked ends, and that is this thread, which always waits
    // below for the tool to end before it returns. It is not inherited over fork, so adb's
    // server, which the client forks off, outlives us as it should. A parent that died
    // before the prctl took effect is seen by getppid().
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent] {
        setpgid(0, 0);
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
    });
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        const QString why = process.errorString();
        // The child reports a failed exec ("execvp: Exec format error", "... Permission
        // denied"): the tool cannot be started, which callers see as no output.
        if (why.startsWith(QStringLiteral("execv")))
            return result;
        // Anything else failed on our side (descriptors, fork). Qt's text does not tell a
        // pipe apart from the rest, so ask the system whether a pipe can be made now.
        result.Output =
            CanMakePipe() ? QStringLiteral("Execute error") : QStringLiteral("CreatePipe error");
        LogWarning(lcCommon(), result.Output + QStringLiteral("\r\n") + why);
        return result;
    }
    const pid_t group = pid_t(process.processId());

    // The end of output is the end of the process, not end-of-file on the pipe: a daemon
    // the tool leaves behind (adb's server) may hold the pipe open. With a stop text or a
    // stop token the tool is looked at while it runs.
    const QByteArray stop = options.StopText.toUtf8();
    const bool stoppable = options.Stop.stop_possible();
    const QDeadlineTimer deadline = options.TimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                          : QDeadlineTimer(options.TimeoutMs);
    QByteArray bytes; // what Output is made of
    const auto readOutput = [&] {
        if (options.RawOutput) {
            result.Bytes += process.readAllStandardOutput();
            bytes += process.readAllStandardError();
        } else {
            bytes += process.readAll();
        }
    };
    const auto overLimit = [&] {
        return options.MaxOutputBytes >= 0 &&
               result.Bytes.size() + bytes.size() > options.MaxOutputBytes;
    };
    for (;;) {
        int slice = deadline.isForever() ? -1 : int(std::max<qint64>(0, deadline.remainingTime()));
        if (!stop.isEmpty())
            slice = slice < 0 ? StopTextPollMs : std::min(slice, StopTextPollMs);
        if (stoppable)
            slice = slice < 0 ? StopPollMs : std::min(slice, StopPollMs);
        // Waiting for the end would let Qt buffer all the tool prints; waiting for output
        // returns after each read of the pipe, so the limit holds within a pipe's worth.
        // With the streams apart, Qt returns on standard output only and reads standard error
        // unseen meanwhile, so that wait is kept short.
        if (options.RawOutput)
            slice = slice < 0 ? RawPollMs : std::min(slice, RawPollMs);
        process.waitForReadyRead(slice);
        readOutput();
        QString why;
        if (overLimit()) {
            result.TooLarge = true;
            why = QStringLiteral("Tool ended, its output passed %1 bytes: ")
                      .arg(options.MaxOutputBytes);
        } else if (process.state() == QProcess::NotRunning) {
            if (process.error() == QProcess::ReadError) {
                LogWarning(lcCommon(), QStringLiteral("Execute error\r\n") + process.errorString());
                result.Output = QStringLiteral("Execute error");
                return result;
            }
            break;
        } else if (options.Stop.stop_requested()) {
            result.Stopped = true;
            why = QStringLiteral("Tool stopped on request: ");
        } else if (!stop.isEmpty() && bytes.contains(stop)) {
            result.SawStopText = true;
            why = QStringLiteral("Tool stopped on \"%1\": ").arg(options.StopText);
        } else if (deadline.hasExpired()) {
            result.TimedOut = true;
            why = QStringLiteral("Tool killed after %1 ms: ").arg(options.TimeoutMs);
        } else {
            continue;
        }
        LogWarning(lcCommon(), why + argv.join(QLatin1Char(' ')));
        // The tool has not been reaped yet, so its pid still names its group. A tool that
        // moved itself to another group is ended on its own.
        if (process.state() != QProcess::NotRunning && kill(-group, SIGKILL) != 0)
            process.kill();
        process.waitForFinished(-1);
        break;
    }
    readOutput();
    if (result.TooLarge) {
        const qint64 keep = std::max<qint64>(0, options.MaxOutputBytes - bytes.size());
        if (result.Bytes.size() > keep)
            result.Bytes.truncate(keep);
        if (bytes.size() > options.MaxOutputBytes)
            bytes.truncate(options.MaxOutputBytes);
    }
    readOutput();
    // Decoded once as a whole, so a multi-byte sequence split across reads stays whole.
    result.Output = QString::fromUtf8(bytes);
    return result;
}

QStringList SplitLines(const QString &text, const QString &separator) {
    QString s = text;
    const qsizetype nul = s.indexOf(QChar(u'\0'));
    if (nul >= 0)
        s.truncate(nul);
    if (!separator.isEmpty())
        s.replace(separator, QStringLiteral("\r\n"));

    QStringList lines;
    QString current;
    bool pending = false; // text or a break seen since the last entry was closed
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < s.size() && s.at(i + 1) == u'\n')
                ++i;
            lines.append(current);
            current.clear();
            pending = false;
        } else {
            current.append(c);
            pending = true;
        }
    }
    if (pending)
        lines.append(current);
    return lines;
}

QString ToolPath(const QString &name) {
    if (InstalledCopy)
        return SystemToolPath(name);
    return ProgramDir + QStringLiteral("tools/") + name;
}

QString ShellQuote(const QString &value) {
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

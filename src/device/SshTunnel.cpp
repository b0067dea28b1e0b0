#include "device/SshTunnel.h"

#include "common/Log.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "common/Worker.h"
#include "device/AdbServerVersion.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

// How often a connecting tunnel looks for its control socket, ssh's sign that it is through.
constexpr int ThroughPollMs = 50;
// How long ssh gets to leave after SIGTERM before it is killed.
constexpr int TermGraceMs = 2000;
// How long the words of a refused channel may trail the closed connection.
constexpr int ChannelWordsMs = 500;
// What is kept of ssh's standard error: its last words are what matter.
constexpr qsizetype KeptWordsBytes = 16 * 1024;
// Ports taken under our feet in a row before the tunnel waits as after any failure.
constexpr int PortTakenRetries = 3;

QString SystemWords(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The lines of text that hold any of needles, joined by a blank.
QString LinesWith(const QStringList &lines, const QStringList &needles) {
    QStringList found;
    for (const QString &line : lines)
        for (const QString &needle : needles)
            if (line.contains(needle, Qt::CaseInsensitive)) {
                found.append(line.trimmed());
                break;
            }
    return found.join(u' ');
}

// ssh reads -o values as a configuration line: blanks split it and "%" starts a token.
QString ConfigValue(const QString &value) {
    QString escaped = value;
    escaped.replace(u'%', QStringLiteral("%%"));
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}

QString Option(const char *name, const QString &value) {
    return QString::fromLatin1(name) + u'=' + value;
}

quint16 PickLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    quint16 port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool IsSocket(const QByteArray &path) {
    struct stat info {};
    return lstat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A folder of this account and no one else's: made with mode 0700 when missing, refused when
// it is a link, no folder or another account's, and closed to others when it was not.
bool PrivateFolder(const QString &folder, QString *why) {
    const QByteArray path = QFile::encodeName(folder);
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *why = QStringLiteral("%1 cannot be made: %2").arg(folder, SystemWords(errno));
        return false;
    }
    struct stat info {};
    if (lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        *why = QStringLiteral("%1 is a link, no folder or not this account's").arg(folder);
        return false;
    }
    if ((info.st_mode & 07777) != 0700 && chmod(path.constData(), 0700) != 0) {
        *why = QStringLiteral("%1 cannot be closed to others: %2").arg(folder, SystemWords(errno));
        return false;
    }
    return true;
}

class TFd {
public:
    explicit TFd(int value = -1) : fd(value) {}
    ~TFd() { Reset(); }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    TFd(TFd &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
    TFd &operator=(TFd &&other) noexcept {
        Reset(std::exchange(other.fd, -1));
        return *this;
    }
    void Reset(int value = -1) {
        if (fd >= 0)
            close(fd);
        fd = value;
    }
    int Get() const { return fd; }

private:
    int fd;
};

} // namespace

const char *ToString(TTunnelState state) {
    switch (state) {
    case TTunnelState::Stopped:
        return "stopped";
    case TTunnelState::Connecting:
        return "connecting";
    case TTunnelState::Up:
        return "up";
    case TTunnelState::UnknownHostKey:
        return "unknown host key";
    case TTunnelState::ChangedHostKey:
        return "changed host key";
    case TTunnelState::KeyRefused:
        return "key refused";
    case TTunnelState::Unreachable:
        return "unreachable";
    case TTunnelState::NoAdbServer:
        return "no adb server";
    case TTunnelState::VersionMismatch:
        return "version mismatch";
    case TTunnelState::Dropped:
        return "dropped";
    case TTunnelState::Failed:
        return "failed";
    }
    return "?";
}

TSshVerdict JudgeSshWords(const QString &stderrText) {
    TSshVerdict verdict;
    QStringList lines;
    for (const QString &line : SplitLines(stderrText, QString()))
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    const auto has = [&](const QString &needle) {
        return std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) {
            return line.contains(needle, Qt::CaseInsensitive);
        });
    };
    if (has(QStringLiteral("REMOTE HOST IDENTIFICATION HAS CHANGED")) ||
        has(QStringLiteral("has changed and you have requested strict checking"))) {
        verdict.State = TTunnelState::ChangedHostKey;
        verdict.Words = LinesWith(lines, {QStringLiteral("has changed and you have requested"),
                                          QStringLiteral("Host key verification failed")});
    } else if (has(QStringLiteral("Host key verification failed"))) {
        verdict.State = TTunnelState::UnknownHostKey;
        verdict.Words = LinesWith(lines, {QStringLiteral("host key is known for"),
                                          QStringLiteral("Host key verification failed")});
    } else if (has(QStringLiteral("Permission denied ("))) {
        verdict.State = TTunnelState::KeyRefused;
        verdict.Words = LinesWith(lines, {QStringLiteral("Permission denied (")});
    } else if (has(QStringLiteral("Could not request local forwarding")) &&
               has(QStringLiteral("Address already in use"))) {
        verdict.PortTaken = true;
        verdict.Words = LinesWith(lines, {QStringLiteral("Address already in use")});
    } else if (has(QStringLiteral("ssh: connect to host")) ||
               has(QStringLiteral("Could not resolve hostname")) ||
               has(QStringLiteral("during banner exchange")) ||
               has(QStringLiteral("Connection closed by")) ||
               has(QStringLiteral("Connection reset by"))) {
        // "Connection closed by HOST port P" before authentication: something that is no
        // sshd, or one that refuses this PC (MaxStartups, a firewall in front of it).
        verdict.State = TTunnelState::Unreachable;
        verdict.Words = LinesWith(
            lines, {QStringLiteral("ssh: connect to host"),
                    QStringLiteral("Could not resolve hostname"), QStringLiteral("timed out"),
                    QStringLiteral("Connection closed by"), QStringLiteral("Connection reset by")});
    } else {
        verdict.State = TTunnelState::Failed;
        // The reason ssh gives for ending comes last.
        verdict.Words = lines.isEmpty() ? QString() : lines.last();
    }
    return verdict;
}

QString ChannelFailureWords(const QString &stderrText) {
    static const QRegularExpression line(QStringLiteral("^channel \\d+: open failed: .*$"),
                                         QRegularExpression::MultilineOption);
    QString last;
    QRegularExpressionMatchIterator it = line.globalMatch(stderrText);
    while (it.hasNext())
        last = it.next().captured(0).trimmed();
    return last;
}

QStringList SshTunnelArguments(const TCartAddress &address, const TSshSettings &settings,
                               quint16 localPort, const QString &controlPath) {
    QStringList argv{settings.SshPath};
    if (!settings.ConfigFile.isEmpty())
        argv << QStringLiteral("-F") << settings.ConfigFile;
    argv << QStringLiteral("-N") << QStringLiteral("-T");
    const auto option = [&](const char *name, const QString &value) {
        argv << QStringLiteral("-o") << Option(name, value);
    };
    // Given first, these win over anything the account's configuration says.
    option("BatchMode", QStringLiteral("yes"));
    option("StrictHostKeyChecking", QStringLiteral("yes"));
    option("ExitOnForwardFailure", QStringLiteral("yes"));
    option("ConnectTimeout", QString::number(settings.ConnectTimeoutS));
    option("ServerAliveInterval", QString::number(settings.ServerAliveIntervalS));
    option("ServerAliveCountMax", QString::number(settings.ServerAliveCountMax));
    option("ControlMaster", QStringLiteral("yes"));
    option("ControlPersist", QStringLiteral("no"));
    option("ControlPath", ConfigValue(controlPath));
    option("GatewayPorts", QStringLiteral("no"));
    option("ForwardAgent", QStringLiteral("no"));
    option("ForwardX11", QStringLiteral("no"));
    option("PermitLocalCommand", QStringLiteral("no"));
    // ssh's reasons for ending ("Timeout, server ... not responding.") are INFO lines.
    option("LogLevel", QStringLiteral("INFO"));
    if (!settings.IdentityFile.isEmpty()) {
        option("IdentityFile", ConfigValue(settings.IdentityFile));
        option("IdentitiesOnly", QStringLiteral("yes"));
    }
    if (!settings.KnownHostsFile.isEmpty())
        option("UserKnownHostsFile", ConfigValue(settings.KnownHostsFile));
    if (!address.User.isEmpty())
        argv << QStringLiteral("-l") << address.User;
    if (address.SshPort != 0)
        argv << QStringLiteral("-p") << QString::number(address.SshPort);
    // Bound to 127.0.0.1 by name: the adb server's socket must not reach the network.
    argv << QStringLiteral("-L")
         << QStringLiteral("127.0.0.1:%1:localhost:%2").arg(localPort).arg(address.AdbPort);
    argv << QStringLiteral("--") << address.Host;
    return argv;
}

QString RuntimeSocketFolder(QString *why) {
    QString problem;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder;
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        struct stat info {};
        const QByteArray path = QFile::encodeName(runtime);
        if (stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid())
            folder = QDir::cleanPath(runtime) + QStringLiteral("/slatehub");
    }
    if (folder.isEmpty())
        folder = QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/slatehub-%1").arg(geteuid());
    if (!PrivateFolder(folder, &problem)) {
        if (why)
            *why = problem;
        return QString();
    }
    return folder + u'/';
}

// ---- The tunnel --------------------------------------------------------------------------

struct TSshTunnel::TShared {
    mutable std::mutex lock;
    TTunnelStatus status;
    TOnChange onChange;
    std::atomic<qint64> pid{0};
    std::atomic<int> starts{0};
    std::atomic<int> number{0};

    TTunnelState Current() const {
        std::lock_guard guard(lock);
        return status.State;
    }

    void Set(const TTunnelStatus &next) {
        {
            std::lock_guard guard(lock);
            // A failure tried again and again is told once.
            if (status.State == next.State && status.Words == next.Words &&
                status.LocalPort == next.LocalPort && status.ServerVersion == next.ServerVersion)
                return;
            status = next;
        }
        if (onChange)
            onChange(next);
    }
};

namespace {

std::atomic<int> tunnelNumbers{0};

QString ReasonOf(TTunnelState state, const QString &words, const TCartAddress &address) {
    const TTavLanguage &texts = *TTavLanguage::Current();
    const QString host = address.Host;
    switch (state) {
    case TTunnelState::UnknownHostKey:
        return TTavLanguage::Format(texts.SYSTEM_CART_UNKNOWN_HOST_KEY(), {host, words});
    case TTunnelState::ChangedHostKey:
        return TTavLanguage::Format(texts.SYSTEM_CART_CHANGED_HOST_KEY(), {host, words});
    case TTunnelState::KeyRefused:
        return TTavLanguage::Format(texts.SYSTEM_CART_KEY_REFUSED(), {host, words});
    case TTunnelState::Unreachable:
        return TTavLanguage::Format(texts.SYSTEM_CART_UNREACHABLE(), {host, words});
    case TTunnelState::NoAdbServer:
        return TTavLanguage::Format(texts.SYSTEM_CART_NO_ADB_SERVER(),
                                    {host, QString::number(address.AdbPort), words});
    case TTunnelState::Dropped:
    case TTunnelState::Failed:
        return TTavLanguage::Format(texts.SYSTEM_CART_SSH_ENDED(), {host, words});
    case TTunnelState::Connecting:
        return TTavLanguage::Format(texts.SYSTEM_CART_CONNECTING(), {host});
    case TTunnelState::Stopped:
    case TTunnelState::Up:
    case TTunnelState::VersionMismatch:
        break;
    }
    return QString();
}

// One run of ssh: a child in a process group of its own, its standard error on a pipe, its
// end seen on a pidfd.
struct TSshChild {
    pid_t pid = -1;
    TFd errors;
    TFd exited;
    QString startError; // why it did not run
};

TSshChild SpawnSsh(const QStringList &argv) {
    TSshChild child;
    std::vector<QByteArray> bytes;
    for (const QString &arg : argv)
        bytes.push_back(QFile::encodeName(arg));
    std::vector<char *> args;
    for (QByteArray &arg : bytes)
        args.push_back(arg.data());
    args.push_back(nullptr);

    int errorPipe[2];
    int execPipe[2]; // tells the parent why exec failed; closed by a successful exec
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        child.startError = SystemWords(errno);
        return child;
    }
    if (pipe2(execPipe, O_CLOEXEC) != 0) {
        child.startError = SystemWords(errno);
        close(errorPipe[0]);
        close(errorPipe[1]);
        return child;
    }
    const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. The signal mask and ignored
        // signals outlive exec, and ssh must hear SIGTERM.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
            sigaction(sig, &standard, nullptr);
        dup2(nullFd, STDIN_FILENO);
        dup2(nullFd, STDOUT_FILENO);
        dup2(errorPipe[1], STDERR_FILENO);
        setpgid(0, 0);
        // The signal comes when the thread that forked ends: the tunnel's, which waits for
        // ssh before it ends, so only a program that dies sends it.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
            _exit(127);
        execv(args[0], args.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t n = write(execPipe[1], &error, sizeof error);
        _exit(127);
    }
    const int forkError = errno;
    if (nullFd >= 0)
        close(nullFd);
    close(errorPipe[1]);
    close(execPipe[1]);
    child.errors.Reset(errorPipe[0]);
    if (pid < 0) {
        close(execPipe[0]);
        child.startError = SystemWords(forkError);
        return child;
    }
    int execError = 0;
    ssize_t n;
    do
        n = read(execPipe[0], &execError, sizeof execError);
    while (n < 0 && errno == EINTR);
    close(execPipe[0]);
    if (n == ssize_t(sizeof execError)) {
        waitpid(pid, nullptr, 0);
        child.startError = QStringLiteral("%1: %2").arg(argv.first(), SystemWords(execError));
        return child;
    }
    fcntl(child.errors.Get(), F_SETFL, O_NONBLOCK);
    child.pid = pid;
    // By the system call: glibc 2.36's <sys/pidfd.h> lacks extern "C".
    child.exited.Reset(int(syscall(SYS_pidfd_open, pid, 0)));
    return child;
}

// Everything the pipe holds now, appended to words (kept to its last KeptWordsBytes).
void ReadWords(int fd, QByteArray *words) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            words->append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (words->size() > KeptWordsBytes)
        words->remove(0, words->size() - KeptWordsBytes);
}

class TRun {
public:
    TRun(const TSshTunnelOptions &options, TSshTunnel::TShared &shared, int stopFd)
        : options(options), shared(shared), stopFd(stopFd) {}

    void Go();

private:
    bool Stopping() const {
        pollfd entry{stopFd, POLLIN, 0};
        return poll(&entry, 1, 0) > 0;
    }
    // Waits for the stop or ms; true on the stop.
    bool WaitOrStop(int ms) {
        pollfd entry{stopFd, POLLIN, 0};
        while (poll(&entry, 1, ms) < 0 && errno == EINTR) {
        }
        return (entry.revents & POLLIN) != 0;
    }
    void Set(TTunnelState state, const QString &words = QString(), int serverVersion = 0) {
        TTunnelStatus status;
        status.State = state;
        status.Words = words;
        status.ServerVersion = serverVersion;
        status.LocalPort = state == TTunnelState::Up ? port : 0;
        status.Reason = state == TTunnelState::VersionMismatch
                            ? VersionMismatchText(serverVersion, options.ClientVersion)
                            : ReasonOf(state, words, options.Address);
        shared.Set(status);
    }
    // Runs one ssh until it ends or the stop; false on the stop.
    bool RunSsh(const QString &controlPath);
    // Asks the server behind the tunnel for its version and sets the state by its answer;
    // true when Up.
    bool Check(const TSshChild &ssh, QByteArray *words);
    void End(TSshChild &ssh);

    const TSshTunnelOptions &options;
    TSshTunnel::TShared &shared;
    const int stopFd;
    quint16 port = 0;
    int delayMs = 0;
    int portsTaken = 0;
};

void TRun::End(TSshChild &ssh) {
    // The group: ssh and whatever it started (a ProxyCommand of the account's configuration).
    kill(-ssh.pid, SIGTERM);
    pollfd entry{ssh.exited.Get(), POLLIN, 0};
    if (ssh.exited.Get() < 0 || poll(&entry, 1, TermGraceMs) <= 0)
        kill(-ssh.pid, SIGKILL);
    waitpid(ssh.pid, nullptr, 0);
    shared.pid = 0;
}

bool TRun::Check(const TSshChild &ssh, QByteArray *words) {
    const qsizetype before = words->size();
    const TServerVersion answer = AskServerVersion(port, options.CheckTimeoutMs);
    if (answer.Version == 0) {
        // ssh says why the far end refused the channel, a moment after it closed ours.
        const TClock::time_point until = TClock::now() + std::chrono::milliseconds(ChannelWordsMs);
        QString channel;
        pollfd entries[] = {{ssh.exited.Get(), POLLIN, 0}, {ssh.errors.Get(), POLLIN, 0}};
        while (channel.isEmpty() && TClock::now() < until) {
            poll(entries, 2, ThroughPollMs);
            ReadWords(ssh.errors.Get(), words);
            channel = ChannelFailureWords(QString::fromUtf8(words->mid(before)));
            // ssh itself ended meanwhile: that is the news, told by the caller.
            if (entries[0].revents & POLLIN)
                return false;
        }
        Set(TTunnelState::NoAdbServer, channel.isEmpty() ? answer.Error : channel);
        return false;
    }
    if (options.ClientVersion != 0 && answer.Version != options.ClientVersion) {
        Set(TTunnelState::VersionMismatch,
            QStringLiteral("host:version answered %1").arg(answer.Version), answer.Version);
        return false;
    }
    Set(TTunnelState::Up, QString(), answer.Version);
    return true;
}

bool TRun::RunSsh(const QString &controlPath) {
    const QByteArray control = QFile::encodeName(controlPath);
    unlink(control.constData());
    // A failure or a drop stays the state while ssh tries again: it says what is wrong.
    if (shared.Current() == TTunnelState::Stopped)
        Set(TTunnelState::Connecting);
    TSshChild ssh = SpawnSsh(SshTunnelArguments(options.Address, options.Ssh, port, controlPath));
    ++shared.starts;
    if (ssh.pid < 0) {
        Set(TTunnelState::Failed, ssh.startError);
        return !WaitOrStop(delayMs);
    }
    shared.pid = ssh.pid;
    QByteArray words;
    bool through = false;
    bool errorsOpen = true;
    TClock::time_point nextCheck = TClock::now();
    for (;;) {
        int waitMs = ThroughPollMs;
        if (through) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextCheck - TClock::now())
                    .count();
            waitMs = int(std::max<qint64>(0, left));
        }
        // Without a pidfd (a kernel before 5.3) ssh's end is looked for at every wake.
        if (ssh.exited.Get() < 0)
            waitMs = std::min(waitMs, ThroughPollMs);
        pollfd entries[] = {{stopFd, POLLIN, 0},
                            {ssh.exited.Get(), POLLIN, 0},
                            {errorsOpen ? ssh.errors.Get() : -1, POLLIN, 0}};
        if (poll(entries, 3, waitMs) < 0 && errno != EINTR)
            break;
        ReadWords(ssh.errors.Get(), &words);
        // A pipe at its end would wake every poll at once.
        if ((entries[2].revents & (POLLHUP | POLLERR)) != 0 && (entries[2].revents & POLLIN) == 0)
            errorsOpen = false;
        if (entries[0].revents & POLLIN) {
            End(ssh);
            unlink(control.constData());
            return false;
        }
        if (entries[1].revents & POLLIN)
            break;
        if (ssh.exited.Get() < 0) {
            siginfo_t info{};
            if (waitid(P_PID, id_t(ssh.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == ssh.pid)
                break;
        }
        if (!through && IsSocket(control)) {
            through = true;
            portsTaken = 0;
            words.clear();
            nextCheck = TClock::now();
        }
        if (through && TClock::now() >= nextCheck) {
            const bool up = Check(ssh, &words);
            if (up)
                delayMs = options.FirstRetryMs;
            nextCheck = TClock::now() + std::chrono::milliseconds(up ? options.RecheckMs : delayMs);
            if (!up)
                delayMs = std::min(delayMs * 2, options.LastRetryMs);
        }
    }
    int status = 0;
    waitpid(ssh.pid, &status, 0);
    shared.pid = 0;
    ReadWords(ssh.errors.Get(), &words);
    unlink(control.constData());
    const QString text = QString::fromUtf8(words);
    const TSshVerdict verdict = JudgeSshWords(text);
    if (verdict.PortTaken && !through && ++portsTaken < PortTakenRetries) {
        // Another program took the port between our look and ssh's bind.
        LogWarning(lcDevice(), QStringLiteral("SSH tunnel to %1: %2; another port is tried")
                                   .arg(options.Address.Host, verdict.Words));
        port = PickLoopbackPort();
        return true;
    }
    QString why = verdict.Words;
    if (why.isEmpty())
        why = WIFEXITED(status)
                  ? QStringLiteral("ssh ended with status %1").arg(WEXITSTATUS(status))
                  : QStringLiteral("ssh ended by signal %1").arg(WTERMSIG(status));
    // Once through, whatever ends the connection (the cart PC gone, its sshd stopped, the
    // keep-alives unanswered) is a drop.
    const TTunnelState state = through ? TTunnelState::Dropped : verdict.State;
    LogWarning(lcDevice(),
               QStringLiteral("SSH tunnel to %1: %2: %3")
                   .arg(options.Address.Host, QString::fromLatin1(ToString(state)), why));
    Set(state, why);
    const bool stopped = WaitOrStop(delayMs);
    delayMs = std::min(delayMs * 2, options.LastRetryMs);
    return !stopped;
}

void TRun::Go() {
    delayMs = options.FirstRetryMs;
    QString why;
    const QString folder =
        options.SocketFolder.isEmpty() ? RuntimeSocketFolder(&why) : options.SocketFolder;
    if (folder.isEmpty()) {
        Set(TTunnelState::Failed, why);
        WaitOrStop(-1);
        Set(TTunnelState::Stopped);
        return;
    }
    // Named by process and tunnel, so two programs of this account never share one.
    const QString controlPath =
        QDir(folder).filePath(QStringLiteral("tunnel-%1-%2").arg(getpid()).arg(shared.number));
    port = options.LocalPort != 0 ? options.LocalPort : PickLoopbackPort();
    while (!Stopping() && RunSsh(controlPath)) {
    }
    Set(TTunnelState::Stopped);
}

} // namespace

TSshTunnel::TSshTunnel(TSshTunnelOptions tunnelOptions, TOnChange onChange)
    : options(std::move(tunnelOptions)), shared(std::make_shared<TShared>()) {
    shared->onChange = std::move(onChange);
    shared->number = ++tunnelNumbers;
}

TSshTunnel::~TSshTunnel() {
    Stop();
}

void TSshTunnel::Start() {
    if (worker)
        return;
    worker = std::make_unique<TWorkerGroup>(QStringLiteral("SSH tunnel"), lcDevice);
    worker->Start([options = options, shared = shared](std::stop_token stop) {
        const TFd stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        const std::stop_callback wake(stop, [&stopFd] {
            const eventfd_t one = 1;
            eventfd_write(stopFd.Get(), one);
        });
        TRun(options, *shared, stopFd.Get()).Go();
    });
}

void TSshTunnel::Stop() {
    if (!worker)
        return;
    worker->RequestStop();
    worker->Wait();
    worker.reset();
}

TTunnelStatus TSshTunnel::Status() const {
    std::lock_guard guard(shared->lock);
    return shared->status;
}

qint64 TSshTunnel::SshPid() const {
    return shared->pid;
}

int TSshTunnel::Starts() const {
    return shared->starts;
}

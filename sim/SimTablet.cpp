// One simulated tablet: its port and connections, transfer limits, and the shell service
// that runs command lines (the commands themselves are in SimCommands.cpp).

#include "sim/SimInternal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

using namespace sim;

bool sim::InterruptibleSleep(std::chrono::milliseconds total, const std::function<bool()> &cancel) {
    return SleepUntil(std::chrono::steady_clock::now() + total, cancel);
}

bool sim::SleepUntil(std::chrono::steady_clock::time_point until,
                     const std::function<bool()> &cancel) {
    while (std::chrono::steady_clock::now() < until) {
        if (cancel())
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    }
    return true;
}

// ---- Port and connections ----------------------------------------------------------------

bool TSimTabletImpl::Listen(QString *error) {
    std::lock_guard lock(NetMutex);
    if (ListenFd >= 0)
        return true;
    const auto tryPort = [&](int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(port));
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 64) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    if (Port > 0) {
        ListenFd = tryPort(Port);
    } else {
        // Odd ports, as emulators use, so that serial (port - 1) and port never meet
        // another tablet's. Start at random so that parallel test runs rarely collide.
        const int portSlots = (30000 - 20001) / 2; // below the fixture's server ports
        int slot = int(std::random_device{}() % portSlots);
        for (int tries = 0; tries < 400 && ListenFd < 0; ++tries, slot = (slot + 1) % portSlots) {
            const int port = 20001 + 2 * slot;
            ListenFd = tryPort(port);
            if (ListenFd >= 0)
                Port = port;
        }
    }
    if (ListenFd < 0 && error)
        *error = QStringLiteral("tablet %1: cannot listen on port %2: %3")
                     .arg(Index)
                     .arg(Port)
                     .arg(QString::fromLocal8Bit(strerror(errno)));
    return ListenFd >= 0;
}

void TSimTabletImpl::OpenPort() {
    std::lock_guard port(PortMutex);
    if (!Listen(nullptr))
        return;
    std::lock_guard lock(NetMutex);
    if (AcceptThread.joinable())
        return;
    const int lfd = ListenFd;
    AcceptThread = std::thread([this, lfd] {
        for (;;) {
            const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return; // the listener was shut down
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto conn = std::make_shared<TConnection>(this, fd);
            {
                std::lock_guard lock(NetMutex);
                std::erase_if(Connections, [](const auto &w) { return w.expired(); });
                Connections.push_back(conn);
            }
            conn->Start();
        }
    });
}

void TSimTabletImpl::ClosePort(bool wait) {
    {
        std::lock_guard port(PortMutex);
        int lfd = -1;
        std::thread accept;
        {
            std::lock_guard lock(NetMutex);
            lfd = ListenFd;
            ListenFd = -1;
            accept = std::move(AcceptThread);
        }
        if (lfd >= 0)
            ::shutdown(lfd, SHUT_RDWR);
        if (accept.joinable())
            accept.join();
        if (lfd >= 0)
            ::close(lfd);
        DropConnections();
    }
    if (wait) {
        std::unique_lock lock(NetMutex);
        ThreadsCv.wait(lock, [this] { return LiveThreads == 0; });
    }
}

bool TSimTabletImpl::AuthorizeConnections() {
    std::vector<std::shared_ptr<TConnection>> live;
    {
        std::lock_guard lock(NetMutex);
        for (const auto &w : Connections)
            if (auto c = w.lock(); c && !c->IsClosed())
                live.push_back(c);
    }
    for (const auto &c : live)
        c->Authorize();
    return !live.empty();
}

void TSimTabletImpl::DropConnections() {
    std::vector<std::shared_ptr<TConnection>> live;
    {
        std::lock_guard lock(NetMutex);
        for (const auto &w : Connections)
            if (auto c = w.lock())
                live.push_back(c);
        Connections.clear();
    }
    for (const auto &c : live)
        c->Shutdown();
}

bool TSimTabletImpl::Online() const {
    std::lock_guard lock(Mutex);
    return Plugged && Powered;
}

bool TSimTabletImpl::HasConnection() {
    std::lock_guard lock(NetMutex);
    return std::any_of(Connections.begin(), Connections.end(), [](const auto &w) {
        const auto c = w.lock();
        return c && !c->IsClosed();
    });
}

bool TSimTabletImpl::IsListening() {
    std::lock_guard lock(NetMutex);
    return ListenFd >= 0 && AcceptThread.joinable();
}

int TSimTabletImpl::LiveConnectionCount() {
    std::lock_guard lock(NetMutex);
    return int(std::count_if(Connections.begin(), Connections.end(), [](const auto &w) {
        const auto c = w.lock();
        return c && !c->IsClosed();
    }));
}

void TSimTabletImpl::PowerOff() {
    {
        std::lock_guard lock(Mutex);
        Powered = false;
        ScreenOn = false;
    }
    ClosePort(false);
}

QString TSimTabletImpl::HostPath(const QString &devicePath) const {
    QString path = devicePath;
    if (!path.startsWith(u'/'))
        path.prepend(u'/'); // the shell's working folder is "/"
    // The tablet's aliases of its shared storage.
    static const char *const aliases[] = {"/storage/emulated/0", "/storage/emulated/legacy",
                                          "/storage/self/primary", "/mnt/sdcard"};
    for (const char *alias : aliases) {
        const QString a = QLatin1String(alias);
        if (path == a || path.startsWith(a + u'/')) {
            path = QStringLiteral("/sdcard") + path.mid(a.size());
            break;
        }
    }
    // Resolve "." and ".." here: nothing may lead out of the tablet's storage.
    QStringList parts;
    for (const QString &part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return Root + parts.join(u'/');
}

bool TSimTabletImpl::HasExecService() const {
    QString release;
    {
        std::lock_guard lock(Mutex);
        release = Profile.Release;
    }
    bool number = false;
    const int major = release.section(u'.', 0, 0).toInt(&number);
    return !number || major >= 5;
}

bool TSimTabletImpl::Cancelled(TStream &stream) const {
    return !stream.IsOpen();
}

bool TSimTabletImpl::PassLimits(qint64 n, const std::function<bool()> &cancelled) {
    std::shared_ptr<TThrottle> hub;
    {
        std::lock_guard lock(Mutex);
        hub = HubThrottle;
    }
    if (!Throttle.Limited() && !(hub && hub->Limited()))
        return !cancelled();
    const auto until = BookLimits(Throttle, hub.get(), n, std::chrono::steady_clock::now());
    // Simulated wire time, not synchronisation: sleep in short slices so an unplug ends it.
    return SleepUntil(until, cancelled) && !cancelled();
}

bool TSimTabletImpl::Limited() {
    std::lock_guard lock(Mutex);
    return Throttle.Limited() || (HubThrottle && HubThrottle->Limited());
}

// ---- Shell -------------------------------------------------------------------------------

void TSimTabletImpl::ServeShell(TStream &stream, const QString &command, bool raw) {
    TSimLineEnd lineEnd;
    std::chrono::milliseconds delay;
    bool flood = false;
    {
        std::lock_guard lock(Mutex);
        Log.append(command);
        lineEnd = Profile.LineEnd;
        delay = CommandDelay;
        flood = Flood;
    }
    const auto convert = [&](QByteArray out) {
        // A pty turns every LF into CR LF, binary output included, as on a real tablet.
        if (!raw && lineEnd == TSimLineEnd::CrLf)
            out.replace("\n", "\r\n");
        else if (!raw && lineEnd == TSimLineEnd::CrCrLf)
            out.replace("\n", "\r\r\n");
        return out;
    };
    const auto cancelled = [&] { return Cancelled(stream); };
    if (delay.count() > 0 && !InterruptibleSleep(delay, cancelled))
        return;
    if (flood) {
        const QByteArray line(64 * 1024 - 1, 'y');
        const QByteArray chunk = convert(line + '\n');
        while (!cancelled() && stream.Write(chunk)) {
        }
        return;
    }
    // A line of builtins alone still costs the start of a shell.
    const auto run = [&](const QString &line) {
        const auto least = std::chrono::steady_clock::now() + Timing.Command;
        QByteArray out = RunShell(line, cancelled);
        SleepUntil(least, cancelled);
        return convert(std::move(out));
    };
    if (raw && ServeInstallWrite(stream, command))
        return;
    if (!command.trimmed().isEmpty()) {
        stream.Write(run(command));
        return;
    }
    // Interactive shell: one command per line until "exit" or the end of input.
    QByteArray pending;
    QByteArray chunk;
    while (stream.ReadSome(&chunk)) {
        pending += chunk;
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(nl)).trimmed();
            pending.remove(0, nl + 1);
            if (line == QLatin1String("exit"))
                return;
            {
                std::lock_guard lock(Mutex);
                Log.append(line);
            }
            if (!stream.Write(run(line)))
                return;
        }
    }
}

bool TSimTabletImpl::ServeInstallWrite(TStream &stream, const QString &command) {
    // adb install-multiple streams each APK: "exec:pm install-write -S SIZE ID NAME -", the
    // bytes following on the stream.
    const QStringList words = command.split(u' ', Qt::SkipEmptyParts);
    const qsizetype size = words.indexOf(QStringLiteral("-S"));
    if (words.size() < 6 || words.at(0) != QLatin1String("pm") ||
        words.at(1) != QLatin1String("install-write") || words.last() != QLatin1String("-") ||
        size < 0)
        return false;
    bool number = false;
    const qint64 bytes = words.value(size + 1).toLongLong(&number);
    QByteArray data;
    if (!number || bytes < 0 || !stream.ReadExact(bytes, &data))
        return true;
    const QString name = QStringLiteral("/data/local/tmp/.install-write-%1-%2")
                             .arg(words.at(words.size() - 3), QString::number(quintptr(&stream)));
    QFile file(HostPath(name));
    QDir().mkpath(QFileInfo(file).path());
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return true;
    file.close();
    QStringList line = words;
    line.last() = name;
    stream.Write(RunShell(line.join(u' '), [&] { return Cancelled(stream); }));
    QFile::remove(HostPath(name));
    return true;
}

QByteArray TSimTabletImpl::RunShell(const QString &line, const std::function<bool()> &cancelled) {
    std::vector<TShellCommand> commands;
    if (!ParseShellLine(line, &commands))
        return "/system/bin/sh: syntax error: unterminated quoted string\n";
    QByteArray out;
    bool ok = true;
    QString joint;
    for (const TShellCommand &command : commands) {
        const bool run = joint.isEmpty() || joint == QLatin1String(";") ||
                         (joint == QLatin1String("&&") && ok) ||
                         (joint == QLatin1String("||") && !ok);
        joint = command.Next;
        if (!run)
            continue;
        QStringList argv;
        for (const TShellWord &word : command.Words)
            argv += ExpandWord(word);
        // Output redirection of fd 1 to a file; input and fd duplications change nothing
        // here, since standard output and error travel merged anyway.
        QString target;
        bool append = false;
        for (const TShellRedirect &r : command.Redirects)
            if (r.Fd == 1 && (r.Op == QLatin1String(">") || r.Op == QLatin1String(">>"))) {
                target = r.Target.Text;
                append = r.Op == QLatin1String(">>");
            }
        if (target.isEmpty()) {
            ok = RunCommand(argv, &out, cancelled);
            continue;
        }
        QByteArray redirected;
        ok = RunCommand(argv, &redirected, cancelled);
        if (target == QLatin1String("/dev/null"))
            continue;
        QFile file(HostPath(target));
        if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) {
            out += QStringLiteral("/system/bin/sh: can't create %1: No such file or directory\n")
                       .arg(target)
                       .toUtf8();
            ok = false;
            continue;
        }
        file.write(redirected);
    }
    return out;
}

QStringList TSimTabletImpl::ExpandWord(const TShellWord &word) const {
    if (!word.HasGlob())
        return {word.Text};
    // Components between "/" (quoted or not, a slash always separates).
    std::vector<std::pair<qsizetype, qsizetype>> parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= word.Text.size(); ++i)
        if (i == word.Text.size() || word.Text.at(i) == u'/') {
            if (i > start)
                parts.emplace_back(start, i);
            start = i + 1;
        }
    const bool absolute = word.Text.startsWith(u'/');
    QStringList paths = {absolute ? QStringLiteral("/") : QString()};
    for (const auto &[from, to] : parts) {
        TShellWord part;
        part.Text = word.Text.mid(from, to - from);
        part.Quoted.assign(word.Quoted.begin() + from, word.Quoted.begin() + to);
        QStringList next;
        for (const QString &prefix : paths) {
            const QString joined =
                prefix.isEmpty() || prefix.endsWith(u'/') ? prefix : prefix + u'/';
            if (!part.HasGlob()) {
                next.append(joined + part.Text);
                continue;
            }
            QDir dir(HostPath(prefix.isEmpty() ? QStringLiteral("/") : prefix));
            QStringList names = dir.entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString &name : names)
                if (GlobMatch(part, 0, part.Text.size(), name))
                    next.append(joined + name);
        }
        paths = next;
    }
    QStringList found;
    for (const QString &p : paths)
        if (QFileInfo::exists(HostPath(p)) || QFileInfo(HostPath(p)).isSymLink())
            found.append(word.Text.endsWith(u'/') ? p + u'/' : p);
    if (found.isEmpty())
        return {word.Text}; // no match: the word stays as written
    return found;
}

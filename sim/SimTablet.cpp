// One simulated tablet: its port, storage, shell commands and sync service.

#include "sim/SimInternal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace sim;

namespace {

void PutU32(QByteArray *out, uint32_t v) {
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                       char((v >> 24) & 0xff)};
    out->append(b, 4);
}

uint32_t GetU32(const QByteArray &data, qsizetype at) {
    const auto *u = reinterpret_cast<const unsigned char *>(data.constData() + at);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

QByteArray SyncRecord(const char *id, uint32_t length) {
    QByteArray out(id, 4);
    PutU32(&out, length);
    return out;
}

QByteArray SyncFail(const QString &message) {
    const QByteArray text = message.toUtf8();
    return SyncRecord("FAIL", uint32_t(text.size())) + text;
}

// Runs a tool with an argument vector and gives its merged output. Hand-written because
// the callers are plain threads: QProcess wants a thread with a Qt event dispatcher.
QByteArray RunProgram(const QStringList &argv, bool *ok) {
    *ok = false;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    std::vector<QByteArray> args;
    for (const QString &a : argv)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> cargv;
    for (QByteArray &a : args)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    QByteArray output;
    if (rc == 0) {
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            output.append(buffer, got);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ::close(pipeFds[0]);
    return output;
}

bool InterruptibleSleep(std::chrono::milliseconds total, const std::function<bool()> &cancel) {
    const auto until = std::chrono::steady_clock::now() + total;
    while (std::chrono::steady_clock::now() < until) {
        if (cancel())
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    }
    return true;
}

} // namespace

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

bool TSimTabletImpl::Cancelled(TStream &stream) const {
    return !stream.IsOpen();
}

bool TSimTabletImpl::PassLimits(qint64 n, const std::function<bool()> &cancelled) {
    std::shared_ptr<TThrottle> hub;
    {
        std::lock_guard lock(Mutex);
        hub = HubThrottle;
    }
    return Throttle.Pass(n, cancelled) && (!hub || hub->Pass(n, cancelled));
}

bool TSimTabletImpl::Limited() {
    std::lock_guard lock(Mutex);
    return Throttle.Limited() || (HubThrottle && HubThrottle->Limited());
}

QByteArray TSimTabletImpl::ScreenPng() {
    TSimTabletProfile profile;
    bool on = false;
    {
        std::lock_guard lock(Mutex);
        profile = Profile;
        on = ScreenOn;
        if (!PngCache[on].isEmpty())
            return PngCache[on];
    }
    int w = profile.ScreenWidth;
    int h = profile.ScreenHeight;
    if (profile.Landscape == (w < h))
        std::swap(w, h);
    const QByteArray png = GeneratePng(Serial(), on, w, h);
    std::lock_guard lock(Mutex);
    PngCache[on] = png;
    return png;
}

// ---- Shell -------------------------------------------------------------------------------

void TSimTabletImpl::ServeShell(TStream &stream, const QString &command, bool raw) {
    TSimLineEnd lineEnd;
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(Mutex);
        Log.append(command);
        lineEnd = Profile.LineEnd;
        delay = CommandDelay;
    }
    const auto convert = [&](QByteArray out) {
        // A pty turns every LF into CR LF, binary output included, as on a real tablet.
        if (!raw && lineEnd == TSimLineEnd::CrLf)
            out.replace("\n", "\r\n");
        else if (!raw && lineEnd == TSimLineEnd::CrCrLf)
            out.replace("\n", "\r\r\n");
        return out;
    };
    if (delay.count() > 0 && !InterruptibleSleep(delay, [&] { return Cancelled(stream); }))
        return;
    if (!command.trimmed().isEmpty()) {
        stream.Write(convert(RunShell(command)));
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
            if (!stream.Write(convert(RunShell(line))))
                return;
        }
    }
}

namespace {

QStringList SplitOptions(const QStringList &args, QString *flags) {
    QStringList rest;
    for (const QString &a : args) {
        if (a.size() > 1 && a.startsWith(u'-'))
            flags->append(a.mid(1));
        else
            rest.append(a);
    }
    return rest;
}

} // namespace

QByteArray TSimTabletImpl::RunShell(const QString &line) {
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
            ok = RunCommand(argv, &out);
            continue;
        }
        QByteArray redirected;
        ok = RunCommand(argv, &redirected);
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

bool TSimTabletImpl::RunCommand(const QStringList &argv, QByteArray *out) {
    if (argv.isEmpty())
        return true;
    QString name = argv.first();
    for (const char *bin : {"/system/bin/", "/system/xbin/", "/sbin/"})
        if (name.startsWith(QLatin1String(bin)))
            name = name.mid(int(strlen(bin)));
    const QStringList args = argv.mid(1);
    const auto say = [out](const QString &text) { out->append(text.toUtf8()); };

    TSimTabletProfile profile;
    {
        std::lock_guard lock(Mutex);
        profile = Profile;
    }

    if (name == QLatin1String("true"))
        return true;
    if (name == QLatin1String("false"))
        return false;
    if (name == QLatin1String("echo")) {
        say(args.join(u' ') + u'\n');
        return true;
    }
    if (name == QLatin1String("getprop")) {
        const QList<std::pair<QString, QString>> props = {
            {QStringLiteral("ro.build.version.release"), profile.Release},
            {QStringLiteral("ro.build.version.sdk"), profile.Sdk},
            {QStringLiteral("ro.product.brand"), profile.Manufacturer},
            {QStringLiteral("ro.product.device"), profile.Device},
            {QStringLiteral("ro.product.manufacturer"), profile.Manufacturer},
            {QStringLiteral("ro.product.model"), profile.Model},
            {QStringLiteral("ro.product.name"), profile.Product},
            {QStringLiteral("ro.serialno"), Serial()},
            {QStringLiteral("sys.boot_completed"), QStringLiteral("1")},
        };
        if (args.isEmpty()) {
            for (const auto &[key, value] : props)
                say(QStringLiteral("[%1]: [%2]\n").arg(key, value));
            return true;
        }
        for (const auto &[key, value] : props)
            if (key == args.first()) {
                say(value + u'\n');
                return true;
            }
        say((args.size() > 1 ? args.at(1) : QString()) + u'\n');
        return true;
    }
    if (name == QLatin1String("dumpsys")) {
        if (args.value(0) != QLatin1String("battery")) {
            say(QStringLiteral("Can't find service: %1\n").arg(args.value(0)));
            return true;
        }
        say(QStringLiteral("Current Battery Service state:\n"
                           "  AC powered: false\n"
                           "  USB powered: true\n"
                           "  Wireless powered: false\n"
                           "  status: 2\n"
                           "  health: 2\n"
                           "  present: true\n"
                           "  level: %1\n"
                           "  scale: 100\n"
                           "  voltage: 4063\n"
                           "  temperature: 326\n"
                           "  technology: Li-ion\n")
                .arg(profile.Battery));
        return true;
    }
    if (name == QLatin1String("df"))
        return Df(profile, out);
    if (name == QLatin1String("pm"))
        return Pm(args, out);
    if (name == QLatin1String("mkdir")) {
        QString flags;
        const QStringList paths = SplitOptions(args, &flags);
        const bool parents = flags.contains(u'p');
        bool denied;
        {
            std::lock_guard lock(Mutex);
            denied = MkdirDenied;
        }
        bool ok = true;
        for (const QString &p : paths) {
            const QString host = HostPath(p);
            const QFileInfo info(host);
            QString why;
            if (denied)
                why = QStringLiteral("Permission denied");
            else if (info.exists() || info.isSymLink())
                why = parents && info.isDir() ? QString() : QStringLiteral("File exists");
            else if (parents)
                why = QDir().mkpath(host) ? QString() : QStringLiteral("Not a directory");
            else if (!QFileInfo(info.absolutePath()).isDir())
                why = QStringLiteral("No such file or directory");
            else if (!QDir().mkdir(host))
                why = QStringLiteral("Permission denied");
            if (!why.isEmpty()) {
                say(QStringLiteral("mkdir: '%1': %2\n").arg(p, why));
                ok = false;
            }
        }
        return ok;
    }
    if (name == QLatin1String("rm")) {
        QString flags;
        const QStringList paths = SplitOptions(args, &flags);
        const bool force = flags.contains(u'f');
        const bool recursive = flags.contains(u'r') || flags.contains(u'R');
        bool ok = true;
        for (const QString &p : paths) {
            const QString host = HostPath(p);
            const QFileInfo info(host);
            if (!info.exists() && !info.isSymLink()) {
                if (!force) {
                    say(QStringLiteral("rm: %1: No such file or directory\n").arg(p));
                    ok = false;
                }
                continue;
            }
            if (info.isDir() && !info.isSymLink()) {
                if (!recursive) {
                    say(QStringLiteral("rm: %1: Is a directory\n").arg(p));
                    ok = false;
                } else if (QDir(host).canonicalPath() == QDir(Root).canonicalPath() ||
                           !QDir(host).removeRecursively()) {
                    say(QStringLiteral("rm: %1: Permission denied\n").arg(p));
                    ok = false;
                }
            } else if (!QFile::remove(host)) {
                say(QStringLiteral("rm: %1: Permission denied\n").arg(p));
                ok = false;
            }
        }
        return ok;
    }
    if (name == QLatin1String("ls")) {
        QString flags;
        QStringList paths = SplitOptions(args, &flags);
        if (paths.isEmpty())
            paths.append(QStringLiteral("/"));
        const QDir::Filters filter = QDir::AllEntries | QDir::NoDotAndDotDot |
                                     (flags.contains(u'a') ? QDir::Hidden : QDir::Filters());
        bool ok = true;
        for (const QString &p : paths) {
            const QFileInfo info(HostPath(p));
            if (!info.exists()) {
                say(QStringLiteral("ls: %1: No such file or directory\n").arg(p));
                ok = false;
            } else if (info.isDir()) {
                for (const QString &n : QDir(info.filePath()).entryList(filter, QDir::Name))
                    say(n + u'\n');
            } else {
                say(p + u'\n');
            }
        }
        return ok;
    }
    if (name == QLatin1String("cat")) {
        bool ok = true;
        for (const QString &p : args) {
            QFile file(HostPath(p));
            if (!file.open(QIODevice::ReadOnly)) {
                say(QStringLiteral("cat: %1: No such file or directory\n").arg(p));
                ok = false;
                continue;
            }
            out->append(file.readAll());
        }
        return ok;
    }
    if (name == QLatin1String("input")) {
        if (args.value(0) == QLatin1String("keyevent")) {
            const QString key = args.value(1);
            std::lock_guard lock(Mutex);
            if (key == QLatin1String("KEYCODE_POWER") || key == QLatin1String("26"))
                ScreenOn = !ScreenOn;
            else if (key == QLatin1String("KEYCODE_WAKEUP") || key == QLatin1String("224"))
                ScreenOn = true;
            else if (key == QLatin1String("KEYCODE_SLEEP") || key == QLatin1String("223"))
                ScreenOn = false;
        }
        return true;
    }
    if (name == QLatin1String("reboot")) {
        if (args.contains(QLatin1String("-p")))
            PowerOff();
        else
            DropConnections(); // comes back as soon as it registers again
        return true;
    }
    if (name == QLatin1String("screencap")) {
        QString flags;
        const QStringList paths = SplitOptions(args, &flags);
        const QByteArray png = ScreenPng();
        if (paths.isEmpty()) {
            out->append(png);
            return true;
        }
        QFile file(HostPath(paths.first()));
        if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size()) {
            say(QStringLiteral("Error opening file: %1 (No such file or directory)\n")
                    .arg(paths.first()));
            return false;
        }
        return true;
    }
    if (name == QLatin1String("wm") && args.value(0) == QLatin1String("size")) {
        say(QStringLiteral("Physical size: %1x%2\n")
                .arg(profile.ScreenWidth)
                .arg(profile.ScreenHeight));
        return true;
    }
    say(QStringLiteral("/system/bin/sh: %1: not found\n").arg(argv.first()));
    return false;
}

bool TSimTabletImpl::Df(const TSimTabletProfile &profile, QByteArray *out) {
    const qint64 total = std::max<qint64>(profile.StorageTotal, 0);
    const qint64 used = std::clamp<qint64>(profile.StorageUsed, 0, total);
    QString text;
    if (profile.Df == TSimDfStyle::Toolbox) {
        const auto row = [](const QString &fs, qint64 size, qint64 usedBytes) {
            return QStringLiteral("%1 %2 %3 %4   4096\n")
                .arg(fs, -20)
                .arg(FormatUnits(size), 8)
                .arg(FormatUnits(usedBytes), 8)
                .arg(FormatUnits(size - usedBytes), 8);
        };
        text = QStringLiteral("Filesystem               Size     Used     Free   Blksize\n");
        text += row(QStringLiteral("/dev"), 987654144, 49152);
        text += row(QStringLiteral("/system"), 1610612736, 1181116006);
        text += row(QStringLiteral("/cache"), 858993459, 12582912);
        text += row(QStringLiteral("/data"), total, used);
        text += row(QStringLiteral("/mnt/shell/emulated"), total, used);
        text += row(QStringLiteral("/storage/emulated/legacy"), total, used);
    } else {
        const auto row = [](const QString &fs, qint64 size, qint64 usedBytes,
                            const QString &mount) {
            const qint64 k = size / 1024;
            const qint64 u = usedBytes / 1024;
            const int percent = k > 0 ? int((u * 100 + k - 1) / k) : 0;
            return QStringLiteral("%1 %2 %3 %4 %5% %6\n")
                .arg(fs, -20)
                .arg(k, 10)
                .arg(u, 9)
                .arg(k - u, 9)
                .arg(percent, 3)
                .arg(mount);
        };
        text =
            QStringLiteral("Filesystem            1K-blocks      Used Available Use% Mounted on\n");
        text += row(QStringLiteral("/dev/root"), 2600255488LL, 2064924672LL, QStringLiteral("/"));
        text += row(QStringLiteral("tmpfs"), 981757952LL, 479232LL, QStringLiteral("/dev"));
        text += row(QStringLiteral("/dev/block/dm-2"), total, used, QStringLiteral("/data"));
        text += row(QStringLiteral("/dev/fuse"), total, used, QStringLiteral("/storage/emulated"));
    }
    out->append(text.toUtf8());
    return true;
}

bool TSimTabletImpl::Pm(const QStringList &args, QByteArray *out) {
    const auto say = [out](const QString &text) { out->append(text.toUtf8()); };
    const QString sub = args.value(0);
    QString flags;
    const QStringList rest = SplitOptions(args.mid(1), &flags);
    if (sub == QLatin1String("list") && rest.value(0) == QLatin1String("packages")) {
        QStringList packages;
        {
            std::lock_guard lock(Mutex);
            packages = Packages;
        }
        if (!flags.contains(u'3')) {
            const QStringList system = {QStringLiteral("android"),
                                        QStringLiteral("com.android.settings"),
                                        QStringLiteral("com.android.systemui")};
            packages = flags.contains(u's') ? system : system + packages;
        }
        const QString filter = rest.value(1);
        for (const QString &p : packages)
            if (filter.isEmpty() || p.contains(filter))
                say(QStringLiteral("package:%1\n").arg(p));
        return true;
    }
    if (sub == QLatin1String("install")) {
        if (rest.isEmpty()) {
            say(QStringLiteral("Error: no package specified\n"));
            return false;
        }
        const int now = ++Cart->Installs;
        int seen = Cart->MaxInstalls.load();
        while (now > seen && !Cart->MaxInstalls.compare_exchange_weak(seen, now)) {
        }
        struct TDone {
            std::atomic<int> &Count;
            ~TDone() { --Count; }
        } done{Cart->Installs};

        QString failure;
        {
            std::lock_guard lock(Mutex);
            failure = NextInstallFailure;
            NextInstallFailure.clear();
        }
        const QString host = HostPath(rest.last());
        QString package;
        if (failure.isEmpty()) {
            if (!QFileInfo(host).isFile()) {
                failure = QStringLiteral("INSTALL_FAILED_INVALID_URI");
            } else {
                bool ok = false;
                const QString badging = QString::fromUtf8(RunProgram(
                    {Cart->Aapt, QStringLiteral("dump"), QStringLiteral("badging"), host}, &ok));
                const qsizetype at = badging.indexOf(QLatin1String("package: name='"));
                if (at >= 0) {
                    const qsizetype from = at + 15;
                    package = badging.mid(from, badging.indexOf(u'\'', from) - from);
                }
                if (!ok || package.isEmpty())
                    failure = QStringLiteral("INSTALL_FAILED_INVALID_APK");
            }
        }
        if (failure.isEmpty()) {
            std::lock_guard lock(Mutex);
            if (Packages.contains(package) && !flags.contains(u'r'))
                failure = QStringLiteral("INSTALL_FAILED_ALREADY_EXISTS");
            else if (!Packages.contains(package))
                Packages.append(package);
        }
        if (!failure.isEmpty()) {
            say(QStringLiteral("Failure [%1]\n").arg(failure));
            return false;
        }
        say(QStringLiteral("Success\n"));
        return true;
    }
    if (sub == QLatin1String("uninstall")) {
        bool removed;
        {
            std::lock_guard lock(Mutex);
            removed = Packages.removeAll(rest.value(0)) > 0;
        }
        say(removed ? QStringLiteral("Success\n")
                    : QStringLiteral("Failure [DELETE_FAILED_INTERNAL_ERROR]\n"));
        return removed;
    }
    if (sub == QLatin1String("path")) {
        std::lock_guard lock(Mutex);
        if (Packages.contains(rest.value(0)))
            say(QStringLiteral("package:/data/app/%1-1/base.apk\n").arg(rest.value(0)));
        return true;
    }
    say(QStringLiteral("Error: unknown command '%1'\n").arg(sub));
    return false;
}

// ---- Sync --------------------------------------------------------------------------------

void TSimTabletImpl::ServeSync(TStream &stream) {
    QByteArray header;
    QByteArray request;
    while (stream.ReadExact(8, &header)) {
        const QByteArray id = header.left(4);
        const uint32_t length = GetU32(header, 4);
        if (id == "QUIT")
            return;
        if (length > 1024) {
            stream.Write(SyncFail(QStringLiteral("path too long")));
            return;
        }
        if (!stream.ReadExact(qsizetype(length), &request))
            return;
        const QString path = QString::fromUtf8(request);
        if (id == "STAT") {
            struct stat st {};
            QByteArray reply("STAT", 4);
            if (::lstat(QFile::encodeName(HostPath(path)).constData(), &st) == 0) {
                PutU32(&reply, st.st_mode);
                PutU32(&reply, uint32_t(st.st_size));
                PutU32(&reply, uint32_t(st.st_mtime));
            } else {
                PutU32(&reply, 0);
                PutU32(&reply, 0);
                PutU32(&reply, 0);
            }
            if (!stream.Write(reply))
                return;
        } else if (id == "LIST") {
            if (!SyncList(stream, path))
                return;
        } else if (id == "SEND") {
            if (!SyncSend(stream, path))
                return;
        } else if (id == "RECV") {
            if (!SyncRecv(stream, path))
                return;
        } else {
            stream.Write(SyncFail(QStringLiteral("unknown sync request")));
            return;
        }
    }
}

bool TSimTabletImpl::SyncList(TStream &stream, const QString &path) {
    const QString host = HostPath(path);
    QByteArray batch;
    QDir dir(host);
    if (QFileInfo(host).isDir()) {
        QStringList names = {QStringLiteral("."), QStringLiteral("..")};
        names += dir.entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : names) {
            struct stat st {};
            if (::lstat(QFile::encodeName(dir.filePath(name)).constData(), &st) != 0)
                continue;
            const QByteArray n = name.toUtf8();
            batch += "DENT";
            PutU32(&batch, st.st_mode);
            PutU32(&batch, uint32_t(st.st_size));
            PutU32(&batch, uint32_t(st.st_mtime));
            PutU32(&batch, uint32_t(n.size()));
            batch += n;
            if (batch.size() >= 64 * 1024) {
                if (!stream.Write(batch))
                    return false;
                batch.clear();
            }
        }
    }
    batch += "DONE";
    for (int i = 0; i < 4; ++i)
        PutU32(&batch, 0);
    return stream.Write(batch);
}

bool TSimTabletImpl::SyncSend(TStream &stream, const QString &profile) {
    const qsizetype comma = profile.lastIndexOf(u',');
    const QString path = comma >= 0 ? profile.left(comma) : profile;
    const QString host = HostPath(path);
    QString failure;
    QFile file(host);
    const QFileInfo info(host);
    if (info.isDir())
        failure = QStringLiteral("couldn't create file: Is a directory");
    else if (!QDir().mkpath(info.absolutePath()))
        failure = QStringLiteral("secure_mkdirs() failed: Not a directory");
    else if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        failure = QStringLiteral("couldn't create file: Permission denied");

    QByteArray header;
    QByteArray data;
    for (;;) {
        if (!stream.ReadExact(8, &header))
            return false; // cut off: what arrived so far stays, as on a tablet
        const QByteArray id = header.left(4);
        const uint32_t length = GetU32(header, 4);
        if (id == "DATA") {
            if (length > 64 * 1024 || !stream.ReadExact(qsizetype(length), &data))
                return false;
            if (failure.isEmpty() && file.write(data) != data.size())
                failure = QStringLiteral("write failed: No space left on device");
        } else if (id == "DONE") {
            if (failure.isEmpty()) {
                file.close();
                struct timeval times[2] = {{time_t(length), 0}, {time_t(length), 0}};
                ::utimes(QFile::encodeName(host).constData(), times);
                const bool written = stream.Write(SyncRecord("OKAY", 0));
                bool unplug = false;
                {
                    std::lock_guard lock(Mutex);
                    std::swap(unplug, UnplugAfterPush);
                    if (unplug)
                        Plugged = false;
                }
                if (unplug)
                    ClosePort(false); // this stream's own thread: do not wait for it
                return written && !unplug;
            }
            return stream.Write(SyncFail(failure));
        } else {
            stream.Write(SyncFail(QStringLiteral("invalid data message")));
            return false;
        }
    }
}

bool TSimTabletImpl::SyncRecv(TStream &stream, const QString &path) {
    QFile file(HostPath(path));
    if (QFileInfo(file.fileName()).isDir())
        return stream.Write(SyncFail(QStringLiteral("read failed: Is a directory")));
    if (!file.open(QIODevice::ReadOnly))
        return stream.Write(SyncFail(QStringLiteral("open failed: No such file or directory")));
    // Whole DATA records per WRTE: four to a 256 KiB packet.
    const qsizetype payload = stream.Conn->PayloadMax();
    const qsizetype chunk = std::clamp<qsizetype>(payload / 4 - 8, 256, 64 * 1024);
    const qsizetype batchSize = payload - chunk - 8; // flush before the next would not fit
    QByteArray batch;
    batch.reserve(batchSize + chunk + 8);
    for (;;) {
        // Straight into the batch, behind room for the DATA header.
        const qsizetype at = batch.size();
        batch.resize(at + 8 + chunk);
        const qint64 got = file.read(batch.data() + at + 8, chunk);
        if (got < 0)
            return stream.Write(SyncFail(QStringLiteral("read failed: I/O error")));
        batch.resize(at + 8 + got);
        if (got == 0) {
            batch.resize(at);
            break;
        }
        const QByteArray header = SyncRecord("DATA", uint32_t(got));
        std::memcpy(batch.data() + at, header.constData(), 8);
        if (batch.size() > batchSize) {
            if (!stream.Write(batch))
                return false;
            batch.clear();
            batch.reserve(batchSize + chunk + 8);
        }
    }
    batch += SyncRecord("DONE", 0);
    return stream.Write(batch);
}

// The tablet's commands: getprop, dumpsys, df, pm, mkdir, rm, ls, cat, input, reboot,
// screencap, wm.

#include "sim/SimInternal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace sim;

namespace {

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

QString FormatUnits(qint64 bytes) {
    // As toolbox df prints: one decimal, the largest unit that keeps the figure >= 1.
    const char units[] = {'K', 'M', 'G', 'T'};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', 1) + QLatin1Char(units[unit]);
}

} // namespace

bool TSimTabletImpl::RunCommand(const QStringList &argv, QByteArray *out,
                                const std::function<bool()> &cancelled) {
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
    // pm install takes its time once it is its turn (Pm).
    if (!(name == QLatin1String("pm") && args.value(0) == QLatin1String("install")) &&
        !InterruptibleSleep(SimCommandTime(Timing, argv), cancelled))
        return false;

    if (name == QLatin1String("true"))
        return true;
    if (name == QLatin1String("false"))
        return false;
    if (name == QLatin1String("echo")) {
        say(args.join(u' ') + u'\n');
        return true;
    }
    if (name == QLatin1String("getprop")) {
        QList<std::pair<QString, QString>> props = {
            {QStringLiteral("ro.build.version.release"), profile.Release},
            {QStringLiteral("ro.build.version.sdk"), profile.Sdk},
            {QStringLiteral("ro.product.brand"), profile.Manufacturer},
            {QStringLiteral("ro.product.device"), profile.Device},
            {QStringLiteral("ro.product.manufacturer"), profile.Manufacturer},
            {QStringLiteral("ro.product.model"), profile.Model},
            {QStringLiteral("ro.product.name"), profile.Product},
            {QStringLiteral("ro.serialno"), Serial()},
            {QStringLiteral("sys.boot_completed"), QStringLiteral("1")},
            {QStringLiteral("ro.product.cpu.abi"), profile.Abis.value(0)},
            {QStringLiteral("ro.sf.lcd_density"), QString::number(profile.Density)},
        };
        // What came with which release: the ABI list and ro.product.locale with 5.0,
        // persist.sys.locale with 7.0; before 5.0 a second ABI and the locale in two parts.
        const int sdk = profile.Sdk.toInt();
        const QString language = profile.Locale.section(u'-', 0, 0);
        const QString region = profile.Locale.section(u'-', 1, 1);
        if (sdk >= 21) {
            props.append({QStringLiteral("ro.product.cpu.abilist"), profile.Abis.join(u',')});
            props.append({QStringLiteral("ro.product.locale"), profile.Locale});
        } else {
            props.append({QStringLiteral("ro.product.cpu.abi2"), profile.Abis.value(1)});
            props.append({QStringLiteral("ro.product.locale.language"), language});
            props.append({QStringLiteral("ro.product.locale.region"), region});
            props.append({QStringLiteral("persist.sys.language"), language});
            props.append({QStringLiteral("persist.sys.country"), region});
        }
        if (sdk >= 24)
            props.append({QStringLiteral("persist.sys.locale"), profile.Locale});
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
        if (args.value(0) == QLatin1String("package") && args.size() > 1) {
            out->append(DumpsysPackage(profile, args.at(1)));
            return true;
        }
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
    if (name == QLatin1String("df")) {
        QString flags; // -h, -k: the figures stay as they are
        return Df(profile, SplitOptions(args, &flags), out);
    }
    if (name == QLatin1String("pm"))
        return Pm(args, out, cancelled);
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
        QString error;
        {
            std::lock_guard lock(Mutex);
            error = RmError;
        }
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
            if (!error.isEmpty()) {
                say(QStringLiteral("rm: %1: %2\n").arg(p, error));
                ok = false;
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
        if (flags.contains(u'l') || flags.contains(u'R'))
            return LongListing(profile, flags, paths, out);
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
        bool denied;
        {
            std::lock_guard lock(Mutex);
            denied = RebootDenied;
        }
        if (denied) {
            say(QStringLiteral("reboot: Operation not permitted\n"));
            return false;
        }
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
    if (name == QLatin1String("wm") && args.value(0) == QLatin1String("density")) {
        say(QStringLiteral("Physical density: %1\n").arg(profile.Density));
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

bool TSimTabletImpl::Df(const TSimTabletProfile &profile, const QStringList &paths,
                        QByteArray *out) {
    const qint64 total = std::max<qint64>(profile.StorageTotal, 0);
    const qint64 used = std::clamp<qint64>(profile.StorageUsed, 0, total);
    struct TMount {
        const char *Device;     // toybox's first column
        const char *Toolbox;    // toolbox lists the mount point
        const char *MountPoint; // toybox's last column
        qint64 Size;
        qint64 Used;
    };
    // In the order of the mount table; for a path, the longest mount point above it counts.
    const std::vector<TMount> mounts =
        profile.Df == TSimDfStyle::Toolbox
            ? std::vector<TMount>{{"rootfs", nullptr, "/", 987654144, 2375680},
                                  {"tmpfs", "/dev", "/dev", 987654144, 49152},
                                  {"/dev/block/mmcblk0p20", "/system", "/system", 1610612736,
                                   1181116006},
                                  {"/dev/block/mmcblk0p19", "/cache", "/cache", 858993459,
                                   12582912},
                                  {"/dev/block/mmcblk0p24", "/data", "/data", total, used},
                                  {"/dev/fuse", "/mnt/shell/emulated", "/mnt/shell/emulated", total,
                                   used},
                                  {"/dev/fuse", "/storage/emulated/legacy",
                                   "/storage/emulated/legacy", total, used}}
            : std::vector<TMount>{{"/dev/root", nullptr, "/", 2600255488LL, 2064924672LL},
                                  {"tmpfs", nullptr, "/dev", 981757952LL, 479232LL},
                                  {"/dev/block/dm-2", nullptr, "/data", total, used},
                                  {"/dev/fuse", nullptr, "/storage/emulated", total, used}};
    const auto mountOf = [&](QString path) {
        // The shared storage's links lead into the fuse mount.
        for (const char *alias : {"/sdcard", "/mnt/sdcard", "/storage/self/primary"}) {
            const QString a = QLatin1String(alias);
            if (path == a || path.startsWith(a + u'/'))
                path = QStringLiteral("/storage/emulated/legacy") + path.mid(a.size());
        }
        const TMount *best = &mounts.front();
        qsizetype bestLength = 0;
        for (const TMount &m : mounts) {
            const QString point = QLatin1String(m.MountPoint);
            if ((path == point || path.startsWith(point + u'/') || point == QLatin1String("/")) &&
                point.size() > bestLength) {
                best = &m;
                bestLength = point.size();
            }
        }
        return best;
    };
    const auto exists = [&](const QString &path) {
        for (const TMount &m : mounts)
            if (path == QLatin1String(m.MountPoint))
                return true;
        return QFileInfo::exists(HostPath(path));
    };
    QString text;
    bool ok = true;
    if (profile.Df == TSimDfStyle::Toolbox) {
        // Toolbox prints one line per argument, named as given, or every mount point.
        const auto row = [](const QString &name, qint64 size, qint64 usedBytes) {
            return QStringLiteral("%1 %2 %3 %4   4096\n")
                .arg(name, -20)
                .arg(FormatUnits(size), 8)
                .arg(FormatUnits(usedBytes), 8)
                .arg(FormatUnits(size - usedBytes), 8);
        };
        text = QStringLiteral("Filesystem               Size     Used     Free   Blksize\n");
        if (paths.isEmpty()) {
            for (const TMount &m : mounts)
                if (m.Toolbox)
                    text += row(QLatin1String(m.Toolbox), m.Size, m.Used);
        }
        for (const QString &p : paths) {
            if (!exists(p)) {
                text += QStringLiteral("%1: No such file or directory\n").arg(p);
                ok = false;
                continue;
            }
            const TMount *m = mountOf(p);
            text += row(p, m->Size, m->Used);
        }
    } else {
        // Toybox prints the line of the mount each argument is on, once.
        const auto row = [](const TMount &m) {
            const qint64 k = m.Size / 1024;
            const qint64 u = m.Used / 1024;
            const int percent = k > 0 ? int((u * 100 + k - 1) / k) : 0;
            return QStringLiteral("%1 %2 %3 %4 %5% %6\n")
                .arg(QLatin1String(m.Device), -20)
                .arg(k, 10)
                .arg(u, 9)
                .arg(k - u, 9)
                .arg(percent, 3)
                .arg(QLatin1String(m.MountPoint));
        };
        text =
            QStringLiteral("Filesystem            1K-blocks      Used Available Use% Mounted on\n");
        if (paths.isEmpty()) {
            for (const TMount &m : mounts)
                text += row(m);
        }
        std::vector<const TMount *> shown;
        for (const QString &p : paths) {
            if (!exists(p)) {
                text += QStringLiteral("df: '%1': No such file or directory\n").arg(p);
                ok = false;
                continue;
            }
            const TMount *m = mountOf(p);
            if (std::find(shown.begin(), shown.end(), m) == shown.end()) {
                shown.push_back(m);
                text += row(*m);
            }
        }
    }
    out->append(text.toUtf8());
    return ok;
}

bool TSimTabletImpl::WaitWhileInstallHangs(const std::function<bool()> &cancelled) {
    for (;;) {
        {
            std::lock_guard lock(Mutex);
            if (!InstallHang)
                return true;
        }
        if (!InterruptibleSleep(std::chrono::milliseconds(20), cancelled))
            return false;
    }
}

bool TSimTabletImpl::Pm(const QStringList &args, QByteArray *out,
                        const std::function<bool()> &cancelled) {
    const auto say = [out](const QString &text) { out->append(text.toUtf8()); };
    const QString sub = args.value(0);
    // A long option is one word of pm's, never a bundle of letters.
    QStringList words = args.mid(1);
    const bool showVersionCode = words.removeAll(QStringLiteral("--show-versioncode")) > 0;
    int sdk = 0;
    {
        std::lock_guard lock(Mutex);
        sdk = Profile.Sdk.toInt();
    }
    QString flags;
    const QStringList rest = SplitOptions(words, &flags);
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
        // The option came with Android 8.0 (see device/Inventory.h); before, pm refuses it
        // and lists nothing.
        if (showVersionCode && sdk < 26) {
            say(QStringLiteral("Error: Unknown option: --show-versioncode\n"));
            return false;
        }
        QMap<QString, qint64> codes;
        {
            std::lock_guard lock(Mutex);
            codes = VersionCodes;
        }
        const QString filter = rest.value(1);
        for (const QString &p : packages)
            if (filter.isEmpty() || p.contains(filter))
                say(showVersionCode ? QStringLiteral("package:%1 versionCode:%2\n")
                                          .arg(p)
                                          .arg(codes.value(p, 1))
                                    : QStringLiteral("package:%1\n").arg(p));
        return true;
    }
    if (sub == QLatin1String("install")) {
        // Runtime permissions, and with them -g, came with Android 6.0.
        if (flags.contains(u'g') && sdk < 23) {
            say(QStringLiteral("Error: Unknown option: -g\n"));
            return false;
        }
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
        // A hung install the host gave up on ends without an answer and installs nothing.
        if (!WaitWhileInstallHangs(cancelled))
            return false;
        const QString host = HostPath(rest.last());
        if (!InterruptibleSleep(
                SimCommandTime(Timing, {QStringLiteral("pm"), sub}, QFileInfo(host).size()),
                cancelled))
            return false;

        QString failure;
        {
            std::lock_guard lock(Mutex);
            failure = NextInstallFailure;
            NextInstallFailure.clear();
        }
        QString package;
        qint64 versionCode = 1;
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
                const qsizetype code = badging.indexOf(QLatin1String("versionCode='"));
                if (code >= 0) {
                    const qsizetype from = code + 13;
                    versionCode =
                        badging.mid(from, badging.indexOf(u'\'', from) - from).toLongLong();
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
            if (failure.isEmpty())
                VersionCodes.insert(package, versionCode);
            // A single APK replaces the package whole: no split stays.
            if (failure.isEmpty())
                Splits.erase(package);
        }
        if (!failure.isEmpty()) {
            say(QStringLiteral("Failure [%1]\n").arg(failure));
            return false;
        }
        say(QStringLiteral("Success\n"));
        return true;
    }
    bool handled = false;
    const bool sessionOk = PmSession(sub, args.mid(1), out, cancelled, &handled);
    if (handled)
        return sessionOk;
    if (sub == QLatin1String("uninstall")) {
        if (!WaitWhileInstallHangs(cancelled))
            return false;
        bool removed;
        {
            std::lock_guard lock(Mutex);
            removed = Packages.removeAll(rest.value(0)) > 0;
            Splits.erase(rest.value(0));
        }
        say(removed ? QStringLiteral("Success\n")
                    : QStringLiteral("Failure [DELETE_FAILED_INTERNAL_ERROR]\n"));
        return removed;
    }
    if (sub == QLatin1String("path")) {
        std::lock_guard lock(Mutex);
        const QString package = rest.value(0);
        if (Packages.contains(package)) {
            say(QStringLiteral("package:/data/app/%1-1/base.apk\n").arg(package));
            const auto splits = Splits.find(package);
            if (splits != Splits.end())
                for (const QString &split : splits->second)
                    say(QStringLiteral("package:/data/app/%1-1/split_%2.apk\n")
                            .arg(package, split));
        }
        return true;
    }
    say(QStringLiteral("Error: unknown command '%1'\n").arg(sub));
    return false;
}

namespace {

struct TListedEntry {
    QString Name;
    QFileInfo Info;
};

// Names in byte order, as toolbox and toybox sort them in the C locale.
QList<TListedEntry> ListedEntries(const QString &hostFolder, bool all) {
    QList<TListedEntry> entries;
    QDir dir(hostFolder);
    const QDir::Filters filter = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System |
                                 (all ? QDir::Hidden : QDir::Filters());
    for (const QFileInfo &info : dir.entryInfoList(filter, QDir::NoSort))
        entries.append({info.fileName(), info});
    if (all) {
        entries.append({QStringLiteral("."), QFileInfo(hostFolder)});
        entries.append({QStringLiteral(".."), QFileInfo(hostFolder + QStringLiteral("/.."))});
    }
    std::sort(entries.begin(), entries.end(), [](const TListedEntry &a, const TListedEntry &b) {
        return a.Name.toUtf8() < b.Name.toUtf8();
    });
    return entries;
}

// "-r", "-S 1234", "-i installer": the options of install-create; the rest stays.
QStringList TakeInstallOptions(const QStringList &args, bool *replace) {
    QStringList rest;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("-r"))
            *replace = true;
        else if (a == QLatin1String("-S") || a == QLatin1String("-i") || a == QLatin1String("-p") ||
                 a == QLatin1String("--user") || a == QLatin1String("--install-location"))
            ++i;
        else if (a.startsWith(u'-') && a.size() > 1)
            continue;
        else
            rest.append(a);
    }
    return rest;
}

} // namespace

bool TSimTabletImpl::LongListing(const TSimTabletProfile &profile, const QString &flags,
                                 const QStringList &paths, QByteArray *out) {
    const bool toybox = profile.Df == TSimDfStyle::Toybox;
    const bool recursive = flags.contains(u'R');
    const bool all = flags.contains(u'a');
    // The shared storage as the FUSE daemon shows it: one owner and group for everything.
    const QString group = toybox ? QStringLiteral("sdcard_rw") : QStringLiteral("sdcard_r");
    const auto when = [](const QFileInfo &info) {
        return info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    QString text;
    const std::function<void(const QString &, const QString &, bool)> listFolder =
        [&](const QString &devicePath, const QString &hostPath, bool top) {
            const QList<TListedEntry> entries = ListedEntries(hostPath, all);
            // toybox names every folder it lists under -R, the first one too; toolbox only
            // the ones it recurses into.
            if (toybox && recursive) {
                text +=
                    (top ? QString() : QStringLiteral("\n")) + devicePath + QStringLiteral(":\n");
                qint64 blocks = 0;
                for (const TListedEntry &e : entries)
                    blocks += e.Info.isDir() ? 4 : (e.Info.size() + 4095) / 4096 * 4;
                text += QStringLiteral("total %1\n").arg(blocks);
            } else if (!top) {
                text += QStringLiteral("\n") + devicePath + QStringLiteral(":\n");
            }
            int width = 1;
            for (const TListedEntry &e : entries)
                width = std::max(
                    width, int(QString::number(e.Info.isDir() ? 4096 : e.Info.size()).size()));
            for (const TListedEntry &e : entries) {
                const bool folder = e.Info.isDir();
                if (toybox)
                    text += QStringLiteral("%1 %2 root %3 %4 %5 %6\n")
                                .arg(folder ? QStringLiteral("drwxrwx--x")
                                            : QStringLiteral("-rw-rw----"))
                                .arg(folder ? 2 : 1)
                                .arg(group)
                                .arg(folder ? 4096 : e.Info.size(), width)
                                .arg(when(e.Info), e.Name);
                else if (folder)
                    text += QStringLiteral("drwxrwx--- root     %1          %2 %3\n")
                                .arg(group, -8)
                                .arg(when(e.Info), e.Name);
                else
                    text += QStringLiteral("-rw-rw---- root     %1 %2 %3 %4\n")
                                .arg(group, -8)
                                .arg(e.Info.size(), 8)
                                .arg(when(e.Info), e.Name);
            }
            if (!recursive)
                return;
            for (const TListedEntry &e : entries)
                if (e.Info.isDir() && !e.Info.isSymLink() && e.Name != QLatin1String(".") &&
                    e.Name != QLatin1String(".."))
                    listFolder(devicePath + u'/' + e.Name, e.Info.filePath(), false);
        };
    bool ok = true;
    for (QString p : paths) {
        while (p.size() > 1 && p.endsWith(u'/'))
            p.chop(1);
        const QFileInfo info(HostPath(p));
        if (!info.exists()) {
            text += QStringLiteral("ls: %1: No such file or directory\n").arg(p);
            ok = false;
        } else if (info.isDir()) {
            listFolder(p, info.filePath(), true);
        } else {
            text += QStringLiteral("-rw-rw---- root     %1 %2 %3 %4\n")
                        .arg(group, -8)
                        .arg(info.size(), 8)
                        .arg(when(info), p);
        }
    }
    out->append(text.toUtf8());
    return ok;
}

QByteArray TSimTabletImpl::DumpsysPackage(const TSimTabletProfile &profile,
                                          const QString &package) {
    qint64 code = 0;
    {
        std::lock_guard lock(Mutex);
        if (!Packages.contains(package))
            return QByteArray(); // dumpsys names no block for a package it does not know
        code = VersionCodes.value(package, 1);
    }
    const int sdk = profile.Sdk.toInt();
    // Android 5.0 added minSdk to the line and dropped the ".apk" from codePath.
    const QString codeLine = sdk >= 21
                                 ? QStringLiteral("versionCode=%1 minSdk=14 targetSdk=19").arg(code)
                                 : QStringLiteral("versionCode=%1 targetSdk=19").arg(code);
    const QString codePath = sdk >= 21 ? QStringLiteral("/data/app/%1-1").arg(package)
                                       : QStringLiteral("/data/app/%1-1.apk").arg(package);
    return QStringLiteral("Activity Resolver Table:\n"
                          "  Non-Data Actions:\n"
                          "      android.intent.action.MAIN:\n"
                          "        41b2c3d8 %1/.MainActivity filter 41b2c500\n"
                          "\n"
                          "Key Set Manager:\n"
                          "  [%1]\n"
                          "      Signing KeySets: 7\n"
                          "\n"
                          "Packages:\n"
                          "  Package [%1] (41a2b3c8):\n"
                          "    userId=10053 gids=[3003]\n"
                          "    pkg=Package{41a9d0e0 %1}\n"
                          "    codePath=%2\n"
                          "    resourcePath=%2\n"
                          "    %3\n"
                          "    versionName=1.0\n"
                          "    dataDir=/data/data/%1\n"
                          "    firstInstallTime=2015-06-01 10:00:00\n"
                          "    lastUpdateTime=2015-06-01 10:00:00\n"
                          "    pkgFlags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]\n"
                          "    User 0:  installed=true hidden=false stopped=false "
                          "notLaunched=false enabled=0\n")
        .arg(package, codePath, codeLine)
        .toUtf8();
}

QString TSimTabletImpl::JudgeInstall(const QStringList &apks, bool replace, bool wholeSet,
                                     QString *package, QStringList *splits, qint64 *versionCode) {
    // The checks of Android 10's PackageInstallerSession, with its words.
    QString base;
    QString baseVersion;
    bool splitRequired = false;
    QStringList seen;
    struct TRead {
        QString Package, Version, Split;
    };
    QList<TRead> read;
    for (const QString &apk : apks) {
        bool ok = false;
        const QString badging = QString::fromUtf8(
            RunProgram({Cart->Aapt, QStringLiteral("dump"), QStringLiteral("badging"), apk}, &ok));
        const auto field = [&](const char *key) {
            const QString start = QLatin1String(key) + QStringLiteral("='");
            const qsizetype line = badging.indexOf(QLatin1String("package: "));
            const qsizetype at = badging.indexOf(start, line);
            if (line < 0 || at < 0 || badging.lastIndexOf(u'\n', at) > line)
                return QString();
            const qsizetype from = at + start.size();
            return badging.mid(from, badging.indexOf(u'\'', from) - from);
        };
        TRead one{field("name"), field("versionCode"), field("split")};
        if (!ok || one.Package.isEmpty())
            return QStringLiteral("INSTALL_FAILED_INVALID_APK: Failed to parse %1").arg(apk);
        if (one.Split.isEmpty()) {
            const QString tree = QString::fromUtf8(
                RunProgram({Cart->Aapt, QStringLiteral("dump"), QStringLiteral("xmltree"), apk,
                            QStringLiteral("AndroidManifest.xml")},
                           &ok));
            splitRequired = tree.contains(QLatin1String("android:isSplitRequired(0x01010591)=(type "
                                                        "0x12)0xffffffff"));
        }
        read.append(one);
    }
    for (const TRead &one : read)
        if (one.Split.isEmpty()) {
            if (!base.isEmpty())
                return QStringLiteral("INSTALL_FAILED_INVALID_APK: Split null was defined "
                                      "multiple times");
            base = one.Package;
            baseVersion = one.Version;
        }
    if (base.isEmpty())
        return QStringLiteral("INSTALL_FAILED_INVALID_APK: Full install must include a base "
                              "package");
    for (const TRead &one : read) {
        if (one.Split.isEmpty())
            continue;
        if (one.Package != base)
            return QStringLiteral("INSTALL_FAILED_INVALID_APK: Split %1 package %2 inconsistent "
                                  "with %3")
                .arg(one.Split, one.Package, base);
        if (one.Version != baseVersion)
            return QStringLiteral("INSTALL_FAILED_INVALID_APK: Split %1 version code %2 "
                                  "inconsistent with %3")
                .arg(one.Split, one.Version, baseVersion);
        if (seen.contains(one.Split))
            return QStringLiteral("INSTALL_FAILED_INVALID_APK: Split %1 was defined multiple times")
                .arg(one.Split);
        seen.append(one.Split);
    }
    if (splitRequired && wholeSet && seen.isEmpty())
        return QStringLiteral("INSTALL_FAILED_MISSING_SPLIT: Missing split for %1").arg(base);
    std::lock_guard lock(Mutex);
    if (Packages.contains(base) && !replace)
        return QStringLiteral("INSTALL_FAILED_ALREADY_EXISTS: Attempt to re-install %1 without "
                              "first uninstalling.")
            .arg(base);
    *package = base;
    if (versionCode)
        *versionCode = baseVersion.toLongLong();
    seen.sort();
    *splits = seen;
    return QString();
}

bool TSimTabletImpl::PmSession(const QString &sub, const QStringList &args, QByteArray *out,
                               const std::function<bool()> &cancelled, bool *handled) {
    const auto say = [out](const QString &text) { out->append(text.toUtf8()); };
    *handled = false;
    TSimTabletProfile profile;
    {
        std::lock_guard lock(Mutex);
        profile = Profile;
    }
    // Sessions came with Android 5.0; before it pm knows none of these.
    if (!sub.startsWith(QLatin1String("install-")) || profile.Sdk.toInt() < 21)
        return false;
    *handled = true;
    bool replace = false;
    const QStringList rest = TakeInstallOptions(args, &replace);
    if (sub == QLatin1String("install-create")) {
        std::lock_guard lock(Mutex);
        const int id = NextSession;
        NextSession += 7919;
        const QString folder = Root + QStringLiteral("data/app/vmdl%1.tmp/").arg(id);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        Sessions[id] = TSession{folder, replace, {}};
        say(QStringLiteral("Success: created install session [%1]\n").arg(id));
        return true;
    }
    bool number = false;
    const int id = rest.value(0).toInt(&number);
    QString folder;
    {
        std::lock_guard lock(Mutex);
        const auto it = Sessions.find(id);
        if (number && it != Sessions.end())
            folder = it->second.Folder;
    }
    if (folder.isEmpty()) {
        say(QStringLiteral("java.lang.SecurityException: Caller has no access to session %1\n")
                .arg(rest.value(0)));
        return false;
    }
    if (sub == QLatin1String("install-write")) {
        const QString name = rest.value(1);
        const QString devicePath = rest.value(2);
        const QString host = HostPath(devicePath);
        if (name.isEmpty() || name.contains(u'/') || devicePath.isEmpty() || devicePath == u'-') {
            say(QStringLiteral("Error: failed to write; Invalid name: %1\n").arg(name));
            return false;
        }
        QFile::remove(folder + name + QStringLiteral(".apk"));
        if (host.isEmpty() || !QFile::copy(host, folder + name + QStringLiteral(".apk"))) {
            say(QStringLiteral("Error: failed to write; %1: open failed: ENOENT (No such file or "
                               "directory)\n")
                    .arg(devicePath));
            return false;
        }
        {
            std::lock_guard lock(Mutex);
            Sessions[id].Names.append(name);
        }
        say(QStringLiteral("Success: streamed %1 bytes\n").arg(QFileInfo(host).size()));
        return true;
    }
    if (sub == QLatin1String("install-abandon")) {
        {
            std::lock_guard lock(Mutex);
            Sessions.erase(id);
        }
        QDir(folder).removeRecursively();
        say(QStringLiteral("Success\n"));
        return true;
    }
    if (sub != QLatin1String("install-commit")) {
        say(QStringLiteral("Error: unknown command '%1'\n").arg(sub));
        return false;
    }
    TSession session;
    {
        std::lock_guard lock(Mutex);
        session = Sessions[id];
        Sessions.erase(id);
    }
    const int now = ++Cart->Installs;
    int seenMax = Cart->MaxInstalls.load();
    while (now > seenMax && !Cart->MaxInstalls.compare_exchange_weak(seenMax, now)) {
    }
    struct TDone {
        std::atomic<int> &Count;
        QString Folder;
        ~TDone() {
            --Count;
            QDir(Folder).removeRecursively();
        }
    } done{Cart->Installs, folder};
    if (!WaitWhileInstallHangs(cancelled))
        return false;
    QStringList apks;
    qint64 bytes = 0;
    for (const QString &name : std::as_const(session.Names)) {
        apks.append(folder + name + QStringLiteral(".apk"));
        bytes += QFileInfo(apks.last()).size();
    }
    if (!InterruptibleSleep(
            SimCommandTime(Timing, {QStringLiteral("pm"), QStringLiteral("install")}, bytes),
            cancelled))
        return false;
    QString failure;
    {
        std::lock_guard lock(Mutex);
        failure = NextInstallFailure;
        NextInstallFailure.clear();
    }
    QString package;
    QStringList splits;
    qint64 versionCode = 1;
    if (failure.isEmpty())
        failure = apks.isEmpty()
                      ? QStringLiteral("INSTALL_FAILED_INVALID_APK: No packages staged")
                      : JudgeInstall(apks, session.Replace, true, &package, &splits, &versionCode);
    if (!failure.isEmpty()) {
        say(QStringLiteral("Failure [%1]\n").arg(failure));
        return false;
    }
    {
        std::lock_guard lock(Mutex);
        if (!Packages.contains(package))
            Packages.append(package);
        VersionCodes.insert(package, versionCode);
        if (splits.isEmpty())
            Splits.erase(package);
        else
            Splits[package] = splits;
    }
    say(QStringLiteral("Success\n"));
    return true;
}

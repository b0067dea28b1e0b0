#include "device/AdbServer.h"

#include "common/TavLanguage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <csignal>
#include <optional>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Adb {

namespace {

bool IsHex(const QString &text) {
    for (const QChar c : text)
        if (!c.isDigit() && !(c >= u'A' && c <= u'F') && !(c >= u'a' && c <= u'f'))
            return false;
    return !text.isEmpty();
}

} // namespace

QList<TListeningSocket> ParseListeningSockets(const QString &text) {
    // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid
    //  timeout inode", then one line per socket: "0: 0100007F:13AD 00000000:0000 0A ...".
    QList<TListeningSocket> sockets;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() < 10 || !fields.at(0).endsWith(QLatin1Char(':')) ||
            fields.at(3) != QLatin1String("0A"))
            continue;
        const QStringList local = fields.at(1).split(QLatin1Char(':'));
        if (local.size() != 2 || (local.at(0).size() != 8 && local.at(0).size() != 32) ||
            local.at(1).size() != 4 || !IsHex(local.at(0)) || !IsHex(local.at(1)))
            continue;
        bool uidOk = false, inodeOk = false;
        TListeningSocket socket;
        socket.Address = local.at(0).toUpper();
        socket.Port = quint16(local.at(1).toUInt(nullptr, 16));
        socket.Uid = fields.at(7).toUInt(&uidOk);
        socket.Inode = fields.at(9).toULongLong(&inodeOk);
        if (uidOk && inodeOk)
            sockets.append(socket);
    }
    return sockets;
}

bool ReachesLoopback(const QString &hexAddress) {
    // The kernel prints each 32-bit word in host order: 127.0.0.1 is 0100007F on x86, and
    // ::1 is 00000000000000000000000001000000.
    const QString a = hexAddress.toUpper();
    if (a.size() == 8)
        return a == QLatin1String("00000000") || a.endsWith(QLatin1String("7F"));
    if (a.size() != 32)
        return false;
    const QString prefix = a.left(24);
    const QString last = a.mid(24);
    if (prefix == QString(24, u'0'))
        return last == QLatin1String("00000000") || last == QLatin1String("01000000");
    // ::ffff:a.b.c.d, an IPv4 address on a socket of both families.
    return prefix == QLatin1String("0000000000000000FFFF0000") &&
           last.endsWith(QLatin1String("7F"));
}

namespace {

// The listening TCP sockets of the machine, asked of the kernel (sock_diag), which walks only
// those: /proc/net/tcp walks and prints every socket, and the clients of a cart's adb leave
// thousands in TIME_WAIT, some 40 ms of every listing. Addresses as /proc prints them.
// nullopt when the kernel does not answer so (no inet_diag).
std::optional<QList<TListeningSocket>> ListenersFromKernel() {
    QList<TListeningSocket> found;
    for (const int family : {AF_INET, AF_INET6}) {
        const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (fd < 0)
            return std::nullopt;
        struct {
            nlmsghdr Header;
            inet_diag_req_v2 Request;
        } ask{};
        ask.Header.nlmsg_len = sizeof ask;
        ask.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        ask.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        ask.Request.sdiag_family = quint8(family);
        ask.Request.sdiag_protocol = IPPROTO_TCP;
        ask.Request.idiag_states = 1U << TCP_LISTEN;
        bool done = ::send(fd, &ask, sizeof ask, 0) == ssize_t(sizeof ask) ? false : true;
        bool failed = done;
        alignas(nlmsghdr) char buffer[16384];
        while (!done) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                failed = true;
                break;
            }
            int left = int(got);
            for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, left);
                 header = NLMSG_NEXT(header, left)) {
                if (header->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    break;
                }
                if (header->nlmsg_type == NLMSG_ERROR ||
                    header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    failed = done = true;
                    break;
                }
                const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
                TListeningSocket listener;
                const int words = socket->idiag_family == AF_INET ? 1 : 4;
                for (int w = 0; w < words; ++w)
                    listener.Address +=
                        QStringLiteral("%1").arg(socket->id.idiag_src[w], 8, 16, QLatin1Char('0'));
                listener.Address = listener.Address.toUpper();
                listener.Port = ntohs(socket->id.idiag_sport);
                listener.Uid = socket->idiag_uid;
                listener.Inode = socket->idiag_inode;
                found.append(listener);
            }
        }
        ::close(fd);
        if (failed)
            return std::nullopt;
    }
    return found;
}

} // namespace

QList<TListeningSocket> ListenersOnPort(quint16 port) {
    QList<TListeningSocket> found;
    if (const std::optional<QList<TListeningSocket>> listeners = ListenersFromKernel()) {
        for (const TListeningSocket &socket : *listeners)
            if (socket.Port == port && ReachesLoopback(socket.Address))
                found.append(socket);
        return found;
    }
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        // /proc files report a size of 0; they are read to their end.
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const TListeningSocket &socket :
             ParseListeningSockets(QString::fromLatin1(file.readAll())))
            if (socket.Port == port && ReachesLoopback(socket.Address))
                found.append(socket);
    }
    return found;
}

QString ServerProblem(const TAdbServer &server) {
    // A remote cart's port is the listener of our own ssh.
    if (server.Remote())
        return QString();
    const QString port = server.PortOrDefault();
    bool number = false;
    const uint value = port.toUInt(&number);
    if (!number || value == 0 || value > 65535)
        return QString();
    const uid_t self = geteuid();
    for (const TListeningSocket &socket : ListenersOnPort(quint16(value))) {
        if (socket.Uid == self)
            continue;
        const passwd *account = getpwuid(socket.Uid);
        const QString name = account && account->pw_name ? QString::fromLocal8Bit(account->pw_name)
                                                         : QString::number(socket.Uid);
        return TTavLanguage::Format(TTavLanguage::Current()->SYSTEM_ADB_SERVER_OF_OTHER_ACCOUNT(),
                                    {port, name});
    }
    return QString();
}

namespace {

QString RunningExecutable(const QString &pid) {
    QString running = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // The executable was replaced or removed while the process ran.
    const QString deleted = QStringLiteral(" (deleted)");
    if (running.endsWith(deleted))
        running.chop(deleted.size());
    return running;
}

bool HoldsSocket(const QString &pid, const QSet<quint64> &inodes) {
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList fds =
        QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        // "socket:[12345]"
        const QString target = QFile::symLinkTarget(folder + u'/' + fd);
        const qsizetype open = target.lastIndexOf(u'[');
        if (open < 0 || !target.endsWith(u']'))
            continue;
        bool number = false;
        const quint64 inode = target.mid(open + 1, target.size() - open - 2).toULongLong(&number);
        if (number && inodes.contains(inode))
            return true;
    }
    return false;
}

} // namespace

bool StopServerOnPort(const QString &exePath, const QString &port) {
    const QString wanted = QFileInfo(exePath).canonicalFilePath();
    bool number = false;
    const uint portNumber = port.toUInt(&number);
    if (wanted.isEmpty() || !number || portNumber == 0 || portNumber > 65535)
        return false;
    const uid_t self = geteuid();
    QSet<quint64> inodes;
    for (const TListeningSocket &socket : ListenersOnPort(quint16(portNumber)))
        if (socket.Uid == self)
            inodes.insert(socket.Inode);
    if (inodes.isEmpty())
        return false;
    bool stopped = false;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number || pid <= 0 || pid == getpid())
            continue;
        // Root reads every process's links: the owner is what keeps another account's
        // server out.
        struct stat info {};
        const QByteArray procPath = QByteArrayLiteral("/proc/") + entry.toLatin1();
        if (stat(procPath.constData(), &info) != 0 || info.st_uid != self)
            continue;
        if (RunningExecutable(entry) != wanted || !HoldsSocket(entry, inodes))
            continue;
        stopped = kill(pid, SIGKILL) == 0 || stopped;
    }
    return stopped;
}

} // namespace Adb

#pragma once

// The adb server of one port, told apart from every other adb on the machine. adb servers
// are shared per port: on 5037 every account's client talks to whichever server started
// first, and an installed copy shares the system's adb binary with every account and every
// other program.

#include "device/Adb.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Adb {

// One listening socket of /proc/net/tcp or /proc/net/tcp6.
struct TListeningSocket {
    QString Address; // as the kernel prints it: 8 hex digits (tcp) or 32 (tcp6)
    quint16 Port = 0;
    uint Uid = 0;
    quint64 Inode = 0;
    bool operator==(const TListeningSocket &) const = default;
};

// The sockets in state LISTEN (0A) of the text of /proc/net/tcp or /proc/net/tcp6; the
// heading and lines that do not read as a socket are passed over.
QList<TListeningSocket> ParseListeningSockets(const QString &text);
// Whether a client on this machine that connects to localhost reaches a socket bound to this
// address (kernel hex): 127.x.x.x, ::1, ::ffff:127.x.x.x, or any address (0.0.0.0, ::).
bool ReachesLoopback(const QString &hexAddress);

// The loopback listeners of port on this machine, read from /proc/net/tcp and tcp6.
QList<TListeningSocket> ListenersOnPort(quint16 port);

// Why the cart must not use the server on server's port: it belongs to another account,
// whose tablets, keys and commands are not ours. "" when nothing listens (adb starts our
// own) or the listener is this account's.
QString ServerProblem(const TAdbServer &server);

// Stops the processes of this account that run exePath and hold the listening socket of
// port, never one of another account, another program or on another port. True when one was
// stopped.
bool StopServerOnPort(const QString &exePath, const QString &port);

} // namespace Adb

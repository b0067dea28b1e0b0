#pragma once

// The adb server of one port, told apart from every other adb on the machine: an installed
// copy shares the system's adb binary with every account and every other program.

#include <QString>
#include <QStringList>

namespace Adb {

// True when argv, a process's command line, is an adb server on port: "adb -L tcp:PORT
// fork-server server --reply-fd N" as the client starts it, "adb -P PORT server" or
// "adb -P PORT nodaemon server" as a person does. A server whose port its command line does
// not name is not taken for ours.
bool IsServerOnPort(const QStringList &argv, const QString &port);

// Stops the adb servers of this account that run exePath and listen on port, never one of
// another account or on another port. True when one was stopped.
bool StopServerOnPort(const QString &exePath, const QString &port);

} // namespace Adb

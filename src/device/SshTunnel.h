#pragma once

// The SSH tunnel to a remote cart's adb server. adb's server socket has no authentication:
// whoever reaches it gets shell, install and power-off on every tablet. So the server stays
// on the cart PC's loopback and this PC reaches it through the system's OpenSSH client:
//
//   ssh -N -L 127.0.0.1:LOCALPORT:localhost:ADBPORT ... -- HOST
//
// with BatchMode (ssh never asks for a password or a passphrase behind the window),
// StrictHostKeyChecking (an unknown host key is a failure, never trusted on first sight),
// ExitOnForwardFailure, keep-alives and a control socket of its own, so that ssh neither
// joins a master connection of the account's configuration nor leaves one behind.
//
// The tunnel runs ssh on a thread of its own, which waits for it, so ssh ends with the tunnel
// (Stop, the destructor) and with the program, even one killed outright (PR_SET_PDEATHSIG).
// When ssh ends, or the check of the adb server behind it fails, it tries again after a delay
// that doubles up to a cap. Once ssh is through it asks the server for its version
// (host:version, AdbServerVersion.h) before anyone may use it. It never starts an adb server
// anywhere: the clients of a remote cart go to 127.0.0.1 (adb -H 127.0.0.1 -P LOCALPORT),
// which adb takes for a remote host and will not start a server for.

#include "device/CartConfig.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class TWorkerGroup;

enum class TTunnelState {
    Stopped,         // not started, or stopped
    Connecting,      // ssh runs and is not through yet
    Up,              // through, and the adb server behind it speaks the local client's version
    UnknownHostKey,  // the cart PC's host key is not in known_hosts
    ChangedHostKey,  // known_hosts holds another key for the cart PC
    KeyRefused,      // the cart PC accepted none of the account's keys
    Unreachable,     // no connection: refused, no route, timed out, name not resolved
    NoAdbServer,     // through, but no adb server answers on the cart PC's adb port
    VersionMismatch, // the cart's adb server speaks another version than this PC's client
    Dropped,         // was through, and the connection ended
    Failed,          // ssh could not run, or ended for another reason
};

// An English name of the state, for diagnostics and tests.
const char *ToString(TTunnelState state);

struct TTunnelStatus {
    TTunnelState State = TTunnelState::Stopped;
    // ssh's or adb's own words for a failure (a line or two), "" otherwise.
    QString Words;
    // What the operator is told, in the current language, with Words in it; "" when Up.
    QString Reason;
    // The loopback port the cart's adb server is reached on while Up.
    quint16 LocalPort = 0;
    // The cart's server version once it answered.
    int ServerVersion = 0;
};

// What ssh's standard error says about why it ended (or about a channel it could not open):
// the state and the lines that say so. ssh's words of a finished run, as printed.
struct TSshVerdict {
    TTunnelState State = TTunnelState::Failed;
    QString Words;
    bool PortTaken = false; // the local port was taken before ssh could bind it
};
TSshVerdict JudgeSshWords(const QString &stderrText);
// The words of ssh's refused channel ("channel 2: open failed: connect failed: Connection
// refused") in what it printed, "" when there are none.
QString ChannelFailureWords(const QString &stderrText);

struct TSshSettings {
    QString SshPath = QStringLiteral("/usr/bin/ssh");
    // "" leaves each to ssh's configuration (~/.ssh/config, /etc/ssh/ssh_config), where an
    // operator keeps keys and known hosts. Tests give their own, and "/dev/null" as the file.
    QString ConfigFile;
    QString IdentityFile; // with IdentitiesOnly, so no other key is offered
    QString KnownHostsFile;
    int ConnectTimeoutS = 10;
    int ServerAliveIntervalS = 5;
    int ServerAliveCountMax = 3;
};

// The argument vector of ssh for a tunnel (argv[0] is SshPath). Values that ssh expands
// ("%" tokens) or splits (blanks) are escaped; the host comes last, after "--".
QStringList SshTunnelArguments(const TCartAddress &address, const TSshSettings &settings,
                               quint16 localPort, const QString &controlPath);

// The folder of this account's control sockets: $XDG_RUNTIME_DIR/slatehub/ when that is an
// absolute path to a folder of this account, else <temp>/slatehub-UID/; made with mode 0700,
// and refused ("" with why) when it is a link, not this account's, or open to others.
QString RuntimeSocketFolder(QString *why = nullptr);

struct TSshTunnelOptions {
    TCartAddress Address;
    TSshSettings Ssh;
    // The version of this PC's adb client (LocalAdbClientVersion); 0 leaves the server's
    // version unchecked, which only a test of the tunnel alone may want.
    int ClientVersion = 0;
    quint16 LocalPort = 0; // 0: a free loopback port, kept across restarts while it stays free
    int FirstRetryMs = 1000;
    int LastRetryMs = 30000;
    int CheckTimeoutMs = 5000;
    // How often the server behind an Up tunnel is asked again, so a server that went away is
    // seen before a command fails on it.
    int RecheckMs = 15000;
    QString SocketFolder; // "" is RuntimeSocketFolder()
};

class TSshTunnel {
public:
    // Called on the tunnel's thread at every change of the status.
    using TOnChange = std::function<void(const TTunnelStatus &)>;

    explicit TSshTunnel(TSshTunnelOptions options, TOnChange onChange = {});
    // Stops.
    ~TSshTunnel();
    TSshTunnel(const TSshTunnel &) = delete;
    TSshTunnel &operator=(const TSshTunnel &) = delete;

    // Starts the tunnel's thread (once; again after Stop).
    void Start();
    // Ends ssh (SIGTERM, then SIGKILL after a moment) and the thread, and waits for both.
    void Stop();

    TTunnelStatus Status() const;
    // The running ssh's process id, 0 when none runs.
    qint64 SshPid() const;
    // How many times ssh was started.
    int Starts() const;

    // What the tunnel's thread and its owner share.
    struct TShared;

private:
    const TSshTunnelOptions options;
    const std::shared_ptr<TShared> shared;
    std::unique_ptr<TWorkerGroup> worker;
};

// A program that owns an SSH tunnel and can be killed outright under it:
//
//   slatehub_tunnel_owner SSHPORT ADBPORT IDENTITY KNOWN_HOSTS SOCKET_FOLDER
//
// prints "ssh PID" once the tunnel is through (or "failed WORDS"), then waits to be killed.

#include "device/SshTunnel.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6)
        return 2;
    TSshTunnelOptions options;
    options.Address = {false, QString(), QStringLiteral("127.0.0.1"), args.at(1).toInt(),
                       args.at(2).toInt()};
    options.Ssh.ConfigFile = QStringLiteral("/dev/null");
    options.Ssh.IdentityFile = args.at(3);
    options.Ssh.KnownHostsFile = args.at(4);
    options.SocketFolder = args.at(5);
    std::mutex lock;
    std::condition_variable changed;
    std::optional<TTunnelStatus> settled;
    TSshTunnel tunnel(options, [&](const TTunnelStatus &status) {
        if (status.State == TTunnelState::Connecting || status.State == TTunnelState::Stopped)
            return;
        std::lock_guard guard(lock);
        if (!settled)
            settled = status;
        changed.notify_all();
    });
    tunnel.Start();
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return settled.has_value(); });
    }
    if (settled->State == TTunnelState::Up)
        std::printf("ssh %lld\n", static_cast<long long>(tunnel.SshPid()));
    else
        std::printf("failed %s\n", qPrintable(settled->Words));
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

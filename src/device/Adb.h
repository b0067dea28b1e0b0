#pragma once

// Every adb run of the program, windows and command line alike, goes through here: the
// client's path, its argument vector, the server port, the time limit, the lines adb prints
// while it starts its server, and stopping. A stop token handed in ends a running adb at once
// (its process group is killed; a server it started lives on in a session of its own) and the
// call returns with Stopped set.
//
// These functions only run adb and say what it printed; judging the answer is the caller's
// (DeviceCommands, with the parsers of DeviceParse.h).

#include <QString>
#include <QStringList>

#include <stop_token>

// Time limits of the steps that move whole files, a base plus the size at a slow rate: a
// tablet behind a busy USB 2.0 root port gets about 2 MB/s while fifteen others transfer,
// and a cheap tablet's package manager takes seconds per few megabytes.
struct TAdbLimits {
    int PushBaseMs = 60000;
    qint64 PushBytesPerSecond = 256 * 1024;
    int InstallBaseMs = 120000;
    qint64 InstallBytesPerSecond = 256 * 1024;

    int PushTimeoutMs(qint64 bytes) const;
    int InstallTimeoutMs(qint64 bytes) const;
    bool operator==(const TAdbLimits &) const = default;
};

// The adb server one cart's commands go to. An empty port follows ANDROID_ADB_SERVER_PORT
// (5037 when unset), as the adb client itself does. A remote cart's server is reached at Host
// (the loopback end of its SSH tunnel, "127.0.0.1"): its commands run as "adb -H HOST -P PORT",
// for which adb never starts a server, so a dropped tunnel is a failed command, not a server
// of ours on the tunnel's port.
struct TAdbServer {
    QString Port;
    TAdbLimits Limits = {};
    QString Host = {}; // "" for this PC's server
    QString PortOrDefault() const;
    bool Remote() const { return !Host.isEmpty(); }
    bool operator==(const TAdbServer &) const = default;
};

// One tablet as adb knows it. While it is attached adb gives it a transport id, which tells
// apart tablets that share a serial (cheap ones ship "0123456789ABCDEF"): every command goes
// by "-t ID" then, by "-s SERIAL" only where no id is known.
struct TTabletAddress {
    TAdbServer Server;
    QString TransportId;
    QString Serial;
};

struct TAdbAnswer {
    QString Output;               // merged output, without the lines of a server start
    QByteArray Bytes;             // standard output byte for byte (AdbSocket's exec and pull)
    bool TimedOut = false;        // outlived its time limit and was ended
    bool Stopped = false;         // the caller's stop token ended it
    bool WaitedForDevice = false; // adb said it would wait for the tablet and was ended
    bool TooLarge = false;        // printed more than any answer holds and was ended
    int TimeoutMs = -1;           // the time limit it ran with (< 0: none)
    // Ended early for any of the four reasons: the output is not an answer.
    bool Ended() const { return TimedOut || Stopped || WaitedForDevice || TooLarge; }
};

namespace Adb {

// The two limits on a cart's work. What happens on the tablet itself (a shell command,
// screencap, dumpsys, the package manager) costs the tablet's time, not the hubs': it runs for
// every chosen tablet at once, held only to this safety cap on the adb clients one program
// runs at once. The bytes that cross the hubs (push, pull) take the root ports' turns
// instead (TTurnScheduler, device/Turns.h), limited by the stored thread count.
inline constexpr int MaxRunsAtOnce = 128;

// Time limits of the commands that never move much data, so a wedged tablet cannot hold a
// worker; install and push take theirs from the server's TAdbLimits.
inline constexpr int QueryTimeoutMs = 30000;
inline constexpr int UninstallTimeoutMs = 60000;
inline constexpr int ListingTimeoutMs = 30000;
// A capture moves a few hundred KB; a tablet that takes longer is wedged.
inline constexpr int ScreenshotTimeoutMs = 15000;
// A screenshot is a few hundred KB, a 4K screen's PNG some 30 MB; anything larger is no
// picture. Every other answer is held to the runner's default.
inline constexpr qint64 MaxScreenshotBytes = 64LL * 1024 * 1024;

// tools/adb beside the program; the system's adb for an installed copy.
QString ProgramPath();

// A serial or host path travels as one argument; a double quote in it is refused all the same
// (nothing runs), as the tablets' tools and our command lines were never meant to carry one.
bool UsableArgument(const QString &value);
// A tablet that commands can be sent to: by its transport id, or by a usable serial.
bool Addressable(const TTabletAddress &tablet);

// "adb devices -l": every tablet with its state, USB path and transport id.
TAdbAnswer ListDevices(const TAdbServer &server, std::stop_token stop = {});

// ---- One tablet: "adb -P PORT -t ID ..." ---------------------------------------------------
TAdbAnswer DumpsysBattery(const TTabletAddress &tablet, std::stop_token stop = {});
// Model, maker, release, battery and df in one shell call, the answers apart by
// DetailSeparator lines (DeviceParse.h).
TAdbAnswer ReadDetails(const TTabletAddress &tablet, std::stop_token stop = {});
// Plain "getprop": every property of the tablet, in one program run on it.
TAdbAnswer ReadProperties(const TTabletAddress &tablet, std::stop_token stop = {});
TAdbAnswer ListThirdPartyPackages(const TTabletAddress &tablet, std::stop_token stop = {});
// The inventory in one shell call, each answer ended by an InventorySeparator line
// (device/Inventory.h): the SDK level, "pm list packages -3", the same with
// --show-versioncode, and "ls -lRa" of syncFolder.
TAdbAnswer ReadInventory(const TTabletAddress &tablet, const QString &syncFolder,
                         std::stop_token stop = {});
// "dumpsys package PKG" of each package in one shell call, each answer ended by an
// InventorySeparator line: for releases whose pm lists no version codes.
TAdbAnswer DumpsysPackages(const TTabletAddress &tablet, const QStringList &packages,
                           std::stop_token stop = {});
TAdbAnswer Uninstall(const TTabletAddress &tablet, const QString &package,
                     std::stop_token stop = {});
TAdbAnswer MakeDir(const TTabletAddress &tablet, const QString &devicePath,
                   std::stop_token stop = {});
// rm -rf of everything inside folder, dot entries too; the folder itself stays.
TAdbAnswer EmptyFolder(const TTabletAddress &tablet, const QString &folder,
                       std::stop_token stop = {});
// Limited by the size of the file, or of every file below the folder (PushTimeoutMs).
TAdbAnswer Push(const TTabletAddress &tablet, const QString &hostPath, const QString &devicePath,
                std::stop_token stop = {});
TAdbAnswer PressPowerKey(const TTabletAddress &tablet, std::stop_token stop = {});
TAdbAnswer PowerOff(const TTabletAddress &tablet, std::stop_token stop = {});

// Stops the adb server of server's port, and only that: "adb kill-server" to it, and if it
// still listens after a moment, its own process when that is this account's and runs our
// adb. A server of another account is left alone; so are the clients of our adb (a
// command line job of the same program folder) and servers on other ports.
void StopOwnServer(const TAdbServer &server);
// How long StopOwnServer waits for the server to leave after kill-server.
inline constexpr int ServerStopTimeoutMs = 5000;

// ---- Install in steps, and folder pushes ----------------------------------------------------
// The steps adb 29 itself takes for "install" when the tablet lacks the "cmd" feature, so a
// caller can limit the transfer alone: Push the APK to a file of /data/local/tmp, then these.

// Time limit of removing a pushed file: it also runs after a stop, so it must not hold a
// closing program long.
inline constexpr int CleanupTimeoutMs = 5000;

// pm 'install' '-r' '<devicePath>', quoted as adb quotes it; limited by the APK's size
// (InstallTimeoutMs). grant adds '-g' (Android 6 and later; older releases refuse it).
TAdbAnswer InstallPushedApk(const TTabletAddress &tablet, const QString &devicePath,
                            qint64 apkBytes, std::stop_token stop = {}, bool grant = false);
// rm '<devicePath>' </dev/null, as adb removes its pushed APK: what a command of ours left on
// the tablet (a pushed APK, a screenshot file).
TAdbAnswer RemoveDeviceFile(const TTabletAddress &tablet, const QString &devicePath,
                            std::stop_token stop = {});

// ---- Split APK sets --------------------------------------------------------------------------

// Release, SDK, ABI list (ro.product.cpu.abilist; abi and abi2 of old releases), density
// (wm density, ro.sf.lcd_density) and locale in one shell call, each answer ending with a
// DetailSeparator line (ParseSplitTraits).
TAdbAnswer ReadSplitTraits(const TTabletAddress &tablet, std::stop_token stop = {});
// "pm" and words, each quoted as adb quotes those of install: the session commands
// install-create, install-write, install-commit and install-abandon. Limited by bytes
// (InstallTimeoutMs), by QueryTimeoutMs for 0.
TAdbAnswer PackageSession(const TTabletAddress &tablet, const QStringList &words, qint64 bytes,
                          std::stop_token stop = {});
// pm install-abandon SESSION, within CleanupTimeoutMs and without a stop: a clean-up.
TAdbAnswer AbandonSession(const TTabletAddress &tablet, const QString &session);
// pm path '<package>': the package's base and split APKs on the tablet.
TAdbAnswer PackagePaths(const TTabletAddress &tablet, const QString &package,
                        std::stop_token stop = {});

} // namespace Adb

#pragma once

// A cart of simulated Android tablets that speak the adb device protocol over loopback.
//
// Each tablet listens on its own 127.0.0.1 port P and registers with the adb server
// (host:emulator:P on the server's port), so the real adb server lists it as
// "emulator-(P-1)" and the real adb client drives it as it drives a tablet on USB: shell,
// exec, sync (push/pull), install and uninstall. Network I/O runs on the simulator's own
// threads; every method here may be called from any thread.
//
//     TTabletSim cart(storageFolder, adbServerPort);
//     cart.AddTablet(TSimTabletProfile{});          // or AddTablets(16)
//     cart.Start();
//     cart.Tablet(0).Unplug();                   // the cable is pulled
//
// Each tablet keeps its storage below StorageDir(): "/sdcard/x" on the tablet is
// StorageDir() + "sdcard/x" on the host.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

enum class TSimDfStyle {
    Toolbox, // Android <= 6: "Filesystem Size Used Free Blksize", figures with units
    Toybox,  // Android >= 7: "Filesystem 1K-blocks Used Available Use% Mounted on"
};

enum class TSimLineEnd { Lf, CrLf, CrCrLf };

// What the tablet does when the adb server connects.
enum class TSimAuthState {
    Device,       // answers CNXN at once: listed as "device"
    Offline,      // never sends CNXN: listed as "offline"
    Unauthorized, // answers with AUTH TOKEN and accepts no key: "unauthorized"
};

// How long the tablet takes for its work. Instant answers at once and moves bytes as fast as
// loopback does (for tests); Real takes the time of a 2014-2016 tablet on USB 2.0.
enum class TSimTiming { Instant, Real };

// What a tablet's work costs under a timing profile.
struct TSimTimingTable {
    std::chrono::milliseconds Command{0};        // each command a shell line runs (not builtins)
    std::chrono::milliseconds DumpsysBattery{0}; // instead of Command
    std::chrono::milliseconds Screencap{0};      // capture and PNG encoding, instead of Command
    std::chrono::milliseconds Install{0};        // pm install, instead of Command ...
    std::chrono::milliseconds InstallPerMiB{0};  // ... plus this per MiB of the APK
    qint64 TabletRate = 0;                       // bytes per second, each direction; 0: no limit
    qint64 RootPortRate = 0;     // shared by the tablets behind one root port; 0: no limit
    bool TexturedScreen = false; // screencap gives a picture of realistic PNG size
};
TSimTimingTable SimTimingTable(TSimTiming timing);
// The time one command of a shell line takes (argv as the shell expanded it); apkBytes: the
// size of the file "pm install" is given.
std::chrono::milliseconds SimCommandTime(const TSimTimingTable &table, const QStringList &argv,
                                         qint64 apkBytes = 0);

// The word "adb devices" shows for the state: "device", "offline" or "unauthorized".
QString SimStateName(TSimAuthState state);

struct TSimTabletProfile {
    QString Model = QStringLiteral("SM-T560");
    QString Manufacturer = QStringLiteral("samsung");
    QString Product = QStringLiteral("gtelwifiue");
    QString Device = QStringLiteral("gtelwifiue");
    QString Release = QStringLiteral("4.4.4");
    QString Sdk = QStringLiteral("19");
    int Battery = 84;
    qint64 StorageTotal = 12LL * 1024 * 1024 * 1024; // bytes
    qint64 StorageUsed = 1536LL * 1024 * 1024;
    TSimDfStyle Df = TSimDfStyle::Toolbox;
    int ScreenWidth = 800; // natural (portrait) size
    int ScreenHeight = 1280;
    bool Landscape = false;                // current orientation; screencap swaps the sides
    QStringList Packages;                  // third-party packages installed from the start
    QMap<QString, qint64> VersionCodes;    // of Packages; 1 for a package not named here
    TSimLineEnd LineEnd = TSimLineEnd::Lf; // of shell: output (exec: is always raw)
    TSimAuthState State = TSimAuthState::Device;
    // ro.product.cpu.abilist (from Android 5; ro.product.cpu.abi and abi2 before), the screen
    // density (wm density, ro.sf.lcd_density) and the locale ("en-US").
    QStringList Abis = {QStringLiteral("armeabi-v7a"), QStringLiteral("armeabi")};
    int Density = 160;
    QString Locale = QStringLiteral("en-US");
    QString UsbVendor = QStringLiteral("18d1"); // lower-case hex, as sysfs prints it
    QString UsbProduct;                         // empty: distinct per tablet (4e00 + index)
    int Port = 0;                               // 0: a free odd port above 20000 is picked
    TSimTiming Timing = TSimTiming::Instant;
};

struct TTabletSimImpl;
struct TSimTabletImpl;

// One tablet of the cart. Owned by its cart; references stay valid for the cart's life.
class TSimTablet {
public:
    explicit TSimTablet(std::shared_ptr<TSimTabletImpl> impl);
    ~TSimTablet();
    TSimTablet(const TSimTablet &) = delete;
    TSimTablet &operator=(const TSimTablet &) = delete;

    int Index() const;
    int Port() const;
    QString Serial() const;     // "emulator-(Port-1)", the adb serial
    QString StorageDir() const; // host folder standing for the tablet's "/", trailing "/"
    QString SdcardDir() const;  // StorageDir() + "sdcard/"
    QString HostPath(const QString &devicePath) const; // "" when it leaves the storage
    TSimTabletProfile Profile() const;

    // Cable: unplug closes every connection (as a cable pulled mid-transfer) and the port;
    // plug opens the port again and registers with the adb server.
    void Unplug();
    void Plug();
    bool IsPlugged() const;

    // Takes effect for the next connection: the present ones are dropped and the tablet
    // registers again.
    void SetState(TSimAuthState state);
    TSimAuthState State() const;

    void SetBattery(int level);
    // The next "pm install" answers "Failure [code]" (e.g. "INSTALL_FAILED_INSUFFICIENT_STORAGE").
    void FailNextInstall(const QString &code);
    // The cable goes right after the next file has arrived whole: adb's install is then between
    // its push and "pm install".
    void UnplugAfterNextPush();
    // While set, "pm install" and "pm uninstall" take their request and give no answer: they
    // go on once it is cleared, or end without answer (and change no package) as soon as the
    // host closes their stream, as the adb server does when its client is killed.
    void SetInstallHang(bool hang);
    // mkdir answers "mkdir: '<path>': Permission denied" while set.
    void SetMkdirDenied(bool denied);
    // While error is not empty, rm removes nothing and answers "rm: <path>: <error>" for each
    // path that exists, as toybox does on a read-only mount ("Read-only file system").
    void SetRmError(const QString &error);
    // reboot answers "reboot: Operation not permitted" and does nothing while set.
    void SetRebootDenied(bool denied);
    // Every shell/exec command answers without end while set, as a tablet whose tool is
    // stuck in a loop of printing.
    void SetFlood(bool flood);
    // Bytes per second in each direction over all streams; 0: no limit.
    void SetRateLimit(qint64 bytesPerSecond);
    // Added before every shell/exec command runs.
    void SetCommandDelay(std::chrono::milliseconds delay);
    void SetLineEnd(TSimLineEnd lineEnd);
    void SetLandscape(bool landscape); // the tablet was turned: screencap swaps its sides

    // Power: "reboot -p" powers the tablet off (it leaves adb); PowerOn brings it back.
    void PowerOn();
    bool IsPowered() const;
    bool IsScreenOn() const;

    QStringList InstalledPackages() const; // third-party packages, in install order
    // The splits the package was installed with (split names, sorted); none for a single APK.
    QStringList InstalledSplits(const QString &package) const;
    QStringList ShellLog() const; // every shell:/exec: command received, in order
    void ClearShellLog();
    int ConnectionCount() const; // host connections open now
    int StreamCount() const;     // streams being served now (shell, exec, sync), all connections

    // The PNG that screencap gives now.
    QByteArray ScreenPng() const;

    TSimTabletImpl *Impl() const { return d.get(); }

private:
    std::shared_ptr<TSimTabletImpl> d;
};

// Layout of the fake sysfs USB tree. Tablet k goes to root port RootPorts[k / 16] of bus
// Bus (the next bus when the ports run out), hub port (k % 16) / 4 + 1, port k % 4 + 1:
// "1-2.3.4" is root port 2, hub port 3, port 4.
struct TSimUsbLayout {
    int Bus = 1;
    std::vector<int> RootPorts = {1, 2, 3, 4, 5};
    int RootHubPorts = 8; // maxchild of usbN
    int TabletsPerRootPort = 16;
    bool InterfaceFolders = true; // "1-2.3.4:1.0" beside the device, as Linux has them
};

class TTabletSim {
public:
    // storageDir: where the tablets keep their storage (one folder each, made on demand).
    // serverPort: the adb server the tablets register with; 0 reads
    // ANDROID_ADB_SERVER_PORT (default 5037).
    explicit TTabletSim(const QString &storageDir, int serverPort = 0);
    ~TTabletSim();
    TTabletSim(const TTabletSim &) = delete;
    TTabletSim &operator=(const TTabletSim &) = delete;

    // Before or after Start(): a tablet added after Start() is plugged in at once.
    TSimTablet &AddTablet(const TSimTabletProfile &profile = {});
    void AddTablets(int count, const TSimTabletProfile &profile = {});

    // Opens every tablet's port and starts registering. False when a port cannot be opened
    // (ErrorText() says which).
    bool Start();
    void Stop();
    QString ErrorText() const;

    int Count() const;
    TSimTablet &Tablet(int index);
    TSimTablet *FindTablet(const QString &serialOrIndex); // "emulator-20000" or "3"
    int ServerPort() const;
    QString StorageDir() const;

    // Bytes per second shared by all tablets behind one root port (as USB 2.0 hubs share
    // 480 Mbit/s), in both directions; a tablet gets the tighter of this and its own limit.
    // Applies to the tablets there now, in place of their timing profile's; 0: back to the
    // profile's (none for Instant).
    void SetRootPortRateLimit(qint64 bytesPerSecond, const TSimUsbLayout &layout = {});

    // Highest number of "pm install" runs at the same time over the cart so far.
    int MaxConcurrentInstalls() const;
    void ResetMaxConcurrentInstalls();
    // Highest number of files being received (sync SEND) at the same time since the last
    // reset: over the cart, and per root port ("1-2": bus 1, root port 2) in that layout.
    int MaxConcurrentTransfers() const;
    QMap<QString, int> MaxConcurrentTransfersPerRootPort(const TSimUsbLayout &layout = {}) const;
    void ResetMaxConcurrentTransfers();

    // Writes the sysfs-like USB tree for the tablets into folder (made empty first).
    bool WriteUsbTree(const QString &folder, const TSimUsbLayout &layout = {}) const;

    TTabletSimImpl *Impl() const { return d.get(); }

private:
    std::unique_ptr<TTabletSimImpl> d;
};

// Where tablet k sits: root port, hub port, port (1-based); bus in *bus.
struct TSimUsbPlace {
    int Bus = 1;
    int RootPort = 1;
    int HubPort = 1;
    int Port = 1;
    QString Name() const; // "1-2.3.4"
};
TSimUsbPlace SimUsbPlaceOf(int index, const TSimUsbLayout &layout = {});

// Runs one control command line ("unplug 3", "battery emulator-20000 50", ...) against a
// cart and gives the answer text; "help" lists the commands. Used by "tabletsim ctl".
QString SimControlCommand(TTabletSim &cart, const QString &line);

// "instant" or "real"; false for any other name.
bool ReadTiming(const QString &name, TSimTiming *timing);

// Reads a cart description (JSON): {"tablets": [{"model": "SM-T560", "manufacturer":
// "samsung", "release": "4.4.4", "battery": 84, "storageTotal": "12G", "storageUsed": "1.5G",
// "df": "toolbox"|"toybox", "screenWidth": 800, "screenHeight": 1280, "landscape": false,
// "packages": ["com.example.app"], "versionCodes": {"com.example.app": 3}, "lineEnd":
// "lf"|"crlf"|"crcrlf", "state": "device"|"offline"|"unauthorized", "usbVendor": "18d1",
// "usbProduct": "4ee2", "port": 0, "profile": "instant"|"real", "abis": ["arm64-v8a",
// "armeabi-v7a"], "density": 320, "locale": "de-DE", "count": 1}, ...]}. "count" repeats an
// entry. Missing keys keep the values of defaults.
bool LoadSimCartFile(const QString &path, std::vector<TSimTabletProfile> *profiles, QString *error,
                     const TSimTabletProfile &defaults = {});

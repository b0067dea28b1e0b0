#pragma once

// The device layer: one attached tablet (TDeviceInfo), the registry of attached tablets with
// its refresh and screenshot cycles (TDevice), the single-tablet adb commands (static members
// of TDevice) and the ranking of root-hub ports from Config.ini (TUsbMapping).

#include "common/Global.h"
#include "store/AppBusiness.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

class IDeviceView;
class QTimer;
class TWorkerGroup;
struct TListedDevice;
class TCommonThread;
class TUiQueue;
class TUSB;
class TUsbTree;

// One attached tablet. Shared (std::shared_ptr) between the registry, jobs and windows, so a
// holder of the record of an unplugged tablet stays safe.
struct TDeviceInfo {
    // Set before the record is published to anyone else, never changed afterwards.
    int Position = 0;         // 0: no number (not found, or on a root port not listed)
    int UnlistedRootPort = 0; // the root-hub port it hangs on when Config.ini lacks it
    int RootPort = 0;         // the root-hub port it hangs on, listed or not; 0: not found
    // The group of tablets sharing one root port's bandwidth ("" when not known, a group of
    // its own): what the adb turns and the dealing over root ports go by.
    QString RootPortKey;
    QString Serial;
    int ImageIndex = -1;

    // Taken into a batch job (TDeviceHold sets and clears it).
    std::atomic<bool> InJob{false};

    // Filled in by refresh passes while others read them: access through Get and Set.
    QString State = QStringLiteral("device"); // as "adb devices" lists it: "unauthorized" ...
    QString Name;
    QString Model;
    QString Vendor;
    QString AndroidVersion;
    QString Battery;
    QString Storage;

    QString Get(QString TDeviceInfo::*field) const {
        std::lock_guard guard(lock);
        return this->*field;
    }
    void Set(QString TDeviceInfo::*field, const QString &value) {
        std::lock_guard guard(lock);
        this->*field = value;
    }
    // adb lists it as "device": it can be read, captured and taken into a job. Others (waiting
    // for the operator to allow USB debugging, offline) have a tile and nothing more.
    bool Usable() const { return Get(&TDeviceInfo::State) == QLatin1String("device"); }

private:
    mutable std::mutex lock;
};

using TDeviceInfoPtr = std::shared_ptr<TDeviceInfo>;
using TDeviceList = QList<TDeviceInfoPtr>;

// The root-hub ports of Config.ini's section USB (keys usb1 to usb5, trimmed, empty ones
// skipped, in key order), read once.
class TUsbMapping {
public:
    explicit TUsbMapping(const QString &configPath);
    // 1-based place of the port's decimal text in the list; 0 when it is not listed.
    int RankOf(int port) const;
    QStringList Ports() const { return ports; }

private:
    QStringList ports;
};

// Where a tablet hangs, as the grid and the command line show it.
struct TUsbPlace {
    int Position = 0;         // 0: no number
    int UnlistedRootPort = 0; // its root-hub port when Config.ini does not list it, else 0
    int RootPort = 0;         // its root-hub port, listed or not; 0: not found
};

// What one read of a tablet's details gives (TDevice::ReadDetails); "" where the tablet did
// not say.
struct TDeviceDetails {
    QString Model;
    QString Vendor;
    QString AndroidVersion;
    QString Battery;
    QString Storage;
    bool Answered = false; // the tablet answered at all
};

// The registry of attached tablets. Lives on the UI thread: its timers, the USB handlers and
// every call into the view run there; refresh and screenshot passes run on tracked workers.
class TDevice : public QObject {
    Q_OBJECT
public:
    // thumbnailDir receives the pulled screenshots (ends in "/"). usb, when given, is the
    // process's USB monitor; its events are taken over until destruction.
    explicit TDevice(const QString &thumbnailDir, TUSB *usb = nullptr, QObject *parent = nullptr);
    ~TDevice() override; // stops its timers and waits for its passes first

    // The grid; may be none (the list of records does not depend on it). UI thread only.
    void SetView(IDeviceView *view);
    // The current language's default device picture (180 x 180), copied for new tiles and
    // the base of every thumbnail.
    void SetDefaultThumbnail(const QImage &picture);
    QImage DefaultThumbnail() const;
    QString ThumbnailDir() const { return thumbnailDir; }

    void LoadUsbMapping(const QString &configPath); // once; later calls do nothing
    void BuildUsbTree();                            // reads sysfs anew
    void StartCycles();                             // after login: first refresh 100 ms later
    void RequestRefresh();                          // a new pass in about a second

    // The record of serial (exact comparison), or none. Any thread.
    TDeviceInfoPtr FindDevice(const QString &serial) const;
    // The registered records, in registry order. Any thread.
    TDeviceList Devices() const;

    // Shutdown: sets AppClosing, stops both timers, ends the adb a running pass is in and waits
    // for the passes. Nothing reaches the view afterwards.
    void Stop();

    // USB change handlers (TUSB's OnArrival and OnRemoval).
    void UsbArrival();
    void UsbRemoval();

    // Place of a serial's USB port; position 0 when it cannot be found.
    TUsbPlace PlaceOf(const QString &serial);
    int PositionOf(const QString &serial) { return PlaceOf(serial).Position; }
    // The same for a caller without a registry (the command line): one read of the USB tree
    // and of the root ports in configPath for all the serials.
    static QList<TUsbPlace> PlacesOf(const QStringList &serials, const QString &configPath);
    // The formula over the port numbers from the root-hub port down to the tablet's own. A
    // root port that is not listed gives no number (0): with rank 0 the formula would give
    // negative numbers that other tablets share.
    static TUsbPlace ComputePlace(const QList<int> &ports, const TUsbMapping *mapping);
    static int ComputePosition(const QList<int> &ports, const TUsbMapping *mapping) {
        return ComputePlace(ports, mapping).Position;
    }
    // Root-hub ports that registered tablets hang on but Config.ini does not list, ascending.
    QList<int> UnlistedRootPorts() const;
    // The tablets in turn over their root ports (RootPortKey; one of each port, ports in the order
    // they first appear, then the next of each ...), each port's own in their order: work started
    // in this order spreads over the hubs, which share their bandwidth.
    static TDeviceList DealtOverRootPorts(const TDeviceList &devices);

    // Tablets read at once by a refresh pass, screens captured at once by a screenshot pass.
    static constexpr int DetailReaders = 16;
    static constexpr int CaptureSlots = 16;
    // A capture still running after this long no longer holds its pass back: it goes on
    // alone and its tablet is left out of later passes until it ends.
    static constexpr std::chrono::milliseconds LateCapture{3000};
    // A screen that did not change is captured again after 2, 4, 8 ... seconds, up to this:
    // every capture is an adb run, and 80 idle tablets must not keep a core busy.
    static constexpr std::chrono::milliseconds MaxCaptureInterval{30000};

    // One pass each, on the calling thread (a worker; also tests and benchmarks). A screenshot
    // pass captures every tablet that is due (forced: every tablet not being captured) and
    // returns when their pictures are in, or only late ones are left.
    void RefreshPass();
    void ScreenshotPass(bool forced = false);

    bool Refreshing() const { return refreshing; }
    bool Capturing() const { return capturing; }
    QTimer *RefreshTimer() const { return refreshTimer; }
    QTimer *ScreenshotTimer() const { return screenshotTimer; }
    int RunningWorkers() const;

    // A 180 x 180 thumbnail: the screenshot (.png or .jpg) turned by 270 degrees and fitted
    // into the screen box of the default picture, with the position badge, name and battery.
    // Null when the file is missing, of another kind or unreadable.
    static QImage ComposeThumbnail(const QString &screenshotPath, const QImage &defaultPicture,
                                   const TDeviceInfo &device);
    static QImage ComposeThumbnail(const QImage &screenshot, const QImage &defaultPicture,
                                   const TDeviceInfo &device);
    // The default device picture of a language ("CN": 定位 / 详细, otherwise English).
    static QImage DefaultDevicePicture(const QString &language);

    // Guards the list of records; held only while the list is read or changed, never while a
    // tool runs or the UI thread is waited for.
    mutable std::mutex DeviceLock;

    // ---- Single-tablet commands: one adb run each (device/Adb.h), blocking the calling
    // thread. A stop request on stop ends the running adb at once; the command then fails.
    // Reading commands give "" (or an empty list) on failure and write a diagnostic line.
    static QString GetModel(const QString &serial, std::stop_token stop = {});
    static QString GetVendor(const QString &serial, std::stop_token stop = {});
    static QString GetAndroidVersion(const QString &serial, std::stop_token stop = {});
    static QString GetBattery(const QString &serial, std::stop_token stop = {});
    static QString GetStorageInfo(const QString &serial, std::stop_token stop = {});
    static QList<TAppInfo> GetAppList(const QString &serial, std::stop_token stop = {});
    // Model, maker, release, battery and storage in one go.
    static TDeviceDetails ReadDetails(const QString &serial, std::stop_token stop = {});
    // The tablet's screen as PNG bytes; empty when it could not be captured. androidVersion
    // is the tablet's release as far as known ("" when not yet read): from Android 5 the
    // picture comes straight through exec-out, older tablets write a file that is pulled
    // into pullFolder (the temporary folder when empty) and removed on both sides.
    static QByteArray CaptureScreen(const QString &serial, const QString &androidVersion,
                                    std::stop_token stop = {}, const QString &pullFolder = {});

    // reason, when given, receives the tool's own words on failure (for example adb's
    // "Failure [INSTALL_FAILED_...]").
    static bool InstallApp(const QString &serial, const QString &apkPath, QString *reason = nullptr,
                           std::stop_token stop = {});
    static bool UninstallApp(const QString &serial, const QString &package,
                             QString *reason = nullptr, std::stop_token stop = {});
    static bool MkDir(const QString &serial, const QString &folder, QString *reason = nullptr,
                      std::stop_token stop = {});
    // Empties /sdcard/<folder> (dot entries too), folder being a sync folder name
    // (TConfig::IsSyncFolderName); any other folder runs nothing and fails.
    static bool RemoveFiles(const QString &serial, const QString &folder, QString *reason = nullptr,
                            std::stop_token stop = {});
    static bool PushFile(const QString &serial, const QString &hostPath, QString *reason = nullptr,
                         std::stop_token stop = {});
    static bool PressPowerKey(const QString &serial, std::stop_token stop = {});
    static bool PowerOff(const QString &serial, QString *reason = nullptr,
                         std::stop_token stop = {});

    // ---- Install in steps, and folder pushes: for callers that limit the transfers ----
    // Installs as adb 29 does for a tablet without the "cmd" feature: pushes the APK to a
    // file of its own under /data/local/tmp, calls pushed (the transfer is over: the
    // caller's turn can go), runs "pm install -r" on it and removes the file again, also
    // after a failure or a stop. Judged and reasoned as InstallApp.
    static bool InstallAppByPush(const QString &serial, const QString &apkPath,
                                 const std::function<void()> &pushed, QString *reason = nullptr,
                                 std::stop_token stop = {});
    // One "adb push" of a folder directly inside the library file folder into the tablet's
    // sync folder, which must exist: the tree arrives as /sdcard/<SyncName>/<folder>/...,
    // also when it was pushed before. True when adb's summary counts every file below the
    // folder (an empty folder pushes nothing and succeeds).
    static bool PushFolder(const QString &serial, const QString &hostFolder,
                           QString *reason = nullptr, std::stop_token stop = {});

private:
    // Stops timers and waits for the passes, without touching AppClosing.
    void Halt();
    bool Closing() const { return AppClosing || stopSource.stop_requested(); }
    void RefreshTick();
    void ScreenshotTick();
    void StartWorker(std::function<void()> work);
    void ReapWorker(quint64 id);
    void Merge(const QList<TListedDevice> &attached);
    void FillDetails();
    // One capture of device, on a capture worker: the tile is replaced when its screen or
    // texts changed.
    void Capture(const TDeviceInfoPtr &device, std::stop_token stop);
    // Runs fn on the UI thread; from a worker, waits for it (false when Stop() came first).
    bool CallOnUi(const std::function<void()> &fn);
    // Queues fn to the UI thread; dropped after Stop().
    void Post(std::function<void()> fn);

    QString thumbnailDir;
    TUSB *usb = nullptr;
    IDeviceView *view = nullptr;
    TDeviceList devices; // under DeviceLock

    mutable std::mutex pictureLock;
    QImage defaultThumbnail;

    std::mutex usbLock; // the tree and the mapping: a rebuild never overlaps a lookup
    std::unique_ptr<TUsbTree> usbTree;
    std::unique_ptr<TUsbMapping> usbMapping;

    std::mutex mergeLock;   // two passes (after RequestRefresh) never merge at once
    int nextImageIndex = 0; // without a view

    // The cycles are on (a pass re-arms its timer); a pass run directly by a test or a
    // benchmark leaves the timers alone. UI thread only.
    bool refreshCycle = false;
    bool screenshotCycle = false;
    TUiQueue *uiQueue = nullptr; // calls from the workers, run on the UI thread in order
    QTimer *refreshTimer = nullptr;
    QTimer *screenshotTimer = nullptr;
    std::atomic<bool> refreshing{false};
    std::atomic<bool> capturing{false};

    // Per tablet between screenshot passes.
    struct TCaptureState {
        QByteArray Key;    // what the tile shows: hash of the screen, name, battery
        int Unchanged = 0; // captures in a row that found the same
        std::chrono::steady_clock::time_point Due{};
        std::chrono::steady_clock::time_point Started{};
        bool Running = false;
        quint64 Pass = 0; // the pass that started it
    };
    std::mutex captureLock;
    std::condition_variable captureChanged;
    std::map<TDeviceInfoPtr, TCaptureState> captures; // under captureLock
    int capturesRunning = 0;                          // under captureLock
    quint64 capturePass = 0;                          // under captureLock
    std::unique_ptr<TWorkerGroup> captureWorkers;

    // Requested by Halt(): ends the passes' tools and their waits for the UI thread.
    std::stop_source stopSource;

    struct TWorker {
        quint64 Id;
        std::unique_ptr<TCommonThread> Thread;
    };
    std::vector<TWorker> workers; // UI thread only
    quint64 nextWorkerId = 0;
};

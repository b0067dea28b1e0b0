#pragma once

// The registry of one cart's attached tablets: its refresh and screenshot cycles, the places
// of the tablets in the cart's hub layout, and the tiles' thumbnails.

#include "device/Adb.h"
#include "device/Device.h"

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

// The registry of attached tablets. Lives on the UI thread: its timers, the USB handlers and
// every call into the view run there; refresh and screenshot passes run on tracked workers.
class TDeviceRegistry : public QObject {
    Q_OBJECT
public:
    // server: the adb server of the cart. thumbnailDir receives the pulled screenshots (ends
    // in "/"). usb, when given, is the process's USB monitor; its events are taken over until
    // destruction.
    TDeviceRegistry(const TAdbServer &server, const QString &thumbnailDir, TUSB *usb = nullptr,
                    QObject *parent = nullptr);
    ~TDeviceRegistry() override; // stops its timers and waits for its passes first

    // The grid; may be none (the list of records does not depend on it). UI thread only.
    void SetView(IDeviceView *view);
    // The current language's default device picture (180 x 180), copied for new tiles and
    // the base of every thumbnail.
    void SetDefaultThumbnail(const QImage &picture);
    QImage DefaultThumbnail() const;
    QString ThumbnailDir() const { return thumbnailDir; }
    const TAdbServer &Server() const { return server; }

    void LoadUsbMapping(const QString &configPath); // once; later calls do nothing
    void BuildUsbTree();                            // reads sysfs anew
    void StartCycles();                             // after login: first refresh 100 ms later
    void RequestRefresh();                          // a new pass in about a second

    // The record of a tablet by its key (TDeviceInfo::Key), or none. Any thread.
    TDeviceInfoPtr FindDevice(const QString &key) const;
    // The first record with this serial (exact comparison), or none: tablets may share one.
    TDeviceInfoPtr FindBySerial(const QString &serial) const;
    // The registered records, in registry order. Any thread.
    TDeviceList Devices() const;

    // Shutdown: stops both timers, ends the adb a running pass is in and waits for the
    // passes. Nothing reaches the view afterwards.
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
    // The tablets in turn over their root ports (one of each port, ports in the order they
    // first appear, then the next of each ...), each port's own in their order: work started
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

private:
    // Stops timers and waits for the passes.
    void Halt();
    bool Closing() const { return stopSource.stop_requested(); }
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

    const TAdbServer server;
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

#pragma once

// The registry of one cart's attached tablets: its refresh and screenshot cycles, the places
// of the tablets in the cart's hub layout, and the tiles' thumbnails.

#include "common/Worker.h"
#include "device/Adb.h"
#include "device/Device.h"
#include "device/DevicePlaces.h"
#include "device/Turns.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

class IDeviceView;
class QTimer;
class TWorkerGroup;
struct TListedDevice;
class TUiQueue;
class TUSB;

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
    // The server the cart's commands go to now (a remote cart's tunnel may move to another
    // local port). Any thread.
    TAdbServer Server() const;
    // Where a pass finds the cart's server: the server to use now and, in problem, why none
    // may be used (a remote cart's tunnel is not up). Without one, the server given at the
    // start, refused while another account's (Adb::ServerProblem). Before StartCycles.
    using TServerSource = std::function<TAdbServer(QString *problem)>;
    void SetServerSource(TServerSource source);

    // The cart's root ports and [PLACES] entries, before the first pass.
    void SetLayout(const TCartLayout &layout);
    TCartLayout Layout() const;
    void StartCycles();    // after login: first refresh 100 ms later
    void RequestRefresh(); // a new pass in about a second

    // The record of a tablet by its key (TDeviceInfo::Key), or none. Any thread.
    TDeviceInfoPtr FindDevice(const QString &key) const;
    // A record of a listed tablet at its place on the cart of server, as a pass or a single
    // listing makes it.
    static TDeviceInfoPtr MakeRecord(const TListedDevice &entry, const TUsbPlace &place,
                                     const TAdbServer &server);
    // The first record with this serial (exact comparison), or none: tablets may share one.
    TDeviceInfoPtr FindBySerial(const QString &serial) const;
    // The registered records, in registry order. Any thread.
    TDeviceList Devices() const;

    // Told on a detail reader, once per record, when a tablet's details were first read while
    // it was usable: a new transport in state "device", or one just authorised. Set before
    // StartCycles; handler must not block for long (it holds the reader).
    void SetArrivalHandler(std::function<void(const TDeviceInfoPtr &)> handler) {
        arrival = std::move(handler);
    }
    // Tells the view, later on the UI thread, that key's profile state changed. Any thread.
    void ProfileChangedLater(const QString &key);

    // Shutdown: stops both timers, ends the adb a running pass is in and waits for the
    // passes. Nothing reaches the view afterwards.
    void Stop();

    // USB change handlers (TUSB's OnArrival and OnRemoval).
    void UsbArrival();
    void UsbRemoval();

    // What the last pass found wrong with the cart's layout (an ambiguous root port, a
    // position given twice) and the bus-qualified root ports of tablets that Config.ini does
    // not list. Any thread.
    QStringList PlaceProblems() const;
    QStringList UnlistedRootPorts() const;
    // Why the last pass ran no adb: the server on the cart's port is another account's
    // (Adb::ServerProblem); "" when it could list. The view hears of a change through
    // DeviceListChanged. Any thread.
    QString ServerProblem() const;
    // The tablets in turn over their root ports (one of each port, ports in the order they
    // first appear, then the next of each ...), each port's own in their order: work started
    // in this order spreads over the hubs, which share their bandwidth.
    static TDeviceList DealtOverRootPorts(const TDeviceList &devices);

    // Every tablet is read and captured at once: what they do is each tablet's own work, held
    // only by Adb::MaxRunsAtOnce. The pull of an older tablet's picture crosses the hubs and
    // takes a turn of the cart's scheduler, at the stored thread count (SetTransferTurns).
    void SetTransferTurns(std::shared_ptr<TTurnScheduler> turns, std::function<int()> limit);

    // A capture still running after this long no longer holds its pass back: it goes on
    // alone and its tablet is left out of later passes until it ends.
    static constexpr std::chrono::milliseconds LateCapture{3000};
    // A screen is asked for again this long after its last capture began, whether it changed
    // or not: a change reaches its tile within about this plus the capture. Asking costs the
    // adb server about a millisecond of CPU and us less (an unchanged screen is neither
    // decoded nor drawn), so 80 tablets at this pace stay within a tenth of a core; a larger
    // cart asks each of its tablets proportionally less often.
    static constexpr std::chrono::milliseconds CaptureInterval{1500};
    static constexpr int CaptureIntervalTablets = 80;
    // A failed capture is tried again after twice the interval, then four times ... up to
    // this: a tablet that does not answer must not keep the server busy.
    static constexpr std::chrono::milliseconds MaxCaptureInterval{30000};
    // How often the window's screenshot timer looks for tablets that are due.
    static constexpr std::chrono::milliseconds CaptureTick{250};
    // How long the follower of the server's notices waits before it connects again: this,
    // doubled at each failure up to MaxFollowBackoff.
    static constexpr std::chrono::milliseconds FollowBackoff{500};
    static constexpr std::chrono::milliseconds MaxFollowBackoff{10000};

    // One pass each, on the calling thread (a worker; also tests and benchmarks). A screenshot
    // pass captures every tablet that is due (forced: every tablet not being captured) and
    // returns when their pictures are in, or only late ones are left.
    void RefreshPass();
    void ScreenshotPass(bool forced = false);
    // After a notice of the server (listing: the text of `adb devices -l` without its
    // heading, as the notice gives it): lists the cart again, merges it and reads the tablets
    // that are new or became usable. On a worker.
    void FollowListing(const QString &listing);
    // Whether the follower of the server's notices is connected now.
    bool Following() const { return following; }

    bool Refreshing() const { return refreshing; }
    bool Capturing() const { return capturing; }
    QTimer *RefreshTimer() const { return refreshTimer; }
    QTimer *ScreenshotTimer() const { return screenshotTimer; }
    int RunningWorkers() const;

    // A 180 x 180 thumbnail: the default picture with a tablet drawn upright around the
    // screenshot (.png or .jpg), portrait or landscape as the picture's own size says, fitted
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
    void Merge(const QList<TListedDevice> &attached);
    // Reads every usable tablet at once; onlyNew: only those whose details are not known.
    void FillDetails(bool onlyNew = false);
    // Follows the server's notices until Stop(), connecting again after a backoff.
    void Follow(std::stop_token stop);
    // Starts a capture of every tablet that is due (forced: of every tablet not being
    // captured); gives the pass number they carry.
    quint64 StartDueCaptures(bool forced);
    // One capture of device, on a capture worker: the tile is replaced when its screen or
    // texts changed.
    void Capture(const TDeviceInfoPtr &device, std::stop_token stop);
    // The tile's picture composed again from the kept screen when the name or battery
    // changed; nothing before the first capture.
    void Recompose(const TDeviceInfoPtr &device);
    // Replaces the tile's picture, unless a later composition of it was shown already.
    void Show(const TDeviceInfoPtr &device, quint64 generation, QImage thumbnail);
    std::chrono::milliseconds Interval(qsizetype tablets) const;
    // Runs fn on the UI thread; from a worker, waits for it (false when Stop() came first).
    bool CallOnUi(const std::function<void()> &fn);
    // Queues fn to the UI thread; dropped after Stop().
    void Post(std::function<void()> fn);
    // The server of the source, kept as the one the records are made with.
    TAdbServer CurrentServer(QString *problem);

    TAdbServer server; // under placeLock
    TServerSource serverSource;
    QString thumbnailDir;
    TUSB *usb = nullptr;
    IDeviceView *view = nullptr;
    std::function<void(const TDeviceInfoPtr &)> arrival;
    TDeviceList devices; // under DeviceLock
    // The same records by Key(), under DeviceLock: the window looks a tile's record up for
    // every tile it draws or counts.
    QHash<QString, TDeviceInfoPtr> byKey;

    mutable std::mutex pictureLock;
    QImage defaultThumbnail;

    mutable std::mutex placeLock; // the layout and what the last pass found
    TCartLayout layout;
    TPlacement placement;
    QString serverProblem;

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
        QByteArray Screen;      // hash of the last screen's bytes
        QByteArray Texts;       // the name and battery drawn on its picture
        QImage Kept;            // a small copy of the last screen, for a new composition
        quint64 Generation = 0; // compositions made
        quint64 Shown = 0;      // the latest one handed to the view
        int Failures = 0;       // captures in a row that gave no picture
        std::chrono::steady_clock::time_point Due{};
        std::chrono::steady_clock::time_point Started{};
        bool Running = false;
        quint64 Pass = 0; // the pass that started it
    };
    std::mutex captureLock;
    std::condition_variable captureChanged;
    std::map<TDeviceInfoPtr, TCaptureState> captures; // under captureLock
    quint64 capturePass = 0;                          // under captureLock
    std::shared_ptr<TTurnScheduler> turns;            // under captureLock
    std::function<int()> turnLimit;                   // under captureLock
    std::atomic<bool> following{false};
    std::unique_ptr<TWorkerGroup> captureWorkers;

    // The pictures are drawn on one thread at a time, which stays while there is work: drawn
    // on the capture threads, each of hundreds looked its fonts up anew under Qt's one font
    // lock, and the window's own painting waited for them all.
    struct TComposition {
        TDeviceInfoPtr Device;
        quint64 Generation = 0;
        QImage Kept;
    };
    void ComposeLater(TComposition composition);
    std::mutex composeLock;
    std::deque<TComposition> compositions; // under composeLock
    bool composing = false;                // under composeLock

    // Requested by Halt(): ends the passes' tools and their waits for the UI thread.
    std::stop_source stopSource;

    // One refresh or screenshot pass each; their tools end through stopSource.
    TWorkerGroup passes{QStringLiteral("Device pass thread"), lcDevice};
    TWorkerGroup composer{QStringLiteral("Picture thread"), lcDevice};
};

#pragma once

// A cart against its profile: each tablet's inventory read and compared, kept on its record
// (TDeviceInfo::ProfileState, ProfileGaps) for the tile, and, with the cart's "apply when a
// tablet arrives", a tablet that arrives brought to the profile as a job of its own.
//
// Reads run on workers of their own, every tablet at once (Adb::MaxRunsAtOnce holds the adb
// runs); the profile and the cart's choice are looked up in the library at each read, so a
// change in the settings counts from the next one.

#include "common/Worker.h"
#include "device/Device.h"
#include "engine/InventoryCsv.h"

#include <QString>

#include <functional>
#include <mutex>
#include <stop_token>

class TCart;
class TEngine;

class TCartProfileWatch {
public:
    TCartProfileWatch(TEngine &engine, TCart &cart);
    // Stops the reads and waits for them (Stop).
    ~TCartProfileWatch();
    TCartProfileWatch(const TCartProfileWatch &) = delete;
    TCartProfileWatch &operator=(const TCartProfileWatch &) = delete;

    // Told with a tablet's key, on a worker, whenever its record's profile state changed.
    // Set before the first read.
    void SetChanged(std::function<void(const QString &key)> changed);

    // A usable tablet came (the registry's arrival handler): it is read; with the switch on,
    // a tablet that differs and is in no job gets the plan of what it lacks.
    void Arrived(const TDeviceInfoPtr &device);
    // Reads these again (a job on them ended, the cart's choice changed); no job is started.
    void ReadAgain(const TDeviceList &devices);

    // Reads every usable tablet of devices now and gives the table's rows, in the order
    // given, to done on a worker; the unread ones with Read false.
    void ReadInventories(const TDeviceList &devices,
                         std::function<void(const QList<TInventoryRow> &)> done);

    // Ends the reads and waits for them; nothing is started afterwards.
    void Stop();
    // Reads running now (tests).
    int Running() const { return workers.Running(); }

private:
    void Read(const TDeviceInfoPtr &device, bool arrival, std::stop_token stop);
    void SetState(const TDeviceInfoPtr &device, const QString &state, const QString &gaps);

    TEngine &engine;
    TCart &cart;
    std::mutex lock; // changed, stopped
    std::function<void(const QString &)> changed;
    bool stopped = false;
    std::stop_source stopSource;
    TWorkerGroup workers{QStringLiteral("Profile read thread"), lcJobs};
};

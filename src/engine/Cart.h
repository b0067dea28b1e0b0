#pragma once

// One cart: the adb server its tablets hang on, its hub layout from Config.ini, the registry
// of its tablets (for the window), its task log and the turns its transfers take. Nothing of
// one cart is shared with another.

#include "device/Adb.h"
#include "device/CartConfig.h"
#include "device/Device.h"
#include "device/DevicePlaces.h"
#include "device/Turns.h"
#include "jobs/TaskLog.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class TDeviceRegistry;
class TSshTunnel;
struct TSshTunnelOptions;
class TUiQueue;
class TUSB;

// Whether a cart can be used now, and why not.
struct TCartState {
    bool Usable = true;
    // Still connecting: neither usable nor failed yet.
    bool Settling = false;
    QString Reason; // the operator's text when not usable, "" otherwise
};

// One listing of a cart's tablets, placed, without asking any of them anything.
struct TCartListing {
    bool Listed = false; // adb gave a listing
    QString Error;       // why not
    TDeviceList Tablets; // in listing order, whatever their state
    TPlacement Placement;
};

class TCart {
public:
    TCart(QString name, TAdbServer server, TCartLayout layout);
    // A cart of another PC, reached through an SSH tunnel of tunnel's options (Connect starts
    // it). Its server is the tunnel's loopback end; why it cannot be used is refused, when
    // not empty, instead of any tunnel (this PC's adb printed no version).
    TCart(QString name, const TSshTunnelOptions &tunnel, TCartLayout layout,
          QString refused = QString());
    ~TCart();
    TCart(const TCart &) = delete;
    TCart &operator=(const TCart &) = delete;

    const QString &Name() const { return name; }
    bool Remote() const { return remote; }
    // ssh://... or "local".
    QString AddressText() const { return address.Text(); }
    // The server the cart's commands go to now: a remote cart's tunnel end, on the local port
    // the tunnel holds (kept while it is down). Any thread.
    TAdbServer Server() const;
    // Starts a remote cart's tunnel (once); nothing for the local cart.
    void Connect();
    // Usable for the local cart; a remote one while its tunnel is up. Any thread.
    TCartState State() const;
    // Waits until the cart is usable or has failed (no longer Settling), up to deadline or a
    // stop; gives the state then.
    TCartState WaitSettled(std::chrono::milliseconds deadline, std::stop_token stop = {}) const;
    // Called on the queue's thread at every change of a remote cart's state. Before Connect.
    void OnStateChange(TUiQueue *queue, std::function<void()> changed);
    // The pid of a remote cart's running ssh, 0 when none (for tests).
    qint64 SshPid() const;
    const TCartLayout &Layout() const { return layout; }
    const std::shared_ptr<TTaskLog> &Tasks() const { return tasks; }
    const std::shared_ptr<TTurnScheduler> &Turns() const { return turns; }

    // The registry that keeps the cart's tablets current for the window (none until made):
    // screenshots are pulled into thumbnailDir; usb, when given, tells it of plugged cables.
    // UI thread only.
    TDeviceRegistry &MakeRegistry(const QString &thumbnailDir, TUSB *usb = nullptr);
    TDeviceRegistry *Registry() const { return registry.get(); }

    // "adb devices -l" once, every tablet placed; the command line's view of the cart. Runs
    // nothing, and says why, when the server on the cart's port is another account's.
    TCartListing ListOnce(std::stop_token stop = {}) const;

private:
    // Why a task of the cart failed when the cart itself went away, "" when it did not.
    QString LostReason() const;

    const QString name;
    const bool remote = false;
    TCartAddress address;
    TAdbServer server; // a remote cart's: under serverLock
    mutable std::mutex serverLock;
    QString refused;
    std::unique_ptr<TSshTunnel> tunnel;
    TUiQueue *changeQueue = nullptr;
    std::function<void()> changed;
    const TCartLayout layout;
    const std::shared_ptr<TTaskLog> tasks;
    const std::shared_ptr<TTurnScheduler> turns;
    std::unique_ptr<TDeviceRegistry> registry;
};

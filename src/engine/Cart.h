#pragma once

// One cart: the adb server its tablets hang on, its hub layout from Config.ini, the registry
// of its tablets (for the window), its task log and the turns its transfers take. Nothing of
// one cart is shared with another.

#include "device/Adb.h"
#include "device/Device.h"
#include "device/DevicePlaces.h"
#include "device/Turns.h"
#include "jobs/TaskLog.h"

#include <QString>

#include <memory>
#include <stop_token>

class TDeviceRegistry;
class TUSB;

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
    ~TCart();
    TCart(const TCart &) = delete;
    TCart &operator=(const TCart &) = delete;

    const QString &Name() const { return name; }
    const TAdbServer &Server() const { return server; }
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
    const QString name;
    const TAdbServer server;
    const TCartLayout layout;
    const std::shared_ptr<TTaskLog> tasks;
    const std::shared_ptr<TTurnScheduler> turns;
    std::unique_ptr<TDeviceRegistry> registry;
};

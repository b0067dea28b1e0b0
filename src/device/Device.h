#pragma once

// One tablet of a cart as the registry, the jobs and the windows share it.

#include "device/Adb.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

// One attached tablet. Shared (std::shared_ptr) between the registry, jobs and windows, so a
// holder of the record of an unplugged tablet stays safe.
struct TDeviceInfo {
    // Set before the record is published to anyone else, never changed afterwards.
    int Position = 0;    // 0: no number, for PlaceReason
    QString PlaceReason; // why it has no number ("" with one)
    // Its bus-qualified root-hub port ("3-1"; "" when not known): the tablets behind one root
    // port share its bandwidth.
    QString RootPortKey;
    QString Serial;
    // adb's id of this attachment (two tablets may share a serial; a re-plugged tablet gets a
    // new id), the kernel's name of its USB port ("1-3.1.2", "" when not known) and the adb
    // server of its cart.
    QString TransportId;
    QString UsbPath;
    TAdbServer Server;
    int ImageIndex = -1;

    // Taken into a batch job (TDeviceHold sets and clears it).
    std::atomic<bool> InJob{false};

    // Filled in by refresh passes while others read them: access through Get and Set.
    QString State = QStringLiteral("device"); // as "adb devices" lists it: "unauthorized" ...
    QString StateHint; // adb's words after the state ("(user in plugdev group; ...)")
    QString Name;
    QString Model;
    QString Vendor;
    QString AndroidVersion;
    QString Battery;
    QString Storage;
    // How it stands against its cart's profile (one of ProfileStates, "" with no profile)
    // and, where it differs or could not be read, why: a line per difference.
    QString ProfileState;
    QString ProfileGaps;

    // Told once that it became usable (TDeviceRegistry's arrival handler).
    std::atomic<bool> ArrivalTold{false};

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

    // What every adb command for it is addressed to.
    TTabletAddress Address() const { return {Server, TransportId, Serial}; }
    // Its identity within its cart: the transport id, the serial where adb gives none.
    QString Key() const { return TransportId.isEmpty() ? Serial : TransportId; }

private:
    mutable std::mutex lock;
};

using TDeviceInfoPtr = std::shared_ptr<TDeviceInfo>;

// The values of TDeviceInfo::ProfileState.
namespace ProfileStates {
inline const QString Reading = QStringLiteral("reading");
inline const QString Matches = QStringLiteral("matches");
inline const QString Differs = QStringLiteral("differs");
inline const QString Unread = QStringLiteral("unread"); // the tablet did not answer the read
inline const QString Applying = QStringLiteral("applying");
} // namespace ProfileStates
using TDeviceList = QList<TDeviceInfoPtr>;

// What one read of a tablet's details gives (DeviceCommands::ReadDetails); "" where the
// tablet did not say.
struct TDeviceDetails {
    QString Model;
    QString Vendor;
    QString AndroidVersion;
    QString Battery;
    QString Storage;
    bool Answered = false; // the tablet answered at all
};

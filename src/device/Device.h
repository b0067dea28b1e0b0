#pragma once

// Interface agreed between the device layer and its users (jobs, windows, command line).
// The device layer's own issue fills in the registry part.

#include "store/AppBusiness.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

// One attached tablet. Shared (std::shared_ptr) between the registry, jobs and windows, so a
// holder of the record of an unplugged tablet stays safe.
struct TDeviceInfo {
    // Set before the record is published to anyone else, never changed afterwards.
    int Position = 0;
    QString Serial;
    int ImageIndex = -1;

    // Taken into a batch job.
    std::atomic<bool> InJob{false};

    // Filled in by refresh passes while others read them: access through Get and Set.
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

private:
    mutable std::mutex lock;
};

using TDeviceInfoPtr = std::shared_ptr<TDeviceInfo>;
using TDeviceList = QList<TDeviceInfoPtr>;

class TDevice {
public:
    // ---- Single-tablet commands: one adb run each, blocking the calling thread. ----------
    // Reading commands give "" (or an empty list) on failure and write a diagnostic line.
    static QString GetModel(const QString &serial);
    static QString GetVendor(const QString &serial);
    static QString GetAndroidVersion(const QString &serial);
    static QString GetBattery(const QString &serial);
    static QString GetStorageInfo(const QString &serial);
    static QList<TAppInfo> GetAppList(const QString &serial);

    // reason, when given, receives the tool's own words on failure (for example adb's
    // "Failure [INSTALL_FAILED_...]").
    static bool InstallApp(const QString &serial, const QString &apkPath,
                           QString *reason = nullptr);
    static bool UninstallApp(const QString &serial, const QString &package,
                             QString *reason = nullptr);
    static bool MkDir(const QString &serial, const QString &folder, QString *reason = nullptr);
    static bool RemoveFiles(const QString &serial, const QString &pattern,
                            QString *reason = nullptr);
    static bool PushFile(const QString &serial, const QString &hostPath, QString *reason = nullptr);
    static bool PressPowerKey(const QString &serial);
    static bool PowerOff(const QString &serial, QString *reason = nullptr);
};

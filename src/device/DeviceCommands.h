#pragma once

// The commands of one tablet: one adb run each (device/Adb.h) and judged by the pure parsers
// of DeviceParse.h, blocking the calling thread. A stop request on stop ends the running adb
// at once; the command then fails. Reading commands give "" (or an empty list) on failure and
// write a diagnostic line.

#include "device/Adb.h"
#include "device/Device.h"
#include "store/AppBusiness.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <stop_token>

namespace DeviceCommands {

QString GetBattery(const TTabletAddress &tablet, std::stop_token stop = {});
QList<TAppInfo> GetAppList(const TTabletAddress &tablet, std::stop_token stop = {});
// Model, maker, release, battery and storage in one go.
TDeviceDetails ReadDetails(const TTabletAddress &tablet, std::stop_token stop = {});
// Model, maker and release alone, from one getprop: what the tablet is, without the dumpsys
// and df of a full read.
TDeviceDetails ReadIdentity(const TTabletAddress &tablet, std::stop_token stop = {});
// The tablet's screen as PNG bytes; empty when it could not be captured. androidVersion
// is the tablet's release as far as known ("" when not yet read): from Android 5 the
// picture comes straight through exec-out, older tablets write a file that is pulled
// into pullFolder (the temporary folder when empty) and removed on both sides; each capture
// has a file name of its own there. reason, when given, receives why adb was ended (a stop,
// the time limit, an answer too large); it stays as it was for anything else.
QByteArray CaptureScreen(const TTabletAddress &tablet, const QString &androidVersion,
                         std::stop_token stop = {}, const QString &pullFolder = {},
                         QString *reason = nullptr);

// reason, when given, receives the tool's own words on failure (for example adb's
// "Failure [DELETE_FAILED_...]").
bool UninstallApp(const TTabletAddress &tablet, const QString &package, QString *reason = nullptr,
                  std::stop_token stop = {});
bool MkDir(const TTabletAddress &tablet, const QString &folder, QString *reason = nullptr,
           std::stop_token stop = {});
// Empties /sdcard/<folder> (dot entries too), folder being a sync folder name
// (TConfig::IsSyncFolderName); any other folder runs nothing and fails.
bool RemoveFiles(const TTabletAddress &tablet, const QString &folder, QString *reason = nullptr,
                 std::stop_token stop = {});
// PushFile and PushFolder refuse, and say so in reason, a path that is a link or no plain
// file or folder, or that has one on its way from the library folder or below it: adb would
// follow the link out of the library.
bool PushFile(const TTabletAddress &tablet, const QString &hostPath, QString *reason = nullptr,
              std::stop_token stop = {});
bool PressPowerKey(const TTabletAddress &tablet, std::stop_token stop = {});
bool PowerOff(const TTabletAddress &tablet, QString *reason = nullptr, std::stop_token stop = {});

// ---- Install in steps, and folder pushes: for callers that limit the transfers ----
// Installs as adb 29 does for a tablet without the "cmd" feature: pushes the APK to a
// file of its own under /data/local/tmp, calls pushed (the transfer is over: the
// caller's turn can go), runs "pm install -r" on it and removes the file again, also
// after a failure or a stop. Judged and reasoned as UninstallApp.
bool InstallAppByPush(const TTabletAddress &tablet, const QString &apkPath,
                      const std::function<void()> &pushed, QString *reason = nullptr,
                      std::stop_token stop = {});
// One "adb push" of a folder directly inside the library file folder into the tablet's
// sync folder, which must exist: the tree arrives as /sdcard/<SyncName>/<folder>/...,
// also when it was pushed before. True when adb's summary counts every file below the
// folder (an empty folder pushes nothing and succeeds).
bool PushFolder(const TTabletAddress &tablet, const QString &hostFolder, QString *reason = nullptr,
                std::stop_token stop = {});

} // namespace DeviceCommands

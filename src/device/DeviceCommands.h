#pragma once

// The commands of one tablet: one adb run each (device/Adb.h) and judged by the pure parsers
// of DeviceParse.h, blocking the calling thread. A stop request on stop ends the running adb
// at once; the command then fails. Reading commands give "" (or an empty list) on failure and
// write a diagnostic line.

#include "device/Adb.h"
#include "device/Device.h"
#include "device/DeviceParse.h"
#include "device/Turns.h"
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
// The turn a transfer takes on its cart: one of turns (none: no turn is taken), limited by
// the stored thread count that Limit reads when a turn is asked for, for the tablet's root
// port.
struct TTransferTurn {
    TTurnScheduler *Turns = nullptr;
    std::function<int()> Limit;
    QString RootPort;
};

// The tablet's screen as PNG bytes; empty when it could not be captured. Asked on the adb
// server's socket (AdbSocket.h), no adb process is started. androidVersion is the tablet's
// release as far as known ("" when not yet read): from Android 5 the picture comes straight
// through exec, older tablets write a file of their own, which is pulled (taking turn, the
// bytes cross the hubs; the screencap before it is the tablet's own work and takes none) and
// removed. reason, when given, receives why it was ended (a stop, the time limit, an answer
// too large); it stays as it was for anything else.
QByteArray CaptureScreen(const TTabletAddress &tablet, const QString &androidVersion,
                         std::stop_token stop = {}, const TTransferTurn &turn = {},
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
// grant: "pm install -r -g" (the caller knows the tablet runs Android 6 or later).
bool InstallAppByPush(const TTabletAddress &tablet, const QString &apkPath,
                      const std::function<void()> &pushed, QString *reason = nullptr,
                      std::stop_token stop = {}, bool grant = false);
// One "adb push" of a folder directly inside the library file folder into the tablet's
// sync folder, which must exist: the tree arrives as /sdcard/<SyncName>/<folder>/...,
// also when it was pushed before. True when adb's summary counts every file below the
// folder (an empty folder pushes nothing and succeeds).
bool PushFolder(const TTabletAddress &tablet, const QString &hostFolder, QString *reason = nullptr,
                std::stop_token stop = {});

// ---- Split APK sets ----
// What the tablet tells for choosing splits; nullopt (with adb's or the tablet's words in
// reason) when it did not answer whole.
std::optional<TSplitTraits> ReadSplitTraits(const TTabletAddress &tablet, QString *reason = nullptr,
                                            std::stop_token stop = {});
// Installs the APKs (base first) as one package with the package manager's session, the way
// adb 29's install-multiple does without the "cmd" feature, from pushed copies: each APK
// pushed to a file of its own under /data/local/tmp, then pushed() (the caller's turn can
// go), "pm install-create -r -S TOTAL", "pm install-write -S SIZE ID NAME PATH" per APK and
// "pm install-commit ID", each judged by its answer; after a failed write the session is
// abandoned. The pushed copies are removed, also after a failure or a stop.
bool InstallSetByPush(const TTabletAddress &tablet, const QStringList &apkPaths,
                      const std::function<void()> &pushed, QString *reason = nullptr,
                      std::stop_token stop = {});
// Pushes an OBB file to /sdcard/Android/obb/<package>/<name>; package a plain package name
// and name a plain file name (nothing runs otherwise).
bool PushObb(const TTabletAddress &tablet, const QString &hostPath, const QString &package,
             const QString &name, QString *reason = nullptr, std::stop_token stop = {});
// The split names the package was installed with, as "pm path" tells them; empty for a
// single APK, a release that tells none, or a failure.
QStringList InstalledSplits(const TTabletAddress &tablet, const QString &package,
                            std::stop_token stop = {});

} // namespace DeviceCommands

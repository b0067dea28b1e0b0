#pragma once

// slatehub-cli's commands over the core libraries: the same program folder, database,
// library folders, tools, settings and password as the windows.

#include "cli/CliFormat.h"
#include "cli/CliOptions.h"
#include "device/Adb.h"
#include "engine/Cart.h"

#include <QString>
#include <QStringList>

// Runs the program with QCoreApplication::arguments() and returns its exit code. Writes to
// standard output and standard error.
int RunCli(const QStringList &arguments);

// One listing: "adb devices", then for each listed tablet its position. ok is false when
// adb gave no listing; error then says why. No tablet is asked anything, so choosing comes
// before any tablet that does not answer can hold the command up.
// places, when given, receives what placing the whole listing found.
QList<TCliDevice> ListDevicesOnce(const TCart &cart, bool *ok, QString *error,
                                  TCliPlaces *places = nullptr);

// What adb commands for the tablet are addressed to.
TTabletAddress AddressOf(const TCliDevice &device);

// Fills in name, model, maker, Android release, battery and storage of the tablets in the
// state "device", at most threads tablets at once (below 1: all).
void ReadDeviceDetails(QList<TCliDevice> *devices, int threads);

// Each tablet's screen as PNG bytes (empty where it could not be captured), in the order of
// devices, at most threads tablets at once.
QList<QByteArray> CaptureScreens(const QList<TCliDevice> &devices, int threads);

#pragma once

// slatehub-cli's commands over the core libraries: the same program folder, database,
// library folders, tools, settings and password as the windows.

#include "cli/CliFormat.h"
#include "cli/CliOptions.h"

#include <QString>
#include <QStringList>

// Runs the program with QCoreApplication::arguments() and returns its exit code. Writes to
// standard output and standard error.
int RunCli(const QStringList &arguments);

// One listing pass: "adb devices", then for each listed tablet its position, and for those
// in the state "device" name and, with details, Android release, battery and storage. At
// most threads tablets are asked at once (below 1: all). ok is false when adb gave no
// listing; error then says why.
QList<TCliDevice> ListDevicesOnce(bool details, int threads, bool *ok, QString *error);

#pragma once

#include "sim/testing/TestApk.h"

#include <QString>

// Copies the delivered bin/data/data.db to folder/data/data.db and gives the copy's path.
QString CopyDeliveredDb(const QString &folder);

// Bytes of a file, for "nothing changed" checks.
QByteArray FileBytes(const QString &path);

// An APK of the package with a 48 x 48 mdpi icon, built as folder/package/fileName; "" (and a
// test failure) when aapt could not build it.
QString BuildIconApk(const QString &folder, const QString &fileName, const QString &package,
                     const QString &label, const QString &version);

// Writes an executable shell script.
bool WriteScript(const QString &path, const QString &body);

#pragma once

#include "sim/testing/TestApk.h"

#include <QString>

// Copies the delivered bin/data/data.db to folder/data/data.db and gives the copy's path.
QString CopyDeliveredDb(const QString &folder);

// Bytes of a file, for "nothing changed" checks.
QByteArray FileBytes(const QString &path);

// Writes an executable shell script.
bool WriteScript(const QString &path, const QString &body);

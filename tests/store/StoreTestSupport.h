#pragma once

#include <QList>
#include <QSize>
#include <QString>

// Copies the delivered bin/data/data.db to folder/data/data.db and gives the copy's path.
QString CopyDeliveredDb(const QString &folder);

// An APK without code, made by the real aapt from a manifest, a label and PNG icons.
struct TTestApk {
    QString Package = QStringLiteral("com.example.app");
    QString Label;                      // empty: no label
    QString VersionName;                // empty: the manifest names no version
    QString VersionCode;                // empty: none
    QString GermanLabel;                // empty: no values-de
    QList<QPair<QString, QSize>> Icons; // density qualifier ("mdpi") and size of icon.png
};

// Builds folder/fileName from the description; the path, or empty when aapt failed
// (aapt's output then goes to the test log).
QString BuildTestApk(const QString &folder, const QString &fileName, const TTestApk &apk);

// Bytes of a file, for "nothing changed" checks.
QByteArray FileBytes(const QString &path);

// Writes an executable shell script.
bool WriteScript(const QString &path, const QString &body);

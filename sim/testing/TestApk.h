#pragma once

// Real APKs without code, made by "aapt package" against the framework resources, for tests.

#include <QList>
#include <QMap>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>

struct TTestApk {
    QString Package = QStringLiteral("com.example.app");
    QString Label;                      // empty: no label
    QString VersionName;                // empty: the manifest names no version
    QString VersionCode;                // empty: none
    QString GermanLabel;                // empty: no values-de
    QList<QPair<QString, QSize>> Icons; // density qualifier ("mdpi") and size of a plain icon.png
    QList<QPair<QString, QString>> IconFiles =
        {}; // density qualifier and a PNG used as its icon.png
};

// Builds folder/fileName from the description; the path, or empty when aapt failed (aapt's
// output then goes to the log).
QString BuildTestApk(const QString &folder, const QString &fileName, const TTestApk &apk);

// The same with the common fields: dir/<fileName or package + ".apk">. icons: PNG files for
// the mdpi, hdpi, xhdpi, xxhdpi and xxxhdpi icon, in that order.
QString BuildTestApk(const QString &dir, const QString &package, const QString &label,
                     const QString &versionName, const QStringList &icons = {}, int versionCode = 1,
                     const QString &fileName = {});

// A base APK and its config splits, as aapt builds them: density and language splits with
// "aapt package --split" (split names "config.hdpi_v4", "config.de"), ABI splits from a
// manifest of their own with split="config.<abi>" and a native library in lib/<abi>/.
struct TTestApkSet {
    TTestApk Base;             // its package, label and versions; VersionCode empty: "1"
    bool SplitRequired = true; // android:isSplitRequired on the base
    QStringList Densities;     // "hdpi", "xhdpi": an icon.png in drawable-<density> each
    QStringList Languages;     // "de", "fr": a label in values-<language> each
    QStringList Abis;          // "arm64-v8a", "x86"
    QString AbiPackage;        // empty: the base's; else the ABI splits name this package
    QString AbiVersionCode;    // empty: the base's
};
struct TBuiltApkSet {
    QString Base;                  // the base APK
    QMap<QString, QString> Splits; // split name -> its APK
    bool Ok() const { return !Base.isEmpty(); }
};
// Builds into folder (made when missing); Base empty when aapt failed.
TBuiltApkSet BuildTestApkSet(const QString &folder, const TTestApkSet &set);

// Zips the files below folder into zipPath with the real zip tool (-y: links as links),
// entry names as their paths below folder; false when zip failed.
bool ZipFolder(const QString &folder, const QString &zipPath);

#pragma once

// Real APKs without code, made by "aapt package" against the framework resources, for tests.

#include <QList>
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

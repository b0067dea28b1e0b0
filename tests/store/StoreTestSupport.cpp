#include "StoreTestSupport.h"

#include "../support/TestSupport.h"
#include "common/TavFunction.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// A string resource: XML-escaped, and aapt's own escape for the apostrophe.
QString ResourceText(const QString &text) {
    return text.toHtmlEscaped().replace(QLatin1String("'"), QLatin1String("\\'"));
}

bool WriteText(const QString &path, const QString &text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toUtf8()) >= 0;
}

} // namespace

QString CopyDeliveredDb(const QString &folder) {
    const QString target = folder + QStringLiteral("/data/data.db");
    QDir().mkpath(folder + QStringLiteral("/data"));
    QFile::remove(target);
    if (!QFile::copy(BinDir() + QStringLiteral("data/data.db"), target))
        return QString();
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

QString BuildTestApk(const QString &folder, const QString &fileName, const TTestApk &apk) {
    const QString work = folder + QStringLiteral("/apk-src-") + fileName;
    QDir(work).removeRecursively();
    QString application = QStringLiteral("android:hasCode=\"false\"");
    if (!apk.Label.isEmpty())
        application += QStringLiteral(" android:label=\"@string/app_name\"");
    if (!apk.Icons.isEmpty())
        application += QStringLiteral(" android:icon=\"@drawable/icon\"");
    QString versions;
    if (!apk.VersionCode.isEmpty())
        versions += QStringLiteral(" android:versionCode=\"%1\"").arg(apk.VersionCode);
    if (!apk.VersionName.isEmpty())
        versions +=
            QStringLiteral(" android:versionName=\"%1\"").arg(apk.VersionName.toHtmlEscaped());
    const QString manifest =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" "
                       "package=\"%1\"%2>\n  <application %3/>\n</manifest>\n")
            .arg(apk.Package, versions, application);
    bool ok = WriteText(work + QStringLiteral("/AndroidManifest.xml"), manifest);
    const auto strings = [](const QString &label) {
        return QStringLiteral("<resources><string name=\"app_name\">%1</string></resources>\n")
            .arg(ResourceText(label));
    };
    if (!apk.Label.isEmpty())
        ok = ok && WriteText(work + QStringLiteral("/res/values/strings.xml"), strings(apk.Label));
    if (!apk.GermanLabel.isEmpty())
        ok = ok && WriteText(work + QStringLiteral("/res/values-de/strings.xml"),
                             strings(apk.GermanLabel));
    for (const auto &[density, size] : apk.Icons) {
        const QString drawable = work + QStringLiteral("/res/drawable-") + density;
        QDir().mkpath(drawable);
        QImage icon(size, QImage::Format_ARGB32);
        icon.fill(QColor(200, 30, 30));
        ok = ok && icon.save(drawable + QStringLiteral("/icon.png"), "PNG");
    }
    QDir().mkpath(work + QStringLiteral("/res"));
    if (!ok)
        return QString();
    const QString out = folder + QLatin1Char('/') + fileName;
    QFile::remove(out);
    const QString log =
        RunAndCapture({BinDir() + QStringLiteral("tools/aapt"), QStringLiteral("package"),
                       QStringLiteral("-M"), work + QStringLiteral("/AndroidManifest.xml"),
                       QStringLiteral("-S"), work + QStringLiteral("/res"), QStringLiteral("-I"),
                       QStringLiteral("/usr/share/android-framework-res/framework-res.apk"),
                       QStringLiteral("-F"), out});
    if (!QFileInfo::exists(out)) {
        ADD_FAILURE() << "aapt package failed: " << log.toStdString();
        return QString();
    }
    return out;
}

QByteArray FileBytes(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool WriteScript(const QString &path, const QString &body) {
    if (!WriteText(path, QStringLiteral("#!/bin/sh\n") + body))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

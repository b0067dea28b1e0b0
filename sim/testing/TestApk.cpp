#include "sim/testing/TestApk.h"

#include <QColor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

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

QString RunAapt(const QStringList &args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(TABLETSIM_AAPT), args, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return QStringLiteral("cannot start aapt: %1").arg(process.errorString());
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(-1);
    }
    return QString::fromUtf8(process.readAll());
}

} // namespace

QString BuildTestApk(const QString &folder, const QString &fileName, const TTestApk &apk) {
    if (!QDir().mkpath(folder))
        return {};
    const QString work = folder + QStringLiteral("/.apk-src-") + fileName;
    QDir(work).removeRecursively();
    QString application = QStringLiteral("android:hasCode=\"false\"");
    if (!apk.Label.isEmpty())
        application += QStringLiteral(" android:label=\"@string/app_name\"");
    if (!apk.Icons.isEmpty() || !apk.IconFiles.isEmpty())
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
            .arg(apk.Package.toHtmlEscaped(), versions, application);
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
    const auto iconPath = [&](const QString &density) {
        const QString drawable = work + QStringLiteral("/res/drawable-") + density;
        QDir().mkpath(drawable);
        return drawable + QStringLiteral("/icon.png");
    };
    for (const auto &[density, size] : apk.Icons) {
        QImage icon(size, QImage::Format_ARGB32);
        icon.fill(QColor(200, 30, 30));
        ok = ok && icon.save(iconPath(density), "PNG");
    }
    for (const auto &[density, png] : apk.IconFiles)
        ok = ok && QFile::copy(png, iconPath(density));
    QDir().mkpath(work + QStringLiteral("/res"));
    const QString out = folder + QLatin1Char('/') + fileName;
    QFile::remove(out);
    if (ok) {
        const QString log =
            RunAapt({QStringLiteral("package"), QStringLiteral("-M"),
                     work + QStringLiteral("/AndroidManifest.xml"), QStringLiteral("-S"),
                     work + QStringLiteral("/res"), QStringLiteral("-I"),
                     QStringLiteral(TABLETSIM_FRAMEWORK_RES), QStringLiteral("-F"), out});
        if (!QFileInfo(out).isFile())
            qWarning().noquote() << "aapt package failed:" << log;
    }
    QDir(work).removeRecursively();
    return QFileInfo(out).isFile() ? out : QString();
}

QString BuildTestApk(const QString &dir, const QString &package, const QString &label,
                     const QString &versionName, const QStringList &icons, int versionCode,
                     const QString &fileName) {
    static const char *const densities[] = {"mdpi", "hdpi", "xhdpi", "xxhdpi", "xxxhdpi"};
    TTestApk apk;
    apk.Package = package;
    apk.Label = label;
    apk.VersionName = versionName;
    apk.VersionCode = QString::number(versionCode);
    for (qsizetype i = 0; i < icons.size() && i < 5; ++i)
        apk.IconFiles.append({QLatin1String(densities[i]), icons.at(i)});
    return BuildTestApk(dir, fileName.isEmpty() ? package + QStringLiteral(".apk") : fileName, apk);
}

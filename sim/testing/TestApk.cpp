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

QString RunAapt(const QStringList &args, const QString &workingDir = {}) {
    QProcess process;
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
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

namespace {

QString AbiSplitName(const QString &abi) {
    return QStringLiteral("config.") + QString(abi).replace(u'-', u'_');
}

} // namespace

TBuiltApkSet BuildTestApkSet(const QString &folder, const TTestApkSet &set) {
    TBuiltApkSet built;
    if (!QDir().mkpath(folder))
        return built;
    const QString work = folder + QStringLiteral("/.set-src-") + set.Base.Package;
    QDir(work).removeRecursively();
    const QString versionCode =
        set.Base.VersionCode.isEmpty() ? QStringLiteral("1") : set.Base.VersionCode;
    const QString label = set.Base.Label.isEmpty() ? set.Base.Package : set.Base.Label;
    const QString manifest =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" "
                       "package=\"%1\" android:versionCode=\"%2\" android:versionName=\"%3\"%4>\n"
                       "  <application android:hasCode=\"false\" "
                       "android:label=\"@string/app_name\" android:icon=\"@drawable/icon\"/>\n"
                       "</manifest>\n")
            .arg(set.Base.Package, versionCode, set.Base.VersionName.toHtmlEscaped(),
                 set.SplitRequired ? QStringLiteral(" android:isSplitRequired=\"true\"")
                                   : QString());
    bool ok = WriteText(work + QStringLiteral("/AndroidManifest.xml"), manifest);
    const auto strings = [](const QString &text) {
        return QStringLiteral("<resources><string name=\"app_name\">%1</string></resources>\n")
            .arg(ResourceText(text));
    };
    ok = ok && WriteText(work + QStringLiteral("/res/values/strings.xml"), strings(label));
    for (const QString &language : set.Languages)
        ok = ok && WriteText(work + QStringLiteral("/res/values-%1/strings.xml").arg(language),
                             strings(label + u' ' + language));
    // The base keeps an mdpi icon, so that it has one of its own.
    QStringList densities = set.Densities;
    densities.prepend(QStringLiteral("mdpi"));
    for (qsizetype i = 0; i < densities.size(); ++i) {
        const QString drawable = work + QStringLiteral("/res/drawable-") + densities.at(i);
        QDir().mkpath(drawable);
        QImage icon(QSize(48 + 8 * int(i), 48 + 8 * int(i)), QImage::Format_ARGB32);
        icon.fill(QColor(30, 30 + 40 * int(i % 5), 200));
        ok = ok && icon.save(drawable + QStringLiteral("/icon.png"), "PNG");
    }
    const QString base = folder + QStringLiteral("/base.apk");
    QStringList args{QStringLiteral("package"), QStringLiteral("-f"),
                     QStringLiteral("-M"),      work + QStringLiteral("/AndroidManifest.xml"),
                     QStringLiteral("-S"),      work + QStringLiteral("/res"),
                     QStringLiteral("-I"),      QStringLiteral(TABLETSIM_FRAMEWORK_RES),
                     QStringLiteral("-F"),      base};
    for (const QString &config : set.Densities + set.Languages)
        args << QStringLiteral("--split") << config;
    if (ok) {
        const QString log = RunAapt(args);
        if (!QFileInfo(base).isFile())
            qWarning().noquote() << "aapt package failed:" << log;
    }
    // aapt names each split after the output and its configuration: base_hdpi-v4.apk.
    for (const QString &config : set.Densities) {
        const QString path = folder + QStringLiteral("/base_%1-v4.apk").arg(config);
        ok = ok && QFileInfo(path).isFile();
        built.Splits.insert(QStringLiteral("config.%1_v4").arg(config), path);
    }
    for (const QString &config : set.Languages) {
        const QString path = folder + QStringLiteral("/base_%1.apk").arg(config);
        ok = ok && QFileInfo(path).isFile();
        built.Splits.insert(QStringLiteral("config.") + config, path);
    }
    for (const QString &abi : set.Abis) {
        const QString splitName = AbiSplitName(abi);
        const QString abiWork = work + QStringLiteral("/") + splitName;
        const QString splitManifest =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" "
                           "package=\"%1\" android:versionCode=\"%2\" split=\"%3\">\n"
                           "  <application android:hasCode=\"false\"/>\n</manifest>\n")
                .arg(set.AbiPackage.isEmpty() ? set.Base.Package : set.AbiPackage,
                     set.AbiVersionCode.isEmpty() ? versionCode : set.AbiVersionCode, splitName);
        ok = ok && WriteText(abiWork + QStringLiteral("/AndroidManifest.xml"), splitManifest);
        const QString library = QStringLiteral("lib/%1/libgame.so").arg(abi);
        ok = ok && WriteText(abiWork + u'/' + library, QStringLiteral("ELF ") + abi);
        const QString path = folder + QStringLiteral("/split_%1.apk").arg(splitName);
        QFile::remove(path);
        if (ok) {
            RunAapt({QStringLiteral("package"), QStringLiteral("-f"), QStringLiteral("-M"),
                     abiWork + QStringLiteral("/AndroidManifest.xml"), QStringLiteral("-I"),
                     QStringLiteral(TABLETSIM_FRAMEWORK_RES), QStringLiteral("-F"), path});
            // "aapt add" stores the path as given, relative to its working folder.
            RunAapt({QStringLiteral("add"), path, library}, abiWork);
        }
        ok = ok && QFileInfo(path).isFile();
        built.Splits.insert(splitName, path);
    }
    QDir(work).removeRecursively();
    if (ok && QFileInfo(base).isFile())
        built.Base = base;
    return built;
}

bool ZipFolder(const QString &folder, const QString &zipPath) {
    QFile::remove(zipPath);
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("zip"),
                  {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"),
                   QFileInfo(zipPath).absoluteFilePath(), QStringLiteral(".")});
    if (!process.waitForStarted(-1) || !process.waitForFinished(120000)) {
        qWarning() << "zip could not run:" << process.errorString();
        return false;
    }
    if (process.exitCode() != 0)
        qWarning().noquote() << "zip failed:" << QString::fromUtf8(process.readAll());
    return process.exitCode() == 0 && QFileInfo(zipPath).isFile();
}

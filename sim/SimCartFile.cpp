// Cart description files.

#include "sim/TabletSim.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// 12884901888, "12G", "1.5G", "512M", "900K".
bool ReadSize(const QJsonValue &value, qint64 *out) {
    if (value.isDouble()) {
        *out = qint64(value.toDouble());
        return true;
    }
    QString text = value.toString().trimmed().toUpper();
    if (text.endsWith(u'B'))
        text.chop(1);
    double factor = 1;
    if (text.endsWith(u'K') || text.endsWith(u'M') || text.endsWith(u'G') || text.endsWith(u'T')) {
        factor = text.endsWith(u'K')   ? 1024.0
                 : text.endsWith(u'M') ? 1024.0 * 1024
                 : text.endsWith(u'G') ? 1024.0 * 1024 * 1024
                                       : 1024.0 * 1024 * 1024 * 1024;
        text.chop(1);
    }
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (ok)
        *out = qint64(number * factor);
    return ok;
}

} // namespace

bool ReadTiming(const QString &name, TSimTiming *timing) {
    if (name == QLatin1String("instant"))
        *timing = TSimTiming::Instant;
    else if (name == QLatin1String("real"))
        *timing = TSimTiming::Real;
    else
        return false;
    return true;
}

bool LoadSimCartFile(const QString &path, std::vector<TSimTabletProfile> *profiles, QString *error,
                     const TSimTabletProfile &defaults) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (doc.isNull()) {
        *error = QStringLiteral("%1: %2").arg(path, parseError.errorString());
        return false;
    }
    const QJsonArray entries =
        doc.isArray() ? doc.array() : doc.object().value("tablets").toArray();
    for (const QJsonValue &entry : entries) {
        const QJsonObject o = entry.toObject();
        TSimTabletProfile s = defaults;
        const auto text = [&](const char *key, QString *field) {
            if (o.contains(QLatin1String(key)))
                *field = o.value(QLatin1String(key)).toVariant().toString();
        };
        text("model", &s.Model);
        text("manufacturer", &s.Manufacturer);
        text("product", &s.Product);
        text("device", &s.Device);
        text("release", &s.Release);
        text("sdk", &s.Sdk);
        text("usbVendor", &s.UsbVendor);
        text("usbProduct", &s.UsbProduct);
        s.Battery = o.value("battery").toInt(s.Battery);
        s.ScreenWidth = o.value("screenWidth").toInt(s.ScreenWidth);
        s.ScreenHeight = o.value("screenHeight").toInt(s.ScreenHeight);
        s.Landscape = o.value("landscape").toBool(s.Landscape);
        s.Port = o.value("port").toInt(s.Port);
        if ((o.contains("storageTotal") && !ReadSize(o.value("storageTotal"), &s.StorageTotal)) ||
            (o.contains("storageUsed") && !ReadSize(o.value("storageUsed"), &s.StorageUsed))) {
            *error = QStringLiteral("%1: bad storage figure").arg(path);
            return false;
        }
        if (o.contains("profile") && !ReadTiming(o.value("profile").toString(), &s.Timing)) {
            *error = QStringLiteral("%1: profile is instant or real").arg(path);
            return false;
        }
        const QString df = o.value("df").toString();
        if (df == QLatin1String("toybox"))
            s.Df = TSimDfStyle::Toybox;
        else if (df == QLatin1String("toolbox"))
            s.Df = TSimDfStyle::Toolbox;
        const QString lineEnd = o.value("lineEnd").toString().toLower();
        if (lineEnd == QLatin1String("crlf"))
            s.LineEnd = TSimLineEnd::CrLf;
        else if (lineEnd == QLatin1String("crcrlf"))
            s.LineEnd = TSimLineEnd::CrCrLf;
        else if (lineEnd == QLatin1String("lf"))
            s.LineEnd = TSimLineEnd::Lf;
        const QString state = o.value("state").toString();
        if (state == QLatin1String("offline"))
            s.State = TSimAuthState::Offline;
        else if (state == QLatin1String("unauthorized"))
            s.State = TSimAuthState::Unauthorized;
        else if (state == QLatin1String("device"))
            s.State = TSimAuthState::Device;
        text("locale", &s.Locale);
        s.Density = o.value("density").toInt(s.Density);
        if (o.contains("abis")) {
            s.Abis.clear();
            for (const QJsonValue &abi : o.value("abis").toArray())
                s.Abis.append(abi.toString());
        }
        if (o.contains("packages")) {
            s.Packages.clear();
            for (const QJsonValue &p : o.value("packages").toArray())
                s.Packages.append(p.toString());
        }
        const QJsonObject codes = o.value("versionCodes").toObject();
        for (auto code = codes.begin(); code != codes.end(); ++code)
            s.VersionCodes.insert(code.key(), qint64(code.value().toDouble(1)));
        const int count = std::max(1, o.value("count").toInt(1));
        for (int i = 0; i < count; ++i)
            profiles->push_back(s);
    }
    return true;
}

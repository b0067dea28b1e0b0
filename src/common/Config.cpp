#include "common/Config.h"

#include "common/Ini.h"
#include "common/Log.h"

#include <algorithm>

TConfig::TConfig(const QString &programDir) : fileName(programDir + QStringLiteral("Config.ini")) {}

TConfig TConfig::OfFile(const QString &fileName) {
    TConfig config{QString()};
    config.fileName = fileName;
    return config;
}

QString TConfig::ReadString(const QString &section, const QString &key,
                            const QString &defaultValue) const {
    return IniReadString(fileName, section, key, defaultValue);
}

QList<QPair<QString, QString>> TConfig::ReadSection(const QString &section) const {
    return IniReadSection(fileName, section);
}

void TConfig::WriteString(const QString &section, const QString &key, const QString &value) {
    IniWriteString(fileName, section, key, value);
}

QString TConfig::ReadLanguage() const {
    return ReadString(QStringLiteral("SYSTEM"), QStringLiteral("LANGUAGE"), QStringLiteral("CN"));
}

void TConfig::WriteLanguage(const QString &code) {
    WriteString(QStringLiteral("SYSTEM"), QStringLiteral("LANGUAGE"), code);
}

int TConfig::ReadTileSize(int minimum, int maximum) const {
    bool ok = false;
    const int size = ReadString(QStringLiteral("SYSTEM"), QStringLiteral("TILE_SIZE"), QString())
                         .trimmed()
                         .toInt(&ok);
    return ok ? std::clamp(size, minimum, maximum) : maximum;
}

void TConfig::WriteTileSize(int size) {
    WriteString(QStringLiteral("SYSTEM"), QStringLiteral("TILE_SIZE"), QString::number(size));
}

bool TConfig::ReadTickWhenAllowed() const {
    return ReadString(QStringLiteral("SYSTEM"), QStringLiteral("TICK_WHEN_ALLOWED"), QString())
               .trimmed() == QLatin1String("1");
}

void TConfig::WriteTickWhenAllowed(bool tick) {
    WriteString(QStringLiteral("SYSTEM"), QStringLiteral("TICK_WHEN_ALLOWED"),
                tick ? QStringLiteral("1") : QStringLiteral("0"));
}

TConfig::TWindowPlace TConfig::ReadWindowPlace() const {
    TWindowPlace place;
    int values[4] = {};
    const char *const keys[] = {"LEFT", "TOP", "WIDTH", "HEIGHT"};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = ReadString(QStringLiteral("WINDOW"), QString::fromLatin1(keys[i]), QString())
                        .trimmed()
                        .toInt(&ok);
        if (!ok)
            return place;
    }
    if (values[2] <= 0 || values[3] <= 0)
        return place;
    place.Geometry = QRect(values[0], values[1], values[2], values[3]);
    place.Maximized =
        ReadString(QStringLiteral("WINDOW"), QStringLiteral("MAXIMIZED"), QString()).trimmed() ==
        QLatin1String("1");
    place.Known = true;
    return place;
}

void TConfig::WriteWindowPlace(const QRect &geometry, bool maximized) {
    const QString section = QStringLiteral("WINDOW");
    WriteString(section, QStringLiteral("LEFT"), QString::number(geometry.x()));
    WriteString(section, QStringLiteral("TOP"), QString::number(geometry.y()));
    WriteString(section, QStringLiteral("WIDTH"), QString::number(geometry.width()));
    WriteString(section, QStringLiteral("HEIGHT"), QString::number(geometry.height()));
    WriteString(section, QStringLiteral("MAXIMIZED"),
                maximized ? QStringLiteral("1") : QStringLiteral("0"));
}

QString TConfig::ReadPathName() const {
    const QString name =
        ReadString(QStringLiteral("SYSTEM"), QStringLiteral("PATH_NAME"), QString()).trimmed();
    if (name.isEmpty())
        return QStringLiteral("syncfile");
    if (!IsSyncFolderName(name)) {
        LogWarning(lcCommon(), QStringLiteral("%1: PATH_NAME \"%2\" is not one folder name "
                                              "of letters, digits, _, - and .; the sync "
                                              "folder stays \"syncfile\".")
                                   .arg(fileName, name));
        return QStringLiteral("syncfile");
    }
    return name;
}

bool TConfig::IsSyncFolderName(const QString &name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (!c.isLetterOrNumber() && c != u'_' && c != u'-' && c != u'.')
            return false;
    return true;
}

QStringList TConfig::ReadUsbPorts() const {
    return ReadUsbPorts(QStringLiteral("USB"));
}

QStringList TConfig::ReadUsbPorts(const QString &section, QStringList *keys) const {
    QStringList ports;
    if (keys)
        keys->clear();
    for (int i = 1; i <= 5; ++i) {
        const QString key = QStringLiteral("usb%1").arg(i);
        const QString value = ReadString(section, key, QString()).trimmed();
        if (value.isEmpty())
            continue;
        ports.append(value);
        if (keys)
            keys->append(key);
    }
    return ports;
}

int TConfig::RankOf(const QStringList &ports, int number) {
    const QString text = QString::number(number);
    for (qsizetype i = 0; i < ports.size(); ++i) {
        if (ports.at(i).compare(text, Qt::CaseInsensitive) == 0)
            return int(i + 1);
    }
    return 0;
}

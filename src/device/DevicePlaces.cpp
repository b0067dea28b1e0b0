#include "device/DevicePlaces.h"

#include "common/Config.h"
#include "device/DeviceParse.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>

#include <algorithm>

namespace {

// Decimal text of a number from 1, without sign, blanks or leading zeros: the kernel's names
// and today's [USB] values ("03" matches no port).
std::optional<int> NumberOf(QStringView text) {
    if (text.isEmpty() || text.front() == u'0')
        return std::nullopt;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const int number = text.toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

// A [USB] value: "P" (Bus 0) or "B-P".
struct TRootValue {
    int Bus = 0;
    int Port = 0;
};

std::optional<TRootValue> RootValueOf(const QString &value) {
    const qsizetype dash = value.indexOf(u'-');
    if (dash < 0) {
        const std::optional<int> port = NumberOf(value);
        return port ? std::optional<TRootValue>(TRootValue{0, *port}) : std::nullopt;
    }
    const std::optional<int> bus = NumberOf(QStringView(value).left(dash));
    const std::optional<int> port = NumberOf(QStringView(value).mid(dash + 1));
    if (!bus || !port)
        return std::nullopt;
    return TRootValue{*bus, *port};
}

QString RootPortKey(int bus, int port) {
    return QStringLiteral("%1-%2").arg(bus).arg(port);
}

// "a", "a and b", "a, b and c" (or "a, b or c").
QString Enumeration(const QStringList &items, const QString &conjunction = QStringLiteral("and")) {
    if (items.size() <= 1)
        return items.value(0);
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + u' ' + conjunction + u' ' +
           items.last();
}

// A place of the two-level 4-port layout: root port, hub port 1..4, port 1..4.
bool IsLayoutPlace(const TUsbPath &path) {
    return path.Ports.size() == 3 && path.Ports.at(1) <= 4 && path.Ports.at(2) <= 4;
}

QString Attribute(const QString &folder, const char *name) {
    QFile file(folder + u'/' + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(4096)).trimmed();
}

} // namespace

// ---- TUsbPath --------------------------------------------------------------------------------

QString TUsbPath::Text() const {
    if (Bus <= 0 || Ports.isEmpty())
        return QString();
    QString text = QString::number(Bus) + u'-';
    for (qsizetype i = 0; i < Ports.size(); ++i) {
        if (i > 0)
            text += u'.';
        text += QString::number(Ports.at(i));
    }
    return text;
}

QString TUsbPath::RootPortKey() const {
    if (Bus <= 0 || Ports.isEmpty())
        return QString();
    return ::RootPortKey(Bus, Ports.front());
}

std::optional<TUsbPath> ParseUsbPath(const QString &text) {
    const qsizetype dash = text.indexOf(u'-');
    if (dash < 0)
        return std::nullopt;
    const std::optional<int> bus = NumberOf(QStringView(text).left(dash));
    if (!bus)
        return std::nullopt;
    TUsbPath path;
    path.Bus = *bus;
    for (const QStringView piece : QStringView(text).mid(dash + 1).split(u'.')) {
        const std::optional<int> port = NumberOf(piece);
        if (!port)
            return std::nullopt;
        path.Ports.append(*port);
    }
    return path;
}

// ---- TCartLayout -----------------------------------------------------------------------------

TCartLayout TCartLayout::Read(const QString &configPath, const QString &usbSection,
                              const QString &placesSection) {
    const TConfig config = TConfig::OfFile(configPath);
    TCartLayout layout;
    layout.RootPorts = config.ReadUsbPorts(usbSection, &layout.RootPortKeys);
    layout.PlacesSection = placesSection;
    QStringList seen;
    for (const auto &[key, value] : config.ReadSection(placesSection)) {
        const std::optional<TUsbPath> path = ParseUsbPath(key);
        const std::optional<int> position = NumberOf(value);
        if (!path || !position || *position > MaxPlacePosition) {
            layout.Ignored.append(key + u'=' + value);
            continue;
        }
        // The first entry of a key is the one an INI read gives; later ones are dead.
        if (seen.contains(path->Text())) {
            layout.Ignored.append(key + u'=' + value);
            continue;
        }
        seen.append(path->Text());
        layout.Places.append({path->Text(), *position});
    }
    return layout;
}

int TCartLayout::PlaceCount() const {
    int count = int(RootPorts.size()) * 16;
    for (const auto &entry : Places)
        count = std::max(count, entry.second);
    return count;
}

// ---- Placing ---------------------------------------------------------------------------------

QString PlaceReason(const TUsbPlace &place) {
    switch (place.Problem) {
    case TPlaceProblem::None:
        return QString();
    case TPlaceProblem::NotFound:
        return QStringLiteral("no USB port found for it");
    case TPlaceProblem::SharedSerial:
        return QStringLiteral("its serial is shared with another USB device");
    case TPlaceProblem::RootPortNotListed:
        return QStringLiteral("root port %1 is not listed in Config.ini").arg(place.RootPort);
    case TPlaceProblem::AmbiguousRootPort:
        return QStringLiteral("root port %1 is listed without its bus, and more than one bus "
                              "has tablets on that port")
            .arg(place.RootPort);
    case TPlaceProblem::OutsideLayout:
        return QStringLiteral("not a place of the cart's hub layout");
    case TPlaceProblem::PositionTwice:
        return QStringLiteral("its position in Config.ini is given to another path too");
    case TPlaceProblem::PositionTaken:
        return QStringLiteral("its position is given to another path in Config.ini");
    }
    return QString();
}

TPlacement PlaceTablets(const QStringList &paths, const TCartLayout &layout,
                        const QList<TPlaceProblem> &unknownProblems) {
    TPlacement result;

    // [PLACES]: the first entry of each path; the paths each position is given to.
    QHash<QString, int> placeOfPath;
    QList<int> positionOrder; // in order of first mention
    QHash<int, QStringList> pathsOfPosition;
    for (const auto &[text, position] : layout.Places) {
        const std::optional<TUsbPath> path = ParseUsbPath(text);
        if (!path || position <= 0 || placeOfPath.contains(path->Text()))
            continue;
        placeOfPath.insert(path->Text(), position);
        if (!pathsOfPosition.contains(position))
            positionOrder.append(position);
        pathsOfPosition[position].append(path->Text());
    }

    // [USB]: the first value of each bus-qualified root port and of each bare port.
    QHash<QString, int> rankOfQualified;
    QMap<int, int> bareIndexOfPort; // port -> index in RootPorts
    for (qsizetype i = 0; i < layout.RootPorts.size(); ++i) {
        const std::optional<TRootValue> value = RootValueOf(layout.RootPorts.at(i));
        if (!value)
            continue;
        if (value->Bus > 0) {
            const QString key = RootPortKey(value->Bus, value->Port);
            if (!rankOfQualified.contains(key))
                rankOfQualified.insert(key, int(i + 1));
        } else if (!bareIndexOfPort.contains(value->Port)) {
            bareIndexOfPort.insert(value->Port, int(i));
        }
    }

    const qsizetype count = paths.size();
    QList<std::optional<TUsbPath>> parsed;
    parsed.reserve(count);
    for (const QString &text : paths)
        parsed.append(ParseUsbPath(text));

    // The buses of the tablets each bare value would have to number.
    QMap<int, QList<int>> busesOfBarePort;
    for (const std::optional<TUsbPath> &path : std::as_const(parsed)) {
        if (!path || placeOfPath.contains(path->Text()) || !IsLayoutPlace(*path) ||
            rankOfQualified.contains(path->RootPortKey()) ||
            !bareIndexOfPort.contains(path->Ports.front()))
            continue;
        QList<int> &buses = busesOfBarePort[path->Ports.front()];
        if (!buses.contains(path->Bus))
            buses.append(path->Bus);
    }
    for (auto it = busesOfBarePort.begin(); it != busesOfBarePort.end(); ++it)
        std::sort(it->begin(), it->end());
    // Problems in the order of [USB].
    QList<std::pair<int, int>> ambiguous; // index in RootPorts, port
    for (auto it = bareIndexOfPort.cbegin(); it != bareIndexOfPort.cend(); ++it)
        if (busesOfBarePort.value(it.key()).size() >= 2)
            ambiguous.append({it.value(), it.key()});
    std::sort(ambiguous.begin(), ambiguous.end());
    for (const auto &[index, port] : ambiguous) {
        const QList<int> buses = busesOfBarePort.value(port);
        QStringList busTexts, keys;
        for (const int bus : buses) {
            busTexts.append(QString::number(bus));
            keys.append(RootPortKey(bus, port));
        }
        const QString key =
            layout.RootPortKeys.value(index, QStringLiteral("usb%1").arg(index + 1));
        result.Problems.append(
            QStringLiteral("%1=%2 is ambiguous: buses %3 %4 have tablets on root port %5; write %6")
                .arg(key, layout.RootPorts.at(index), Enumeration(busTexts),
                     buses.size() == 2 ? QStringLiteral("both") : QStringLiteral("all"))
                .arg(port)
                .arg(Enumeration(keys, QStringLiteral("or"))));
    }
    for (const int position : std::as_const(positionOrder)) {
        const QStringList named = pathsOfPosition.value(position);
        if (named.size() < 2)
            continue;
        result.Problems.append(
            QStringLiteral("position %1 is given to %2%3 in [%4]; %5 gets it")
                .arg(position)
                .arg(named.size() == 2 ? QStringLiteral("both ") : QString(), Enumeration(named),
                     layout.PlacesSection,
                     named.size() == 2 ? QStringLiteral("neither") : QStringLiteral("none")));
    }

    QList<std::pair<int, int>> unlisted; // bus, port
    for (qsizetype i = 0; i < count; ++i) {
        TUsbPlace place;
        const std::optional<TUsbPath> &path = parsed.at(i);
        if (!path) {
            place.Problem = unknownProblems.value(i) == TPlaceProblem::SharedSerial
                                ? TPlaceProblem::SharedSerial
                                : TPlaceProblem::NotFound;
            result.Places.append(place);
            continue;
        }
        place.Path = path->Text();
        place.RootPort = path->RootPortKey();
        const int rootPort = path->Ports.front();
        if (placeOfPath.contains(place.Path)) {
            const int position = placeOfPath.value(place.Path);
            if (pathsOfPosition.value(position).size() > 1) {
                place.Problem = TPlaceProblem::PositionTwice;
            } else {
                place.Position = position;
                place.Problem = TPlaceProblem::None;
            }
        } else if (!IsLayoutPlace(*path)) {
            place.Problem = TPlaceProblem::OutsideLayout;
        } else {
            int rank = rankOfQualified.value(place.RootPort);
            if (rank == 0 && bareIndexOfPort.contains(rootPort)) {
                if (busesOfBarePort.value(rootPort).size() >= 2)
                    place.Problem = TPlaceProblem::AmbiguousRootPort;
                else
                    rank = bareIndexOfPort.value(rootPort) + 1;
            } else if (rank == 0) {
                place.Problem = TPlaceProblem::RootPortNotListed;
                if (!unlisted.contains(std::pair(path->Bus, rootPort)))
                    unlisted.append({path->Bus, rootPort});
            }
            if (rank > 0) {
                const int position =
                    (rank - 1) * 16 + (path->Ports.at(1) - 1) * 4 + path->Ports.at(2);
                if (pathsOfPosition.contains(position)) {
                    place.Problem = TPlaceProblem::PositionTaken;
                    const QString problem =
                        QStringLiteral(
                            "position %1 of %2 is given to %3 in [%4]; %2 gets no number")
                            .arg(position)
                            .arg(place.Path, Enumeration(pathsOfPosition.value(position)),
                                 layout.PlacesSection);
                    if (!result.Problems.contains(problem))
                        result.Problems.append(problem);
                } else {
                    place.Position = position;
                    place.Problem = TPlaceProblem::None;
                }
            }
        }
        result.Places.append(place);
    }
    std::sort(unlisted.begin(), unlisted.end());
    for (const auto &[bus, port] : std::as_const(unlisted))
        result.UnlistedRootPorts.append(RootPortKey(bus, port));
    return result;
}

// ---- Sysfs -----------------------------------------------------------------------------------

QString UsbSysfsRoot() {
    QString root = qEnvironmentVariable("SLATEHUB_SYSFS_USB");
    if (root.isEmpty())
        root = QStringLiteral("/sys/bus/usb/devices");
    if (!root.endsWith(u'/'))
        root += u'/';
    return root;
}

namespace {

// The serial of every USB device below root (folders named as ParseUsbPath takes them, so no
// root hub and no interface), by its path.
QList<QPair<QString, QString>> UsbSerials(const QString &sysfsRoot) {
    QString root = sysfsRoot;
    if (!root.endsWith(u'/'))
        root += u'/';
    QList<QPair<QString, QString>> serials;
    for (const QString &name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (ParseUsbPath(name))
            serials.append({name, Attribute(root + name, "serial")});
    return serials;
}

QString PathOfSerial(const QList<QPair<QString, QString>> &serials, const QString &serial,
                     bool *shared) {
    if (shared)
        *shared = false;
    if (serial.isEmpty())
        return QString();
    QString found;
    int matches = 0;
    for (const auto &[name, own] : serials) {
        if (own.compare(serial, Qt::CaseInsensitive) != 0)
            continue;
        found = name;
        ++matches;
    }
    if (matches >= 2 && shared)
        *shared = true;
    return matches == 1 ? found : QString();
}

} // namespace

QString UsbPathOfSerial(const QString &serial, const QString &sysfsRoot, bool *shared) {
    return PathOfSerial(serial.isEmpty() ? QList<QPair<QString, QString>>() : UsbSerials(sysfsRoot),
                        serial, shared);
}

TPlacement PlaceListed(const QList<TListedDevice> &listed, const TCartLayout &layout,
                       const QString &sysfsRoot) {
    QStringList paths;
    QList<TPlaceProblem> unknown;
    // Read once for the whole listing, and only when a tablet needs it.
    std::optional<QList<QPair<QString, QString>>> serials;
    for (const TListedDevice &entry : listed) {
        QString path = entry.UsbPath;
        bool shared = false;
        // Emulator and network transports have no usb: token; a USB tablet on an older adb
        // may lack it too.
        if (path.isEmpty() && !sysfsRoot.isEmpty() && !entry.Serial.isEmpty()) {
            if (!serials)
                serials = UsbSerials(sysfsRoot);
            path = PathOfSerial(*serials, entry.Serial, &shared);
        }
        paths.append(path);
        unknown.append(shared ? TPlaceProblem::SharedSerial : TPlaceProblem::NotFound);
    }
    return PlaceTablets(paths, layout, unknown);
}

#include "device/CartConfig.h"

#include "common/Config.h"

namespace {

constexpr int MaxCartNameLength = 32;
constexpr int MaxUserLength = 64;
constexpr int MaxHostLength = 253;

bool IsAsciiLetterOrDigit(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool AllOf(QStringView text, bool (*allowed)(QChar)) {
    for (const QChar c : text)
        if (!allowed(c))
            return false;
    return true;
}

bool NameChar(QChar c) {
    return IsAsciiLetterOrDigit(c) || c == u'_' || c == u'-' || c == u'.';
}

bool Ipv6Char(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') ||
           c == u':' || c == u'.';
}

// Decimal 1..65535 without sign, blanks or leading zeros.
std::optional<int> PortOf(QStringView text) {
    if (text.isEmpty() || text.size() > 5 || text.front() == u'0')
        return std::nullopt;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const int port = text.toInt();
    return port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

std::optional<TCartAddress> Refuse(QString *why, const QString &text) {
    if (why)
        *why = text;
    return std::nullopt;
}

QString Quoted(QStringView text) {
    return u'"' + text.toString() + u'"';
}

// A user or host name that ssh takes as it is: a leading "-" would make it an option, and
// "@", ":", "%" or blanks would change what ssh or its configuration reads from it.
QString NameProblem(const QString &what, QStringView name, int maxLength) {
    if (name.isEmpty())
        return QStringLiteral("the %1 is empty").arg(what);
    if (name.front() == u'-')
        return QStringLiteral("the %1 %2 starts with \"-\"").arg(what, Quoted(name));
    if (name.size() > maxLength || !AllOf(name, NameChar) || name.front() == u'.')
        return QStringLiteral("the %1 %2 holds characters a %1 name cannot hold")
            .arg(what, Quoted(name));
    return QString();
}

} // namespace

QString TCartAddress::Text() const {
    if (Local)
        return LocalCartName;
    QString text = QStringLiteral("ssh://");
    if (!User.isEmpty())
        text += User + u'@';
    text += Host.contains(u':') ? u'[' + Host + u']' : Host;
    if (SshPort != 0)
        text += u':' + QString::number(SshPort);
    if (AdbPort != DefaultAdbServerPort)
        text += u'/' + QString::number(AdbPort);
    return text;
}

std::optional<TCartAddress> ParseCartAddress(const QString &text, QString *why) {
    if (text.compare(QStringLiteral("local"), Qt::CaseInsensitive) == 0)
        return TCartAddress{};
    static const QString scheme = QStringLiteral("ssh://");
    if (!text.startsWith(scheme, Qt::CaseInsensitive))
        return Refuse(why, QStringLiteral("the address is neither \"local\" nor "
                                          "ssh://[USER@]HOST[:SSHPORT][/ADBPORT]"));
    TCartAddress address;
    address.Local = false;
    QStringView rest = QStringView(text).mid(scheme.size());

    const qsizetype slash = rest.indexOf(u'/');
    if (slash >= 0) {
        const QStringView adbPort = rest.mid(slash + 1);
        const std::optional<int> port = PortOf(adbPort);
        if (!port)
            return Refuse(why, QStringLiteral("the adb port %1 after \"/\" is not a number from 1 "
                                              "to 65535")
                                   .arg(Quoted(adbPort)));
        address.AdbPort = *port;
        rest = rest.left(slash);
    }

    const qsizetype at = rest.indexOf(u'@');
    if (at >= 0) {
        const QStringView user = rest.left(at);
        const QString problem = NameProblem(QStringLiteral("user"), user, MaxUserLength);
        if (!problem.isEmpty())
            return Refuse(why, problem);
        address.User = user.toString();
        rest = rest.mid(at + 1);
    }

    QStringView host = rest;
    QStringView sshPort;
    bool portGiven = false;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return Refuse(why,
                          QStringLiteral("the host %1 lacks its closing \"]\"").arg(Quoted(rest)));
        host = rest.mid(1, close - 1);
        const QStringView after = rest.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':'))
            return Refuse(why, QStringLiteral("%1 follows the host").arg(Quoted(after)));
        if (host.isEmpty() || !host.contains(u':') || !AllOf(host, Ipv6Char))
            return Refuse(
                why,
                QStringLiteral("the host %1 in brackets is no IPv6 address").arg(Quoted(host)));
        portGiven = !after.isEmpty();
        sshPort = after.mid(1);
    } else {
        const qsizetype colon = rest.indexOf(u':');
        if (colon >= 0) {
            if (rest.indexOf(u':', colon + 1) >= 0)
                return Refuse(why, QStringLiteral("the host %1 has more than one \":\"; an IPv6 "
                                                  "address goes in brackets")
                                       .arg(Quoted(rest)));
            host = rest.left(colon);
            sshPort = rest.mid(colon + 1);
            portGiven = true;
        }
        const QString problem = NameProblem(QStringLiteral("host"), host, MaxHostLength);
        if (!problem.isEmpty())
            return Refuse(why, problem);
    }
    if (portGiven) {
        const std::optional<int> port = PortOf(sshPort);
        if (!port)
            return Refuse(why, QStringLiteral("the SSH port %1 is not a number from 1 to 65535")
                                   .arg(Quoted(sshPort)));
        address.SshPort = *port;
    }
    address.Host = host.toString();
    return address;
}

bool IsCartName(const QString &name) {
    return !name.isEmpty() && name.size() <= MaxCartNameLength &&
           IsAsciiLetterOrDigit(name.front()) && AllOf(name, NameChar);
}

TCartList ParseCartLines(const QList<QPair<QString, QString>> &lines) {
    TCartList list;
    bool localSeen = false;
    for (const auto &line : lines) {
        // Named, not bound: lambdas may not capture structured bindings in every compiler.
        const QString &name = line.first;
        const QString &value = line.second;
        const auto refuse = [&](const QString &why) {
            list.Problems.append(QStringLiteral("[CARTS] %1=%2: %3").arg(name, value, why));
        };
        if (!IsCartName(name)) {
            refuse(QStringLiteral("a cart name is 1 to 32 letters, digits, \"_\", \"-\" and "
                                  "\".\", starting with a letter or digit"));
            continue;
        }
        const bool twice = std::any_of(list.Carts.cbegin(), list.Carts.cend(), [&](const auto &c) {
            return c.Name.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (twice) {
            refuse(QStringLiteral("the name %1 is given before").arg(name));
            continue;
        }
        QString why;
        const std::optional<TCartAddress> address = ParseCartAddress(value, &why);
        if (!address) {
            refuse(why);
            continue;
        }
        if (address->Local && localSeen) {
            refuse(QStringLiteral("only one cart is this PC's"));
            continue;
        }
        localSeen = localSeen || address->Local;
        TCartEntry entry{name, *address, QStringLiteral("USB"), QStringLiteral("PLACES")};
        if (!address->Local) {
            entry.UsbSection += u' ' + name;
            entry.PlacesSection += u' ' + name;
        }
        list.Carts.append(entry);
    }
    if (list.Carts.isEmpty())
        list.Carts.append(
            {LocalCartName, TCartAddress{}, QStringLiteral("USB"), QStringLiteral("PLACES")});
    return list;
}

TCartList ReadCarts(const QString &configPath) {
    return ParseCartLines(TConfig::OfFile(configPath).ReadSection(QStringLiteral("CARTS")));
}

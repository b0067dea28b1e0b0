#pragma once

// The carts of Config.ini. Section [CARTS] has one line per cart, NAME=ADDRESS:
//
//   [CARTS]
//   office=local
//   room12=ssh://slate@cart12.school.lan
//   room13=ssh://cart13:2222/5038
//
// "local" is this PC's adb server, as without the section. "ssh://[USER@]HOST[:SSHPORT]
// [/ADBPORT]" is the adb server on the loopback of HOST, reached through an SSH tunnel (adb
// port 5037 unless given). The local cart's hubs are in [USB] and [PLACES] as before; a named
// remote cart's in [USB NAME] and [PLACES NAME], with the same value forms. An older program
// ignores [CARTS] and the named sections and keeps working on the local cart.
//
// Pure functions but for ReadCarts, which takes its file as an argument.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

inline constexpr int DefaultAdbServerPort = 5037;
// The cart a Config.ini without [CARTS] has.
inline const QString LocalCartName = QStringLiteral("local");

struct TCartAddress {
    bool Local = true;
    // Remote carts only. Host is without brackets ("::1" for "[::1]"); User and SshPort may be
    // empty and 0, and ssh's own configuration then decides (the account's name, port 22).
    QString User;
    QString Host;
    int SshPort = 0;
    int AdbPort = DefaultAdbServerPort;

    // "local" or the ssh:// form, with the adb port only when it is not 5037.
    QString Text() const;
    bool operator==(const TCartAddress &) const = default;
};

// The address of a [CARTS] value, or nullopt with why (an English sentence naming the part
// that is wrong). Refused: anything but "local" or ssh://, a user or host that is empty,
// starts with "-" (ssh would read it as an option) or holds other characters than a host
// name, an IPv4 address or a bracketed IPv6 address may; ports outside 1..65535; a path
// other than the adb port; blanks anywhere.
std::optional<TCartAddress> ParseCartAddress(const QString &text, QString *why = nullptr);

// A cart name: 1..32 letters, digits, "_", "-" and ".", starting with a letter or digit. It
// names the cart's sections ("[USB room12]") and its places on the command line
// ("room12:17"), so nothing else may go into it.
bool IsCartName(const QString &name);

struct TCartEntry {
    QString Name;
    TCartAddress Address;
    // The sections of the cart's hub layout (TCartLayout::Read): "USB" and "PLACES" for the
    // local cart, "USB NAME" and "PLACES NAME" for a remote one.
    QString UsbSection;
    QString PlacesSection;
    bool operator==(const TCartEntry &) const = default;
};

struct TCartList {
    QList<TCartEntry> Carts; // in file order; never empty
    // Each refused line, "[CARTS] NAME=VALUE: why", for the status line and `devices`.
    QStringList Problems;
};

// The carts of the lines of [CARTS] (key, value, in file order). A line with a bad name or
// address, a name given before (names match without regard to case, as INI keys do), or a
// second "local" is refused with its reason and the others go on. With no usable line (no
// section, an empty one, every line refused) there is the one local cart named "local", as
// before.
TCartList ParseCartLines(const QList<QPair<QString, QString>> &lines);

// ParseCartLines over the [CARTS] section of the file.
TCartList ReadCarts(const QString &configPath);

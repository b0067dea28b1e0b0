#pragma once

// Where each tablet of a cart sits, from its full USB port path (bus included) and the cart's
// sections of Config.ini. Pure functions but for the two readers (TCartLayout::Read,
// UsbPathOfSerial), which take their file and folder as arguments.

#include "device/DeviceParse.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// A USB port path as the Linux kernel names a device: "3-1.2.4" is bus 3, root-hub port 1,
// then hub ports 2 and 4. adb's "usb:" token of `adb devices -l` has this form on Linux.
struct TUsbPath {
    int Bus = 0;
    QList<int> Ports; // from the root-hub port down

    QString Text() const;        // "3-1.2.4"; "" without a bus or a port
    QString RootPortKey() const; // "3-1": the bus-qualified root port; "" without one
    bool operator==(const TUsbPath &) const = default;
};

// The kernel's form only: numbers from 1 in decimal without leading zeros, no blanks. Gives
// nullopt for anything else ("", "usb1", "1-", "1-2.x", "1-0", "01-2", interface names such
// as "1-2:1.0").
std::optional<TUsbPath> ParseUsbPath(const QString &text);

// Positions a [PLACES] entry may give; entries outside are ignored.
inline constexpr int MaxPlacePosition = 999;

// Config.ini's sections of one cart.
// [USB]: keys usb1..usb5 (as TConfig::ReadUsbPorts: trimmed, empty ones skipped, key order),
// values either "P" (a bare root-hub port, today's form) or "B-P" (root port P of bus B). Any
// other value keeps its rank but matches no root port, as today.
// [PLACES]: entries "1-2.3.4=17": this path has position 17 whatever the layout.
struct TCartLayout {
    QStringList RootPorts;             // as written
    QStringList RootPortKeys;          // the key of each ("usb2"); may be empty when built by hand
    QList<QPair<QString, int>> Places; // path text -> position, in file order
    // The name of the [PLACES] section, for the problem texts.
    QString PlacesSection = QStringLiteral("PLACES");
    // The [PLACES] lines Read ignored, as "key=value".
    QStringList Ignored;

    // Read reads the first entry of a path and ignores later ones (as an INI key read), and
    // ignores entries whose key is no USB path or whose value is no position 1..999.
    static TCartLayout Read(const QString &configPath,
                            const QString &usbSection = QStringLiteral("USB"),
                            const QString &placesSection = QStringLiteral("PLACES"));

    // The places of the cart's grid: 16 per [USB] value (as today), or the highest [PLACES]
    // position when that is more.
    int PlaceCount() const;
};

enum class TPlaceProblem {
    // Numbered.
    None,
    // No USB path known for the tablet (no usb: token, no sysfs device with its serial).
    NotFound,
    // No usb: token, and two or more sysfs devices carry its serial.
    SharedSerial,
    // Its root port is in no [USB] value.
    RootPortNotListed,
    // Its root port is listed only bare ("1"), and two buses have tablets on a port 1.
    AmbiguousRootPort,
    // Not a place of the two-level 4-port layout, and no [PLACES] entry.
    OutsideLayout,
    // A [PLACES] position given to two paths: neither path gets it.
    PositionTwice,
    // Its computed position is given to another path by [PLACES].
    PositionTaken,
};

struct TUsbPlace {
    int Position = 0; // 0: no number
    QString Path;     // "3-1.2.4", "" when not known
    QString RootPort; // bus-qualified "3-1", "" when not known (the key work is shared out by)
    TPlaceProblem Problem = TPlaceProblem::NotFound;
};

// English reason for a place without a number, "" for a numbered one. OutsideLayout is exactly
// "not a place of the cart's hub layout".
QString PlaceReason(const TUsbPlace &place);

struct TPlacement {
    QList<TUsbPlace> Places; // one per path given, same order
    // Layout problems for the status line and `devices`, in this order: each bare [USB] value
    // that is ambiguous ("usb1=1 is ambiguous: buses 1 and 3 both have tablets on root port 1;
    // write 1-1 or 3-1"), each [PLACES] position given to two or more paths (naming them all,
    // whether their tablets are attached or not), each tablet whose computed position a
    // [PLACES] entry gives to another path.
    QStringList Problems;
    // Bus-qualified root ports of the RootPortNotListed tablets, by bus, then port.
    QStringList UnlistedRootPorts;
};

// Places every tablet of one cart at once (ambiguity depends on all of them). paths[i] is the
// tablet's USB path text ("" when not known; a text ParseUsbPath refuses counts as not known).
// unknownProblems[i], when given, is the problem of tablet i when its path is not known:
// SharedSerial, or NotFound (the default, also for any other value).
//
// The rules, for one tablet with a known path:
// 1. A [PLACES] entry naming its path exactly gives its position, whatever the layout and the
//    root port; a position named by two or more entries goes to none of them (PositionTwice).
// 2. Otherwise it must be a place of the layout: exactly three port numbers (root port, hub
//    port, port), the last two each 1..4 (OutsideLayout).
// 3. Its root port B-P takes the rank (1-based index in RootPorts) of the first value "B-P";
//    without one, of the first bare value "P". A bare value is refused (AmbiguousRootPort)
//    when the tablets it would number (no [PLACES] entry, a place of the layout, on a root port
//    P of a bus that no "B-P" value claims) are on two or more buses. With "1" and "3-1" both
//    listed, "3-1" takes bus 3 and "1" the one other bus. No value matches: RootPortNotListed.
// 4. Position = (rank-1)*16 + (hub-1)*4 + port, unless a [PLACES] entry gives that position to
//    another path (attached or not): then none (PositionTaken).
TPlacement PlaceTablets(const QStringList &paths, const TCartLayout &layout,
                        const QList<TPlaceProblem> &unknownProblems = {});

// The places of the tablets of one listing: each one's path from adb's usb: token, else, where
// sysfsRoot is given (the cart's server runs on this PC), from the one sysfs device that
// carries its serial.
TPlacement PlaceListed(const QList<TListedDevice> &listed, const TCartLayout &layout,
                       const QString &sysfsRoot);

// The sysfs folder of USB devices (/sys/bus/usb/devices, or $SLATEHUB_SYSFS_USB for tests and
// the demo), with a trailing "/".
QString UsbSysfsRoot();

// The path of the sysfs USB device (a folder of sysfsRoot named as ParseUsbPath takes it:
// root hubs and interfaces are not) whose `serial` attribute equals serial, compared whole and
// without regard to case; "" unless exactly one device matches. *shared, when given, is set
// true when two or more match, else false.
QString UsbPathOfSerial(const QString &serial, const QString &sysfsRoot, bool *shared = nullptr);

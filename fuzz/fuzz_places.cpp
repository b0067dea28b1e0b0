// Tablet positions from USB path texts (adb's usb: tokens, [PLACES] keys) and [USB] values an
// operator wrote. Lines "usb=VALUE" are [USB] values, "place=PATH=POSITION" [PLACES] entries,
// every other line a tablet's path. Besides the sanitizers it checks what the grid relies on:
// one place per path, a number exactly for the places without a problem, and no number given
// to two paths.

#include "FuzzSupport.h"

#include "device/DevicePlaces.h"

#include <QHash>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    FuzzInitQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    TCartLayout layout;
    QStringList paths;
    for (const QString &line : FuzzText(data, size).split(u'\n')) {
        if (line.startsWith(QLatin1String("usb="))) {
            layout.RootPorts.append(line.mid(4));
        } else if (line.startsWith(QLatin1String("place="))) {
            const qsizetype eq = line.lastIndexOf(u'=');
            layout.Places.append({line.mid(6, eq - 6), line.mid(eq + 1).toInt()});
        } else {
            paths.append(line);
            const std::optional<TUsbPath> path = ParseUsbPath(line);
            if (path && path->Text() != line)
                std::abort();
        }
    }
    const TPlacement placement = PlaceTablets(paths, layout);
    if (placement.Places.size() != paths.size())
        std::abort();
    QHash<int, QString> pathOfPosition;
    for (const TUsbPlace &place : placement.Places) {
        if ((place.Position > 0) != (place.Problem == TPlaceProblem::None))
            std::abort();
        if (PlaceReason(place).isEmpty() != (place.Problem == TPlaceProblem::None))
            std::abort();
        if (place.Position <= 0)
            continue;
        const QString other = pathOfPosition.value(place.Position, place.Path);
        if (other != place.Path)
            std::abort();
        pathOfPosition.insert(place.Position, place.Path);
    }
    return 0;
}

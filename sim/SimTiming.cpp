// What a tablet's work costs in time under each timing profile.

#include "sim/TabletSim.h"

#include <QStringList>

TSimTimingTable SimTimingTable(TSimTiming timing) {
    TSimTimingTable table;
    if (timing != TSimTiming::Real)
        return table;
    // A 2014-2016 tablet on USB 2.0: a shell command starts in about 25 ms, dumpsys battery
    // asks a system service, screencap encodes the PNG on a slow CPU, and the package manager
    // verifies and optimises what it installs. 480 Mbit/s gives some 35 MB/s of payload behind
    // one root port, a little less to one tablet.
    table.Command = std::chrono::milliseconds(25);
    table.DumpsysBattery = std::chrono::milliseconds(120);
    table.Screencap = std::chrono::milliseconds(500);
    table.Install = std::chrono::milliseconds(1000);
    table.InstallPerMiB = std::chrono::milliseconds(40);
    table.TabletRate = 30LL * 1024 * 1024;
    table.RootPortRate = 35LL * 1024 * 1024;
    table.TexturedScreen = true;
    return table;
}

std::chrono::milliseconds SimCommandTime(const TSimTimingTable &table, const QStringList &argv,
                                         qint64 apkBytes) {
    if (argv.isEmpty())
        return {};
    QString name = argv.first();
    name = name.mid(name.lastIndexOf(u'/') + 1);
    // The shell's own commands start no program.
    if (name == QLatin1String("echo") || name == QLatin1String("true") ||
        name == QLatin1String("false"))
        return {};
    const QString sub = argv.value(1);
    if (name == QLatin1String("dumpsys") && sub == QLatin1String("battery"))
        return table.DumpsysBattery;
    if (name == QLatin1String("screencap"))
        return table.Screencap;
    if (name == QLatin1String("pm") && sub == QLatin1String("install")) {
        const qint64 perMiB = table.InstallPerMiB.count();
        return table.Install +
               std::chrono::milliseconds(std::max<qint64>(0, apkBytes) * perMiB / (1024 * 1024));
    }
    return table.Command;
}

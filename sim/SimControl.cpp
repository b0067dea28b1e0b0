// Control commands for a running cart, as typed after "tabletsim ctl".

#include "sim/TabletSim.h"

#include <QStringList>

namespace {

// "com.example.set:config.arm64_v8a+config.xhdpi;com.other:..." for the packages with splits.
QString SplitsText(TSimTablet &t) {
    QStringList parts;
    for (const QString &package : t.InstalledPackages()) {
        const QStringList splits = t.InstalledSplits(package);
        if (!splits.isEmpty())
            parts.append(package + u':' + splits.join(u'+'));
    }
    return parts.join(u';');
}

QString Describe(TSimTablet &t) {
    return QStringLiteral("%1 %2 port=%3 plugged=%4 powered=%5 screen=%6 state=%7 battery=%8 "
                          "packages=%9 profile=%10 abis=%11 density=%12 splits=%13")
        .arg(t.Index())
        .arg(t.Serial())
        .arg(t.Port())
        .arg(t.IsPlugged() ? 1 : 0)
        .arg(t.IsPowered() ? 1 : 0)
        .arg(t.IsScreenOn() ? QStringLiteral("on") : QStringLiteral("off"))
        .arg(SimStateName(t.State()))
        .arg(t.Profile().Battery)
        .arg(t.InstalledPackages().join(u','))
        .arg(t.Profile().Timing == TSimTiming::Real ? QStringLiteral("real")
                                                    : QStringLiteral("instant"))
        .arg(t.Profile().Abis.join(u','))
        .arg(t.Profile().Density)
        .arg(SplitsText(t));
}

const char Help[] =
    "commands (TABLET is an index or a serial):\n"
    "  list\n"
    "  unplug TABLET | plug TABLET\n"
    "  state TABLET device|offline|unauthorized\n"
    "  battery TABLET LEVEL\n"
    "  fail-install TABLET CODE      (next pm install fails: Failure [CODE])\n"
    "  hang-install TABLET on|off    (pm install/uninstall wait, no answer)\n"
    "  deny-mkdir TABLET on|off\n"
    "  fail-rm TABLET WORDS...|off   (rm: <path>: WORDS, nothing removed)\n"
    "  deny-reboot TABLET on|off     (reboot: Operation not permitted)\n"
    "  flood TABLET on|off           (every shell/exec answer runs on without end)\n"
    "  rate TABLET BYTES_PER_SECOND  (0: no limit)\n"
    "  delay TABLET MILLISECONDS\n"
    "  hub-rate BYTES_PER_SECOND     (shared behind each root port)\n"
    "  power-on TABLET\n"
    "  log TABLET\n"
    "  max-installs [reset]\n"
    "  max-transfers [reset]         (files received at once; then per root port)\n";

} // namespace

QString SimStateName(TSimAuthState state) {
    switch (state) {
    case TSimAuthState::Offline:
        return QStringLiteral("offline");
    case TSimAuthState::Unauthorized:
        return QStringLiteral("unauthorized");
    case TSimAuthState::Device:
        break;
    }
    return QStringLiteral("device");
}

QString SimControlCommand(TTabletSim &cart, const QString &line) {
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    const QString command = words.value(0);
    if (command.isEmpty() || command == QLatin1String("help"))
        return QLatin1String(Help);
    if (command == QLatin1String("list")) {
        QStringList lines;
        for (int i = 0; i < cart.Count(); ++i)
            lines.append(Describe(cart.Tablet(i)));
        return lines.join(u'\n') + u'\n';
    }
    if (command == QLatin1String("hub-rate")) {
        bool ok = false;
        const qint64 rate = words.value(1).toLongLong(&ok);
        if (!ok)
            return QStringLiteral("error: hub-rate BYTES_PER_SECOND\n");
        cart.SetRootPortRateLimit(rate);
        return QStringLiteral("hub rate %1\n").arg(rate);
    }
    if (command == QLatin1String("max-installs")) {
        if (words.value(1) == QLatin1String("reset"))
            cart.ResetMaxConcurrentInstalls();
        return QString::number(cart.MaxConcurrentInstalls()) + u'\n';
    }
    if (command == QLatin1String("max-transfers")) {
        if (words.value(1) == QLatin1String("reset"))
            cart.ResetMaxConcurrentTransfers();
        QString answer = QString::number(cart.MaxConcurrentTransfers()) + u'\n';
        const QMap<QString, int> perPort = cart.MaxConcurrentTransfersPerRootPort();
        for (auto it = perPort.cbegin(); it != perPort.cend(); ++it)
            answer += QStringLiteral("%1 %2\n").arg(it.key()).arg(it.value());
        return answer;
    }

    TSimTablet *t = cart.FindTablet(words.value(1));
    if (!t)
        return QStringLiteral("error: no tablet '%1'\n").arg(words.value(1));
    const QString arg = words.value(2);
    bool number = false;
    const qint64 value = arg.toLongLong(&number);
    if (command == QLatin1String("unplug")) {
        t->Unplug();
    } else if (command == QLatin1String("plug")) {
        t->Plug();
    } else if (command == QLatin1String("power-on")) {
        t->PowerOn();
    } else if (command == QLatin1String("state")) {
        if (arg == QLatin1String("device"))
            t->SetState(TSimAuthState::Device);
        else if (arg == QLatin1String("offline"))
            t->SetState(TSimAuthState::Offline);
        else if (arg == QLatin1String("unauthorized"))
            t->SetState(TSimAuthState::Unauthorized);
        else
            return QStringLiteral("error: state is device, offline or unauthorized\n");
    } else if (command == QLatin1String("battery") && number) {
        t->SetBattery(int(value));
    } else if (command == QLatin1String("fail-install") && !arg.isEmpty()) {
        t->FailNextInstall(arg);
    } else if (command == QLatin1String("hang-install") &&
               (arg == QLatin1String("on") || arg == QLatin1String("off"))) {
        t->SetInstallHang(arg == QLatin1String("on"));
    } else if (command == QLatin1String("deny-mkdir") &&
               (arg == QLatin1String("on") || arg == QLatin1String("off"))) {
        t->SetMkdirDenied(arg == QLatin1String("on"));
    } else if (command == QLatin1String("fail-rm") && !arg.isEmpty()) {
        t->SetRmError(arg == QLatin1String("off") ? QString() : words.mid(2).join(u' '));
    } else if (command == QLatin1String("deny-reboot") &&
               (arg == QLatin1String("on") || arg == QLatin1String("off"))) {
        t->SetRebootDenied(arg == QLatin1String("on"));
    } else if (command == QLatin1String("flood") &&
               (arg == QLatin1String("on") || arg == QLatin1String("off"))) {
        t->SetFlood(arg == QLatin1String("on"));
    } else if (command == QLatin1String("rate") && number) {
        t->SetRateLimit(value);
    } else if (command == QLatin1String("delay") && number) {
        t->SetCommandDelay(std::chrono::milliseconds(value));
    } else if (command == QLatin1String("log")) {
        return t->ShellLog().join(u'\n') + u'\n';
    } else {
        return QStringLiteral("error: bad command '%1'\n").arg(line.trimmed()) +
               QLatin1String(Help);
    }
    return Describe(*t) + u'\n';
}

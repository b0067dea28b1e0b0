// tabletsim: a cart of simulated tablets for the demo and for manual tests.
//
//   tabletsim [--tablets N] [--cart FILE] [--profile instant|real] [--storage DIR]
//             [--server-port P] [--usb-tree DIR] [--control NAME]
//   tabletsim ctl [--control NAME] COMMAND...   (e.g. "tabletsim ctl unplug 3")

#include "sim/TabletSim.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

QString DefaultControlName() {
    bool ok = false;
    int port = qEnvironmentVariableIntValue("ANDROID_ADB_SERVER_PORT", &ok);
    if (!ok || port <= 0)
        port = 5037;
    return QStringLiteral("tabletsim-%1").arg(port);
}

int RunControl(const QStringList &args) {
    QString name = DefaultControlName();
    QStringList words = args;
    if (words.size() >= 2 && words.first() == QLatin1String("--control")) {
        name = words.at(1);
        words = words.mid(2);
    }
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(3000)) {
        std::fprintf(stderr, "tabletsim ctl: no simulator at '%s': %s\n", qPrintable(name),
                     qPrintable(socket.errorString()));
        return 2;
    }
    socket.write((words.join(u' ') + u'\n').toUtf8());
    socket.flush();
    QByteArray reply;
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(30000))
        reply += socket.readAll();
    reply += socket.readAll();
    std::fwrite(reply.constData(), 1, size_t(reply.size()), stdout);
    return reply.startsWith("error") ? 1 : 0;
}

int SignalPipe[2] = {-1, -1};

// Only write() is safe in a signal handler; the event loop reads the pipe and quits.
void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(SignalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tabletsim"));
    const QStringList all = QCoreApplication::arguments();
    if (all.size() >= 2 && all.at(1) == QLatin1String("ctl"))
        return RunControl(all.mid(2));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated Android tablets for adb."));
    parser.addHelpOption();
    const QCommandLineOption tabletsOption(QStringLiteral("tablets"),
                                           QStringLiteral("Number of tablets (default 4)."),
                                           QStringLiteral("N"), QStringLiteral("4"));
    const QCommandLineOption cartOption(QStringLiteral("cart"),
                                        QStringLiteral("Cart description file (JSON)."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption profileOption(
        QStringLiteral("profile"),
        QStringLiteral("Timing: instant (default) or real, a 2014-2016 tablet on USB 2.0; a "
                       "cart file's \"profile\" wins for its entries."),
        QStringLiteral("NAME"), QStringLiteral("instant"));
    const QCommandLineOption storageOption(QStringLiteral("storage"),
                                           QStringLiteral("Folder for the tablets' storage."),
                                           QStringLiteral("DIR"));
    const QCommandLineOption serverOption(
        QStringLiteral("server-port"),
        QStringLiteral("adb server port (default ANDROID_ADB_SERVER_PORT or 5037)."),
        QStringLiteral("P"));
    const QCommandLineOption usbOption(
        QStringLiteral("usb-tree"),
        QStringLiteral("Write a sysfs-like USB tree there (for SLATEHUB_SYSFS_USB)."),
        QStringLiteral("DIR"));
    const QCommandLineOption controlOption(QStringLiteral("control"),
                                           QStringLiteral("Name of the control socket."),
                                           QStringLiteral("NAME"));
    parser.addOptions({tabletsOption, cartOption, profileOption, storageOption, serverOption,
                       usbOption, controlOption});
    parser.process(app);

    TSimTabletProfile defaults;
    if (!ReadTiming(parser.value(profileOption), &defaults.Timing)) {
        std::fprintf(stderr, "tabletsim: --profile is instant or real\n");
        return 2;
    }
    std::vector<TSimTabletProfile> profiles;
    if (parser.isSet(cartOption)) {
        QString error;
        if (!LoadSimCartFile(parser.value(cartOption), &profiles, &error, defaults)) {
            std::fprintf(stderr, "tabletsim: %s\n", qPrintable(error));
            return 2;
        }
    } else {
        profiles.resize(size_t(std::max(0, parser.value(tabletsOption).toInt())), defaults);
    }

    std::unique_ptr<QTemporaryDir> temporary;
    QString storage = parser.value(storageOption);
    if (storage.isEmpty()) {
        temporary = std::make_unique<QTemporaryDir>();
        storage = temporary->path();
    }
    TTabletSim cart(storage, parser.value(serverOption).toInt());
    for (const TSimTabletProfile &profile : profiles)
        cart.AddTablet(profile);
    if (!cart.Start()) {
        std::fprintf(stderr, "tabletsim: %s\n", qPrintable(cart.ErrorText()));
        return 1;
    }
    if (parser.isSet(usbOption) && !cart.WriteUsbTree(parser.value(usbOption))) {
        std::fprintf(stderr, "tabletsim: cannot write the USB tree\n");
        return 1;
    }

    const QString controlName =
        parser.isSet(controlOption) ? parser.value(controlOption) : DefaultControlName();
    QLocalServer control;
    QLocalServer::removeServer(controlName);
    if (!control.listen(controlName)) {
        std::fprintf(stderr, "tabletsim: control socket '%s': %s\n", qPrintable(controlName),
                     qPrintable(control.errorString()));
        return 1;
    }
    QObject::connect(&control, &QLocalServer::newConnection, [&] {
        while (QLocalSocket *client = control.nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QLocalSocket::readyRead, client, [&cart, client] {
                if (!client->canReadLine())
                    return;
                const QString line = QString::fromUtf8(client->readLine()).trimmed();
                client->write(SimControlCommand(cart, line).toUtf8());
                client->disconnectFromServer();
            });
        }
    });

    QTextStream out(stdout);
    out << "storage " << QDir(storage).absolutePath() << "\n"
        << "adb server port " << cart.ServerPort() << "\n"
        << "control " << controlName << "\n"
        << SimControlCommand(cart, QStringLiteral("list"));
    out.flush();

    if (::pipe(SignalPipe) == 0) {
        auto *notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
    }
    const int rc = QCoreApplication::exec();
    cart.Stop();
    return rc;
}

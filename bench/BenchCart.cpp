#include "bench/BenchCart.h"

#include "common/TavFunction.h"
#include "sim/testing/SimFixture.h"
#include "sim/testing/VncKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRandomGenerator>

#include <algorithm>
#include <thread>

#include <unistd.h>

void AddBenchCartOptions(QCommandLineParser *parser, int defaultTablets,
                         const QString &defaultProfile) {
    parser->addOption({QStringLiteral("tablets"), QStringLiteral("Simulated tablets."),
                       QStringLiteral("N"), QString::number(defaultTablets)});
    parser->addOption({QStringLiteral("profile"),
                       QStringLiteral("Timing of the simulated tablets: real or instant."),
                       QStringLiteral("P"), defaultProfile});
}

TBenchCartOptions BenchCartOptions(const QCommandLineParser &parser) {
    TBenchCartOptions options;
    options.Tablets = std::max(1, parser.value(QStringLiteral("tablets")).toInt());
    options.Profile = parser.value(QStringLiteral("profile"));
    return options;
}

int BenchFreePort(int from, int to) {
    for (int tries = 0; tries < 200 && to > from; ++tries) {
        const int candidate = from + int(QRandomGenerator::global()->bounded(to - from));
        if (SimPortIsFree(candidate))
            return candidate;
    }
    return 0;
}

double Median(QList<double> values) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

TBenchCart::TBenchCart()
    : adb(QCoreApplication::applicationDirPath() + QStringLiteral("/tools/adb")) {}

TBenchCart::~TBenchCart() {
    if (sim) {
        sim->terminate();
        if (!sim->waitForFinished(30000)) {
            sim->kill();
            sim->waitForFinished(-1);
        }
    }
    if (serverStarted)
        Adb({QStringLiteral("kill-server")}, 30000);
}

QString TBenchCart::TempDir() const {
    return dir.path() + QStringLiteral("/scratch/");
}

QString TBenchCart::SdcardDir(int index) const {
    return dir.path() + QStringLiteral("/storage/tablet%1/sdcard/").arg(index);
}

QString TBenchCart::Adb(const QStringList &args, int timeoutMs) const {
    return SimRunProcess(adb, QStringList{QStringLiteral("-P"), QString::number(port)} + args,
                         timeoutMs);
}

QString TBenchCart::Control(const QString &line) const {
    QLocalSocket socket;
    socket.connectToServer(controlName);
    if (!socket.waitForConnected(3000))
        return QStringLiteral("error: no simulator\n");
    socket.write((line + u'\n').toUtf8());
    socket.flush();
    QByteArray reply;
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(30000))
        reply += socket.readAll();
    reply += socket.readAll();
    return QString::fromUtf8(reply);
}

bool TBenchCart::WaitForCart(std::chrono::milliseconds deadline) const {
    return SimWaitUntil(
        [&] {
            const QStringList lines = Adb({QStringLiteral("devices")}, 20000).split(u'\n');
            return lines.filter(QStringLiteral("\tdevice")).size() >= expected;
        },
        deadline);
}

bool TBenchCart::RestartServer() {
    Adb({QStringLiteral("kill-server")}, 30000);
    serverStarted = true;
    Adb({QStringLiteral("start-server")}, 30000);
    return WaitForCart(std::chrono::seconds(60));
}

bool TBenchCart::Start(const TBenchCartOptions &options, std::chrono::milliseconds deadline) {
    if (!dir.isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    QDir().mkpath(TempDir());
    bool ok = false;
    port = qEnvironmentVariableIntValue("ANDROID_ADB_SERVER_PORT", &ok);
    if (!ok || port <= 0)
        port = BenchFreePort();
    if (port <= 0) {
        error = QStringLiteral("no free port for the adb server");
        return false;
    }
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(port));
    if (SimPortIsFree(port)) {
        // Below 5555 the server's scan for emulators on 5555..5585 is empty, so a developer's
        // own emulators stay out of the cart.
        qputenv("ADB_LOCAL_TRANSPORT_MAX_PORT", "5553");
        Adb({QStringLiteral("start-server")}, 30000);
        serverStarted = true;
    }

    const int major = options.Release.section(u'.', 0, 0).toInt();
    QJsonObject entry{
        {QStringLiteral("release"), options.Release},
        {QStringLiteral("sdk"), major >= 7   ? QStringLiteral("25")
                                : major >= 5 ? QStringLiteral("22")
                                             : QStringLiteral("19")},
        {QStringLiteral("df"), major >= 7 ? QStringLiteral("toybox") : QStringLiteral("toolbox")},
        {QStringLiteral("lineEnd"), major >= 5 ? QStringLiteral("lf") : QStringLiteral("crlf")},
        {QStringLiteral("count"), options.Tablets},
        {QStringLiteral("profile"), options.Profile}};
    const QString cartFile = TempDir() + QStringLiteral("cart.json");
    {
        QFile file(cartFile);
        if (!file.open(QIODevice::WriteOnly)) {
            error = QStringLiteral("cannot write %1").arg(cartFile);
            return false;
        }
        file.write(
            QJsonDocument(QJsonObject{{QStringLiteral("tablets"), QJsonArray{entry}}}).toJson());
    }

    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/tabletsim");
    const bool hasProfiles = SimRunProcess(program, {QStringLiteral("--help")}, 10000)
                                 .contains(QStringLiteral("--profile"));
    controlName = QStringLiteral("benchcart-%1-%2").arg(port).arg(::getpid());
    QStringList args{QStringLiteral("--cart"),        cartFile,
                     QStringLiteral("--storage"),     dir.path() + QStringLiteral("/storage"),
                     QStringLiteral("--server-port"), QString::number(port),
                     QStringLiteral("--usb-tree"),    UsbTree(),
                     QStringLiteral("--control"),     controlName};
    if (hasProfiles)
        args << QStringLiteral("--profile") << options.Profile;
    sim = std::make_unique<QProcess>();
    sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim->start(program, args);
    if (!sim->waitForStarted(10000)) {
        error = QStringLiteral("cannot start %1: %2").arg(program, sim->errorString());
        return false;
    }
    // It prints its control name, then one line per tablet: "K emulator-NNNN port=...".
    QString printed;
    const bool listed = SimWaitUntil(
        [&] {
            sim->waitForReadyRead(100);
            printed += QString::fromUtf8(sim->readAllStandardOutput());
            return printed.count(QStringLiteral(" port=")) >= options.Tablets ||
                   sim->state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60));
    if (!listed || sim->state() == QProcess::NotRunning) {
        error = QStringLiteral("tabletsim did not start its tablets: ") + printed;
        return false;
    }
    serials = QStringList(options.Tablets);
    for (const QString &line : printed.split(u'\n')) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.size() >= 3 && words[2].startsWith(QStringLiteral("port="))) {
            const int index = words[0].toInt();
            if (index >= 0 && index < options.Tablets)
                serials[index] = words[1];
        }
    }
    expected = options.Tablets;
    qputenv("SLATEHUB_SYSFS_USB", QFile::encodeName(UsbTree()));

    if (options.Profile == QLatin1String("real") && !hasProfiles) {
        // Until the simulator has its own timing profile: the transfer limits of USB 2.0 and
        // a shell command's cost, by control.
        Control(QStringLiteral("hub-rate %1").arg(35LL << 20));
        for (int k = 0; k < options.Tablets; ++k) {
            Control(QStringLiteral("rate %1 %2").arg(k).arg(30LL << 20));
            Control(QStringLiteral("delay %1 25").arg(k));
        }
        timingNote = QStringLiteral("tabletsim has no --profile: instant tablets with 30 MiB/s "
                                    "each, 35 MiB/s per root port and 25 ms per command");
    } else if (!hasProfiles) {
        timingNote = QStringLiteral("tabletsim, instant timing (it has no --profile)");
    } else {
        timingNote = QStringLiteral("tabletsim --profile %1").arg(options.Profile);
    }
    if (WaitForCart(deadline / 2))
        return true;
    // On a busy machine a tablet's registration can be lost: plugged in again, it registers
    // anew.
    QStringList missing;
    const QString listing = Adb({QStringLiteral("devices")});
    for (int k = 0; k < serials.size(); ++k)
        if (!listing.contains(serials[k] + QStringLiteral("\tdevice"))) {
            missing.append(serials[k]);
            Control(QStringLiteral("unplug %1").arg(k));
            Control(QStringLiteral("plug %1").arg(k));
        }
    if (!WaitForCart(deadline / 2)) {
        error = QStringLiteral("tablets did not appear (%1 plugged in again); adb devices:\n")
                    .arg(missing.join(u' ')) +
                Adb({QStringLiteral("devices")});
        return false;
    }
    return true;
}

QString BuildBigApk(const QString &dir, qint64 bytes, const QString &package) {
    QDir().mkpath(dir + QStringLiteral("/assets"));
    QFile manifest(dir + QStringLiteral("/AndroidManifest.xml"));
    if (!manifest.open(QIODevice::WriteOnly))
        return QString();
    manifest.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                   "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\"\n"
                   "    package=\"" +
                   package.toUtf8() +
                   "\" android:versionCode=\"1\" "
                   "android:versionName=\"1.0\">\n"
                   "  <application android:label=\"Big\" android:hasCode=\"false\"/>\n"
                   "</manifest>\n");
    manifest.close();
    QFile asset(dir + QStringLiteral("/assets/payload.bin"));
    if (!asset.open(QIODevice::WriteOnly))
        return QString();
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 left = bytes; left > 0; left -= chunk.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()),
                                              chunk.size() / 4);
        asset.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
    }
    asset.close();
    const QString apk = dir + QStringLiteral("/big.apk");
    const QString out =
        RunTool({ToolPath(QStringLiteral("aapt")), QStringLiteral("package"), QStringLiteral("-f"),
                 QStringLiteral("-0"), QStringLiteral("bin"), QStringLiteral("-M"),
                 manifest.fileName(), QStringLiteral("-A"), dir + QStringLiteral("/assets"),
                 QStringLiteral("-I"),
                 QStringLiteral("/usr/share/android-framework-res/framework-res.apk"),
                 QStringLiteral("-F"), apk})
            .Output;
    if (!QFile::exists(apk)) {
        std::fprintf(stderr, "aapt failed: %s\n", qPrintable(out));
        return QString();
    }
    return apk;
}

bool TBenchWindow::Start(const QString &folder, const QProcessEnvironment &env) {
    vncPort = BenchFreePort(33000, 34000);
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    all.insert(env);
    all.insert(QStringLiteral("QT_QPA_PLATFORM"),
               QStringLiteral("vnc:size=1600x1000:port=%1").arg(vncPort));
    window.setProcessEnvironment(all);
    window.setProcessChannelMode(QProcess::MergedChannels);
    window.setStandardOutputFile(folder + QStringLiteral("window.log"));
    window.start(folder + QStringLiteral("slatehub"), {});
    return window.waitForStarted(10000);
}

bool TBenchWindow::LogIn(const QString &password) {
    return TypeOverVnc(vncPort, password);
}

void TBenchWindow::Stop() {
    if (window.state() == QProcess::NotRunning)
        return;
    window.terminate();
    if (!window.waitForFinished(30000)) {
        window.kill();
        window.waitForFinished(-1);
    }
}

QList<std::pair<qint64, double>> ReadUiProbe(const QString &probe) {
    QList<std::pair<qint64, double>> lines;
    QFile file(probe);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 2)
                lines.append({fields[0].toLongLong(), fields[1].toDouble()});
        }
    return lines;
}

double LongestBlock(const QString &probe, qint64 fromMs, qint64 toMs) {
    double longest = -1;
    for (const auto &[at, late] : ReadUiProbe(probe))
        if (at > fromMs && at <= toMs)
            longest = std::max(longest, late);
    return longest;
}

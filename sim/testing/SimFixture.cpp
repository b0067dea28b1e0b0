#include "sim/testing/SimFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>

#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray Unset("\0unset", 6);

} // namespace

bool SimWaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool SimPortIsFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

QString SimRunProcess(const QString &program, const QStringList &args, int timeoutMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, args, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return QStringLiteral("cannot start %1: %2").arg(program, process.errorString());
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(-1);
    }
    return QString::fromUtf8(process.readAll());
}

TSimFixture::TSimFixture() {
    // A copy of its own, so that nothing that stops the adb processes of a program folder
    // (the refresh command, in another test running at the same time) stops this server.
    const QString tools = QStringLiteral(TABLETSIM_TOOLS_ADB);
    const QString source =
        QFileInfo(tools).isExecutable() ? tools : QStringLiteral(TABLETSIM_SYSTEM_ADB);
    const QString copy = Dir.path() + QStringLiteral("/adb/adb");
    QDir().mkpath(Dir.path() + QStringLiteral("/adb"));
    if (QFile::copy(QFileInfo(source).canonicalFilePath(), copy) &&
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        AdbExe = copy;
    else
        AdbExe = source;
}

TSimFixture::~TSimFixture() {
    if (CartPtr)
        CartPtr->Stop();
    if (ServerStarted)
        Adb({QStringLiteral("kill-server")}, 30000);
    for (auto it = FormerEnv.cbegin(); it != FormerEnv.cend(); ++it) {
        if (it.value() == Unset)
            qunsetenv(it.key().constData());
        else
            qputenv(it.key().constData(), it.value());
    }
}

void TSimFixture::SetEnv(const char *name, const QByteArray &value) {
    if (!FormerEnv.contains(name))
        FormerEnv.insert(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : Unset);
    qputenv(name, value);
}

bool TSimFixture::Start(int tablets, std::chrono::milliseconds deadline) {
    return Start(std::vector<TSimTabletProfile>(size_t(std::max(0, tablets))), deadline);
}

bool TSimFixture::Start(const std::vector<TSimTabletProfile> &profiles,
                        std::chrono::milliseconds deadline) {
    if (!Dir.isValid()) {
        Error = QStringLiteral("no temporary folder");
        return false;
    }
    QDir().mkpath(TempDir());
    // Below the ephemeral range (32768 and up), so no outgoing connection takes it meanwhile.
    Port = PickFreePort();
    if (Port == 0) {
        Error = QStringLiteral("no free port for the adb server");
        return false;
    }
    SetEnv("ANDROID_ADB_SERVER_PORT", QByteArray::number(Port));
    // Below 5555 the server's scan for emulators on 5555..5585 is empty.
    SetEnv("ADB_LOCAL_TRANSPORT_MAX_PORT", "5553");

    const QString started = Adb({QStringLiteral("start-server")}, 30000);
    ServerStarted = true;
    if (!SimWaitUntil(
            [this] {
                return Adb({QStringLiteral("devices")}, 10000)
                    .startsWith(QLatin1String("List of devices attached"));
            },
            std::chrono::seconds(20))) {
        Error = QStringLiteral("adb server did not start: ") + started;
        return false;
    }

    CartPtr = std::make_unique<TTabletSim>(StorageDir(), Port);
    for (const TSimTabletProfile &profile : profiles)
        CartPtr->AddTablet(profile);
    if (!CartPtr->Start()) {
        Error = CartPtr->ErrorText();
        return false;
    }
    if (!WaitForCart(deadline)) {
        Error = QStringLiteral("tablets did not appear; adb devices:\n") +
                Adb({QStringLiteral("devices")});
        return false;
    }
    return true;
}

QString TSimFixture::Serial(int index) const {
    return CartPtr->Tablet(index).Serial();
}
QString TSimFixture::SdcardDir(int index) const {
    return CartPtr->Tablet(index).SdcardDir();
}
QString TSimFixture::StorageDir() const {
    return Dir.path() + QStringLiteral("/storage/");
}
QString TSimFixture::TempDir() const {
    return Dir.path() + QStringLiteral("/scratch/");
}

QString TSimFixture::Adb(const QStringList &args, int timeoutMs) const {
    // Its own port named: another fixture may have set the environment since.
    const QStringList port =
        Port ? QStringList{QStringLiteral("-P"), QString::number(Port)} : QStringList();
    return SimRunProcess(AdbExe, port + args, timeoutMs);
}

QString TSimFixture::AdbOn(int index, const QStringList &args, int timeoutMs) const {
    return Adb(QStringList{QStringLiteral("-s"), Serial(index)} + args, timeoutMs);
}

QMap<QString, QString> TSimFixture::Devices() const {
    QMap<QString, QString> devices;
    const QStringList lines =
        Adb({QStringLiteral("devices")}, 20000).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        const qsizetype tab = line.indexOf(u'\t');
        if (tab > 0)
            devices.insert(line.left(tab), line.mid(tab + 1).trimmed());
    }
    return devices;
}

QString TSimFixture::ExpectedState(int index) const {
    TSimTablet &t = CartPtr->Tablet(index);
    if (!t.IsPlugged() || !t.IsPowered())
        return {};
    return SimStateName(t.State());
}

bool TSimFixture::WaitForState(const QString &serial, const QString &state,
                               std::chrono::milliseconds deadline) const {
    return SimWaitUntil([&] { return Devices().value(serial) == state; }, deadline);
}

bool TSimFixture::WaitForCart(std::chrono::milliseconds deadline) const {
    return SimWaitUntil(
        [&] {
            const QMap<QString, QString> devices = Devices();
            for (int i = 0; i < CartPtr->Count(); ++i)
                if (devices.value(Serial(i)) != ExpectedState(i))
                    return false;
            return true;
        },
        deadline);
}

bool TSimFixture::RestartServer() {
    Adb({QStringLiteral("kill-server")}, 30000);
    Adb({QStringLiteral("start-server")}, 30000);
    return SimWaitUntil(
        [this] {
            return Adb({QStringLiteral("devices")}, 10000)
                .startsWith(QLatin1String("List of devices attached"));
        },
        std::chrono::seconds(20));
}

QString TSimFixture::WriteUsbTree(const TSimUsbLayout &layout) {
    const QString folder = TempDir() + QStringLiteral("usb");
    if (!CartPtr || !CartPtr->WriteUsbTree(folder, layout))
        return {};
    SetEnv("SLATEHUB_SYSFS_USB", QFile::encodeName(folder));
    return folder;
}

int PickFreePort(int from, int to) {
    for (int tries = 0; tries < 200 && to > from; ++tries) {
        const int candidate = from + int(QRandomGenerator::global()->bounded(to - from));
        if (SimPortIsFree(candidate))
            return candidate;
    }
    return 0;
}

bool WriteTestPng(const QString &path, int size, unsigned int rgb) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(QColor::fromRgb(rgb | 0xff000000u));
    return image.save(path, "PNG");
}

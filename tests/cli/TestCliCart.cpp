// The built slatehub-cli against a cart of simulated tablets, through the real adb on a
// private server.

#include "../support/TestSupport.h"
#include "CliProgramFolder.h"
#include "StoreTestSupport.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "sim/testing/SimFixture.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QString Password = QStringLiteral("cart password");

void WriteFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(content);
}

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A program folder of its own: tools/, a copy of the delivered database with a known
// password, Config.ini with the root ports and English texts.
class CliCart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(program.isValid());
        const QString db = CopyDeliveredDb(program.path());
        ASSERT_FALSE(db.isEmpty());
        ASSERT_TRUE(Db.Open(db));
        ASSERT_TRUE(SetConfigValue(ConfigTypePassword, StrToMD5(Password)));
        Db.Close();
        QFile::copy(BinDir() + QStringLiteral("Language_EN.ini"),
                    program.path() + QStringLiteral("Language_EN.ini"));
        WriteFile(program.path() + QStringLiteral("Config.ini"),
                  "[SYSTEM]\nLANGUAGE=EN\n[USB]\nusb1=2\nusb2=1\n");
        passwordFile = sim.TempDir() + QStringLiteral("password");
        WriteFile(passwordFile, Password.toUtf8() + "\n");
        QFile::setPermissions(passwordFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        userData = sim.TempDir() + QStringLiteral("xdg/");
    }

    TCliRun Cli(const QStringList &args, const QByteArray &input = {},
                int deadlineMs = 120000) const {
        QProcess process;
        StartCli(process, args);
        return FinishCli(process, input, deadlineMs);
    }

    void StartCli(QProcess &process, const QStringList &args,
                  const QString &workingDir = {}) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), userData);
        process.setProcessEnvironment(env);
        if (!workingDir.isEmpty())
            process.setWorkingDirectory(workingDir);
        process.start(BinDir() + QStringLiteral("slatehub-cli"), CliArgs(args));
    }

    void SetThreadCount(int count) {
        ASSERT_TRUE(Db.Open(program.path() + QStringLiteral("data/data.db")));
        ASSERT_TRUE(SetConfigValue(ConfigTypeThreadCount, QString::number(count)));
        Db.Close();
    }

    QStringList CliArgs(const QStringList &args) const {
        return QStringList{QStringLiteral("--program-dir"), program.path(),
                           QStringLiteral("--password-file"), passwordFile} +
               args;
    }

    static QJsonArray Tasks(const TCliRun &run) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(run.Out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << qPrintable(run.Out);
        return doc.object()[QStringLiteral("tasks")].toArray();
    }

    QString BuildApk(const QString &package, const QString &label) {
        const QString icon = sim.TempDir() + package + QStringLiteral(".png");
        WriteTestPng(icon, 48, 0x3366cc);
        return BuildTestApk(sim.TempDir() + QStringLiteral("apks"), package, label,
                            QStringLiteral("1.0"), {icon});
    }

    static TSimTabletProfile Profile(const char *model,
                                     TSimAuthState state = TSimAuthState::Device) {
        TSimTabletProfile profile;
        profile.Model = QString::fromLatin1(model);
        profile.Manufacturer = QStringLiteral("Acme");
        profile.State = state;
        return profile;
    }

    TSimFixture sim;
    TTempProgramDir program;
    QString passwordFile;
    QString userData;
};

int PlacePosition(int index, const TSimUsbLayout &layout, const QList<int> &rootPortOrder) {
    const TSimUsbPlace place = SimUsbPlaceOf(index, layout);
    const int rank = int(rootPortOrder.indexOf(place.RootPort)) + 1;
    return (rank - 1) * 16 + (place.HubPort - 1) * 4 + place.Port;
}

// Running: there and not a zombie waiting to be reaped.
bool Running(int pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

bool NoneRunning(const QList<int> &pids) {
    return std::none_of(pids.begin(), pids.end(), Running);
}

} // namespace

TEST_F(CliCart, DevicesEndsOnASignalWhileATabletDoesNotAnswer) {
    ASSERT_TRUE(sim.Start({Profile("Tab-A"), Profile("Tab-B")})) << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    sim.Tablet(1).SetCommandDelay(std::chrono::hours(5));
    sim.Tablet(1).ClearShellLog();

    QProcess process;
    StartCli(process, {QStringLiteral("devices")});
    ASSERT_TRUE(process.waitForStarted(10000));
    QList<int> clients;
    ASSERT_TRUE(WaitFor(
        [&] {
            clients = ChildProcesses(process.processId()).keys();
            return !sim.Tablet(1).ShellLog().isEmpty() && !clients.isEmpty();
        },
        std::chrono::seconds(30)))
        << process.readAllStandardError().toStdString();
    ::kill(pid_t(process.processId()), SIGTERM);
    const bool ended = process.waitForFinished(10000);
    if (!ended)
        process.kill();
    ASSERT_TRUE(ended);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 128 + SIGTERM);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    ExpectNoSanitizerReport(err);
    EXPECT_TRUE(err.contains(QStringLiteral("Stopped by signal"))) << qPrintable(err);
    // Its adb clients went with it: none is left waiting for the wedged tablet.
    EXPECT_TRUE(WaitFor([&] { return NoneRunning(clients); }, std::chrono::seconds(5)));
}

// A hang-up mid-push: the push is ended and the half-pushed APK removed from the tablet.
TEST_F(CliCart, AHangUpDuringAnInstallEndsThePushAndLeavesNoApkOnTheTablet) {
    ASSERT_TRUE(sim.Start({Profile("Tab-A")})) << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    const QString apk = BuildApk(QStringLiteral("com.example.slow"), QStringLiteral("Slow"));
    ASSERT_EQ(Cli({QStringLiteral("import-apk"), apk}).Code, 0);
    sim.Tablet(0).SetRateLimit(1024);
    const QString tmp = sim.Tablet(0).HostPath(QStringLiteral("/data/local/tmp"));
    auto pushedFiles = [&] {
        return QDir(tmp).entryList({QStringLiteral("slatehub-*.apk")}, QDir::Files | QDir::Hidden);
    };

    QProcess process;
    StartCli(process,
             {QStringLiteral("--json"), QStringLiteral("install"), QFileInfo(apk).fileName()});
    ASSERT_TRUE(process.waitForStarted(10000));
    QList<int> pushes;
    ASSERT_TRUE(WaitFor(
        [&] {
            const QMap<int, QStringList> children = ChildProcesses(process.processId());
            for (auto it = children.begin(); it != children.end(); ++it)
                if (it.value().contains(QStringLiteral("push")))
                    pushes.append(it.key());
            return !pushes.isEmpty() && sim.Tablet(0).StreamCount() > 0;
        },
        std::chrono::seconds(30)));
    ::kill(pid_t(process.processId()), SIGHUP);
    const TCliRun run = FinishCli(process, {}, 60000);
    EXPECT_EQ(run.Code, 128 + SIGHUP) << qPrintable(run.Out + run.Err);
    const QJsonArray tasks = Tasks(run);
    ASSERT_EQ(tasks.size(), 1) << qPrintable(run.Out);
    EXPECT_FALSE(tasks[0][QStringLiteral("succeeded")].toBool());
    EXPECT_TRUE(NoneRunning(pushes));
    EXPECT_EQ(pushedFiles(), QStringList());
    EXPECT_EQ(sim.Tablet(0).InstalledPackages(), QStringList());
}

// Each tablet's work starts when its own details are in: the healthy tablets are served
// while the wedged one is still being read. A stop then leaves its task stopped.
TEST_F(CliCart, ATabletThatDoesNotAnswerHoldsUpOnlyItsOwnWork) {
    ASSERT_TRUE(sim.Start({Profile("Tab-A"), Profile("Tab-B"), Profile("Tab-C")}))
        << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    const QString apk = BuildApk(QStringLiteral("com.example.each"), QStringLiteral("Each"));
    ASSERT_EQ(Cli({QStringLiteral("import-apk"), apk}).Code, 0);
    SetThreadCount(1);
    sim.Tablet(0).SetCommandDelay(std::chrono::hours(5));

    QProcess process;
    StartCli(process,
             {QStringLiteral("--json"), QStringLiteral("install"), QFileInfo(apk).fileName()});
    ASSERT_TRUE(process.waitForStarted(10000));
    const QStringList installed = {QStringLiteral("com.example.each")};
    EXPECT_TRUE(WaitFor(
        [&] {
            return sim.Tablet(1).InstalledPackages() == installed &&
                   sim.Tablet(2).InstalledPackages() == installed;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(process.state(), QProcess::Running);

    ::kill(pid_t(process.processId()), SIGINT);
    const TCliRun run = FinishCli(process, {}, 60000);
    EXPECT_EQ(run.Code, 128 + SIGINT) << qPrintable(run.Out + run.Err);
    const QJsonArray tasks = Tasks(run);
    ASSERT_EQ(tasks.size(), 3) << qPrintable(run.Out);
    // In position order: the wedged tablet is the cart's first place. (The others' tasks may
    // still have been ending when the signal came: the apps are on their tablets, which is
    // what counts here.)
    EXPECT_FALSE(tasks[0][QStringLiteral("succeeded")].toBool());
    EXPECT_TRUE(tasks[0][QStringLiteral("finished")].toBool());
    EXPECT_EQ(sim.Tablet(0).InstalledPackages(), QStringList());
}

// adb lists a tablet whose USB device the user may not open. The listing shows it; choosing
// it says why nothing can be done and what helps. A tablet without a number comes last, in
// the listing and in the task table.
TEST_F(CliCart, ATabletWithoutUsbPermissionIsListedAndToldWhenChosen) {
    ASSERT_TRUE(sim.Start({Profile("Tab-A"), Profile("Tab-B"), Profile("Tab-C")}))
        << qPrintable(sim.ErrorText());
    ASSERT_TRUE(UseListingAdb(
        program.path(),
        {QStringLiteral("1-1"), QStringLiteral("1-2.1.1"), QStringLiteral("1-2.1.2")}, {}, {3}));
    WriteFile(program.path() + QStringLiteral("Config.ini"),
              "[SYSTEM]\nLANGUAGE=EN\n[USB]\nusb1=2\n");

    const TCliRun listing = Cli({QStringLiteral("devices"), QStringLiteral("--json")});
    ASSERT_EQ(listing.Code, 0) << qPrintable(listing.Err);
    // adb lists the tablets in an order of its own; the paths go by that order.
    QList<QPair<int, QString>> shown;
    QString forbidden;
    QString unnumbered;
    for (const QJsonValue &device :
         QJsonDocument::fromJson(listing.Out.toUtf8())[QStringLiteral("devices")].toArray()) {
        shown.append({device[QStringLiteral("position")].toInt(),
                      device[QStringLiteral("state")].toString()});
        if (shown.last().second == QLatin1String("no permissions"))
            forbidden = device[QStringLiteral("serial")].toString();
        if (shown.last().first == 0)
            unnumbered = device[QStringLiteral("serial")].toString();
    }
    const QList<QPair<int, QString>> expected = {{1, QStringLiteral("device")},
                                                 {2, QStringLiteral("no permissions")},
                                                 {0, QStringLiteral("device")}};
    ASSERT_EQ(shown, expected) << qPrintable(listing.Out);
    auto tablet = [&](const QString &serial) -> TSimTablet & {
        int index = 0;
        while (sim.Serial(index) != serial)
            ++index;
        return sim.Tablet(index);
    };

    for (const QStringList &choice :
         {QStringList{QStringLiteral("--position"), QStringLiteral("2")},
          QStringList{QStringLiteral("--serial"), forbidden}}) {
        const TCliRun run =
            Cli(QStringList{QStringLiteral("shutdown"), QStringLiteral("--yes")} + choice);
        EXPECT_EQ(run.Code, 1) << qPrintable(run.Err);
        const QString where = choice[0] == QLatin1String("--position")
                                  ? QStringLiteral("at position 2")
                                  : QStringLiteral("with serial ") + forbidden;
        EXPECT_TRUE(run.Err.contains(
            QStringLiteral("1 tablet %1 has no USB permission: %2").arg(where, NoPermissionHint)))
            << qPrintable(run.Err);
        EXPECT_TRUE(run.Err.contains(QStringLiteral("android-sdk-platform-tools-common")));
        EXPECT_FALSE(run.Err.contains(QStringLiteral("No attached tablet")));
    }
    EXPECT_TRUE(tablet(forbidden).IsPowered());

    // Without a choice the others are worked on, and the one left out is told.
    const QString apk = BuildApk(QStringLiteral("com.example.perm"), QStringLiteral("Perm"));
    ASSERT_EQ(Cli({QStringLiteral("import-apk"), apk}).Code, 0);
    const TCliRun run =
        Cli({QStringLiteral("--json"), QStringLiteral("install"), QFileInfo(apk).fileName()});
    EXPECT_EQ(run.Code, 0) << qPrintable(run.Out + run.Err);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("1 tablet has no USB permission")))
        << qPrintable(run.Err);
    const QJsonArray tasks = Tasks(run);
    ASSERT_EQ(tasks.size(), 2) << qPrintable(run.Out);
    EXPECT_TRUE(tasks[0][QStringLiteral("name")].toString().startsWith(QStringLiteral("[1]")))
        << qPrintable(run.Out);
    const QString last = tasks[1][QStringLiteral("name")].toString();
    EXPECT_FALSE(last.startsWith(QStringLiteral("[1]"))) << qPrintable(run.Out);
    EXPECT_TRUE(last.contains(tablet(unnumbered).Profile().Model)) << qPrintable(run.Out);
    EXPECT_EQ(tablet(forbidden).InstalledPackages(), QStringList());
}

TEST_F(CliCart, DevicesListsTheCartByPositionWithTheUnauthorizedOne) {
    ASSERT_TRUE(sim.Start({Profile("Tab-A"), Profile("Tab-B"),
                           Profile("Tab-C", TSimAuthState::Unauthorized), Profile("Tab-D")}))
        << qPrintable(sim.ErrorText());
    // Tablets 0..3 on root ports 1 and 2; Config.ini ranks root port 2 first.
    TSimUsbLayout layout;
    layout.RootPorts = {1, 2};
    layout.TabletsPerRootPort = 2;
    sim.WriteUsbTree(layout);

    const TCliRun run = Cli({QStringLiteral("devices"), QStringLiteral("--json")});
    ASSERT_EQ(run.Code, 0) << qPrintable(run.Err);
    const QJsonArray devices =
        QJsonDocument::fromJson(run.Out.toUtf8()).object()[QStringLiteral("devices")].toArray();
    ASSERT_EQ(devices.size(), 4) << qPrintable(run.Out);

    int former = -1000;
    for (const QJsonValue &value : devices) {
        const QJsonObject device = value.toObject();
        const int index =
            sim.Cart().FindTablet(device[QStringLiteral("serial")].toString())
                ? sim.Cart().FindTablet(device[QStringLiteral("serial")].toString())->Index()
                : -1;
        ASSERT_GE(index, 0) << qPrintable(run.Out);
        SCOPED_TRACE(index);
        const int position = device[QStringLiteral("position")].toInt();
        EXPECT_EQ(position, PlacePosition(index, layout, {2, 1}));
        EXPECT_LE(former, position); // sorted by position
        former = position;
        if (index == 2) {
            EXPECT_EQ(device[QStringLiteral("state")].toString(), QStringLiteral("unauthorized"));
            EXPECT_TRUE(device[QStringLiteral("name")].toString().isEmpty());
        } else {
            EXPECT_EQ(device[QStringLiteral("state")].toString(), QStringLiteral("device"));
            EXPECT_EQ(device[QStringLiteral("name")].toString(),
                      QStringLiteral("Acme-") + sim.Tablet(index).Profile().Model);
            EXPECT_EQ(device[QStringLiteral("battery")].toString(), QStringLiteral("84"));
            EXPECT_EQ(device[QStringLiteral("android")].toString(),
                      sim.Tablet(index).Profile().Release);
            EXPECT_FALSE(device[QStringLiteral("storage")].toString().trimmed().isEmpty());
        }
    }

    const TCliRun text = Cli({QStringLiteral("devices")});
    ASSERT_EQ(text.Code, 0) << qPrintable(text.Err);
    const QStringList lines = text.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("POS")));
    EXPECT_TRUE(text.Out.contains(sim.Serial(2) + QStringLiteral("  unauthorized")))
        << qPrintable(text.Out);
}

// Two buses, each with tablets on its root port 1 (a cart spans several controllers): tablet 0
// sits on bus 1, root port 1, tablet 2 at the same place of bus 2, tablet 1 on root port 3 of
// bus 1. A bare "1" in Config.ini could mean either bus: it is refused, naming both, and
// bus-qualified ports number the two apart.
TEST_F(CliCart, TwoBusesWithRootPortOneAreNumberedApartOnlyWhenConfigSaysWhich) {
    ASSERT_TRUE(sim.Start({Profile("Tab-A"), Profile("Tab-B"), Profile("Tab-C")}))
        << qPrintable(sim.ErrorText());
    TSimUsbLayout layout;
    layout.RootPorts = {1, 3};
    layout.TabletsPerRootPort = 1;
    sim.WriteUsbTree(layout);

    const TCliRun json = Cli({QStringLiteral("devices"), QStringLiteral("--json")});
    ASSERT_EQ(json.Code, 0) << qPrintable(json.Err);
    const QJsonObject listing = QJsonDocument::fromJson(json.Out.toUtf8()).object();
    EXPECT_EQ(listing[QStringLiteral("unlistedRootPorts")].toArray(), QJsonArray({"1-3"}));
    const QJsonArray problems = listing[QStringLiteral("placeProblems")].toArray();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].toString().contains(QStringLiteral("buses 1 and 2")))
        << qPrintable(problems[0].toString());
    for (const QJsonValue &value : listing[QStringLiteral("devices")].toArray())
        EXPECT_EQ(value.toObject()[QStringLiteral("position")].toInt(), 0);
    const TCliRun text = Cli({QStringLiteral("devices")});
    ASSERT_EQ(text.Code, 0) << qPrintable(text.Err);
    EXPECT_TRUE(text.Out.contains(QStringLiteral("usb2=1 is ambiguous"))) << qPrintable(text.Out);
    EXPECT_TRUE(text.Out.contains(QStringLiteral("root port(s) 1-3 have no position")))
        << qPrintable(text.Out);
    // Nothing has a number: a position chooses nothing and nothing runs.
    const TCliRun none = Cli({QStringLiteral("shutdown"), QStringLiteral("--yes"),
                              QStringLiteral("--position"), QStringLiteral("17")});
    EXPECT_EQ(none.Code, 1) << qPrintable(none.Err);

    WriteFile(program.path() + QStringLiteral("Config.ini"),
              "[SYSTEM]\nLANGUAGE=EN\n[USB]\nusb1=2-1\nusb2=1-1\n");
    const TCliRun placed = Cli({QStringLiteral("devices"), QStringLiteral("--json")});
    ASSERT_EQ(placed.Code, 0) << qPrintable(placed.Err);
    const QJsonObject numbered = QJsonDocument::fromJson(placed.Out.toUtf8()).object();
    EXPECT_TRUE(numbered[QStringLiteral("placeProblems")].toArray().isEmpty());
    for (const QJsonValue &value : numbered[QStringLiteral("devices")].toArray()) {
        const QJsonObject device = value.toObject();
        const QString serial = device[QStringLiteral("serial")].toString();
        EXPECT_EQ(device[QStringLiteral("position")].toInt(), serial == sim.Serial(0)   ? 17
                                                              : serial == sim.Serial(2) ? 1
                                                                                        : 0)
            << qPrintable(serial);
    }
    const TCliRun off = Cli({QStringLiteral("shutdown"), QStringLiteral("--yes"),
                             QStringLiteral("--position"), QStringLiteral("1")});
    EXPECT_EQ(off.Code, 0) << qPrintable(off.Err);
    EXPECT_TRUE(sim.Tablet(0).IsPowered());
    EXPECT_TRUE(sim.Tablet(1).IsPowered());
    EXPECT_FALSE(sim.Tablet(2).IsPowered());
}

// Two tablets that share a serial, as cheap tablets ship: two rows of their own, each at its
// place, and an install that reaches both, each by its transport id.
TEST_F(CliCart, TabletsSharingASerialAreTwoTabletsToEveryCommand) {
    ASSERT_TRUE(sim.Start({Profile("Tab-A"), Profile("Tab-B")})) << qPrintable(sim.ErrorText());
    ASSERT_TRUE(UseSharedSerialAdb(program.path()));
    WriteFile(program.path() + QStringLiteral("Config.ini"),
              "[SYSTEM]\nLANGUAGE=EN\n[USB]\nusb1=1-1\n");
    const QString shared = QStringLiteral("0123456789ABCDEF");

    const TCliRun listing = Cli({QStringLiteral("devices"), QStringLiteral("--json")});
    ASSERT_EQ(listing.Code, 0) << qPrintable(listing.Err);
    const QJsonArray devices =
        QJsonDocument::fromJson(listing.Out.toUtf8())[QStringLiteral("devices")].toArray();
    ASSERT_EQ(devices.size(), 2) << qPrintable(listing.Out);
    QList<int> positions;
    QStringList transports;
    for (const QJsonValue &device : devices) {
        EXPECT_EQ(device[QStringLiteral("serial")].toString(), shared);
        EXPECT_TRUE(
            device[QStringLiteral("name")].toString().startsWith(QStringLiteral("Acme-Tab-")));
        positions << device[QStringLiteral("position")].toInt();
        transports << device[QStringLiteral("transport_id")].toString();
    }
    EXPECT_EQ(positions, (QList<int>{1, 2}));
    EXPECT_NE(transports[0], transports[1]);

    const QString apk = BuildApk(QStringLiteral("com.example.twins"), QStringLiteral("Twins"));
    ASSERT_EQ(Cli({QStringLiteral("import-apk"), apk}).Code, 0);
    const TCliRun run = Cli({QStringLiteral("--json"), QStringLiteral("install"),
                             QFileInfo(apk).fileName(), QStringLiteral("--serial"), shared});
    ASSERT_EQ(run.Code, 0) << qPrintable(run.Out + run.Err);
    const QJsonArray tasks = Tasks(run);
    ASSERT_EQ(tasks.size(), 2) << qPrintable(run.Out);
    for (const QJsonValue &task : tasks)
        EXPECT_TRUE(task[QStringLiteral("succeeded")].toBool()) << qPrintable(run.Out);
    for (int t = 0; t < 2; ++t)
        EXPECT_EQ(sim.Tablet(t).InstalledPackages(),
                  QStringList{QStringLiteral("com.example.twins")})
            << t;

    // A position chooses one of them.
    const TCliRun off = Cli({QStringLiteral("shutdown"), QStringLiteral("--yes"),
                             QStringLiteral("--position"), QStringLiteral("2")});
    EXPECT_EQ(off.Code, 0) << qPrintable(off.Err);
    EXPECT_NE(sim.Tablet(0).IsPowered(), sim.Tablet(1).IsPowered());
}

// Tablets outside the two-level layout of four-port hubs get no number, with the reason,
// rather than another place's number; a [PLACES] entry numbers one of them by hand.
TEST_F(CliCart, TabletsOutsideTheHubLayoutHaveNoNumberUnlessPlacesNamesThem) {
    ASSERT_TRUE(sim.Start(5)) << qPrintable(sim.ErrorText());
    const QStringList paths = {
        QStringLiteral("1-1"),       // straight on a root port
        QStringLiteral("1-2.3"),     // on a first-level hub
        QStringLiteral("1-3.1.1.2"), // behind a cascaded seven-port hub: one level more
        QStringLiteral("1-4.5.1"),   // port 5 of a seven-port hub
        QStringLiteral("1-4.2.3"),   // a place of the layout
    };
    ASSERT_TRUE(UseListingAdb(program.path(), paths));
    WriteFile(program.path() + QStringLiteral("Config.ini"),
              "[SYSTEM]\nLANGUAGE=EN\n[USB]\nusb1=1\nusb2=2\nusb3=3\nusb4=4\n"
              "[PLACES]\n1-2.3=7\n");

    const TCliRun run = Cli({QStringLiteral("devices"), QStringLiteral("--json")});
    ASSERT_EQ(run.Code, 0) << qPrintable(run.Err);
    QMap<QString, QPair<int, QString>> byPath;
    for (const QJsonValue &device :
         QJsonDocument::fromJson(run.Out.toUtf8())[QStringLiteral("devices")].toArray())
        byPath.insert(device[QStringLiteral("usb_path")].toString(),
                      {device[QStringLiteral("position")].toInt(),
                       device[QStringLiteral("place_reason")].toString()});
    const QString outside = QStringLiteral("not a place of the cart's hub layout");
    EXPECT_EQ(byPath.value(paths[0]), qMakePair(0, outside));
    EXPECT_EQ(byPath.value(paths[1]), qMakePair(7, QString()));
    EXPECT_EQ(byPath.value(paths[2]), qMakePair(0, outside));
    EXPECT_EQ(byPath.value(paths[3]), qMakePair(0, outside));
    EXPECT_EQ(byPath.value(paths[4]), qMakePair(48 + 4 + 3, QString()));
}

TEST_F(CliCart, InstallsTwoImportedApksOnThreeTablets) {
    ASSERT_TRUE(sim.Start({Profile("Tab-A"), Profile("Tab-B"), Profile("Tab-C")}))
        << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    const QString first = BuildApk(QStringLiteral("com.example.first"), QStringLiteral("First"));
    const QString second = BuildApk(QStringLiteral("com.example.second"), QStringLiteral("Second"));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());

    const TCliRun imported = Cli({QStringLiteral("import-apk"), first, second});
    ASSERT_EQ(imported.Code, 0) << qPrintable(imported.Out + imported.Err);
    const QString firstName = QFileInfo(first).fileName();
    const QString secondName = QFileInfo(second).fileName();
    EXPECT_TRUE(QFile::exists(program.path() + SyncAppDir + BracketFileName(firstName)));

    // A new build under the same file name replaces the stored file and its library row once
    // the operator says so.
    ASSERT_EQ(first,
              BuildTestApk(QFileInfo(first).absolutePath(), QStringLiteral("com.example.first"),
                           QStringLiteral("First"), QStringLiteral("2.0")));
    const TCliRun kept = Cli({QStringLiteral("import-apk"), first}, "n\n");
    EXPECT_EQ(kept.Code, 1);
    EXPECT_TRUE(kept.Out.contains(QStringLiteral("not imported"))) << qPrintable(kept.Out);
    EXPECT_NE(ReadFile(program.path() + SyncAppDir + BracketFileName(firstName)), ReadFile(first));
    ASSERT_EQ(Cli({QStringLiteral("import-apk"), QStringLiteral("--yes"), first}).Code, 0);
    EXPECT_EQ(ReadFile(program.path() + SyncAppDir + BracketFileName(firstName)), ReadFile(first));

    const TCliRun library =
        Cli({QStringLiteral("library"), QStringLiteral("apps"), QStringLiteral("--json")});
    ASSERT_EQ(library.Code, 0) << qPrintable(library.Err);
    const QJsonArray apps =
        QJsonDocument::fromJson(library.Out.toUtf8()).object()[QStringLiteral("apps")].toArray();
    ASSERT_EQ(apps.size(), 2) << qPrintable(library.Out);
    QStringList packages;
    for (const QJsonValue &app : apps) {
        packages.append(app[QStringLiteral("package")].toString());
        if (packages.last() == QStringLiteral("com.example.first")) {
            EXPECT_EQ(app[QStringLiteral("version")].toString(), QStringLiteral("2.0"));
        }
    }
    packages.sort();
    EXPECT_EQ(packages, QStringList({"com.example.first", "com.example.second"}));

    // With a stored thread count below the number of slow tablets. It limits the pushes
    // alone (the job tests count the turns); the package managers run beside them.
    SetThreadCount(2);
    for (int i = 0; i < 3; ++i)
        sim.Tablet(i).SetCommandDelay(std::chrono::milliseconds(300));
    const TCliRun run = Cli({QStringLiteral("install"), firstName, secondName});
    ASSERT_EQ(run.Code, 0) << qPrintable(run.Out + run.Err);
    // Header and six tasks, each succeeded.
    const QStringList lines = run.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 7) << qPrintable(run.Out);
    for (int i = 0; i < 3; ++i) {
        QStringList installed = sim.Tablet(i).InstalledPackages();
        installed.sort();
        EXPECT_EQ(installed, packages) << i;
    }
}

// A library left half-written: check reports it and exits 1, --repair asks, mends and exits 0.
TEST_F(CliCart, LibraryCheckReportsAndRepairsWhatDoesNotMatch) {
    const TCliRun clean = Cli({QStringLiteral("library"), QStringLiteral("check")});
    EXPECT_EQ(clean.Code, 0) << qPrintable(clean.Out + clean.Err);
    EXPECT_EQ(clean.Out, QStringLiteral("The library and its files match.\n"));

    ASSERT_TRUE(Db.Open(program.path() + QStringLiteral("data/data.db")));
    ASSERT_TRUE(Db.ExecSQL(QStringLiteral("INSERT INTO tav_app (group_id, apk_name, app_name, "
                                          "version, package) VALUES (0, 'gone.apk', 'G', '1', "
                                          "'com.gone')")));
    Db.Close();
    WriteFile(program.path() + SyncFileDir + QStringLiteral("stray.pdf"), "s");

    const TCliRun found =
        Cli({QStringLiteral("library"), QStringLiteral("check"), QStringLiteral("--json")});
    EXPECT_EQ(found.Code, 1) << qPrintable(found.Out + found.Err);
    const QJsonArray mismatches = QJsonDocument::fromJson(found.Out.toUtf8())
                                      .object()[QStringLiteral("mismatches")]
                                      .toArray();
    ASSERT_EQ(mismatches.size(), 2) << qPrintable(found.Out);
    EXPECT_EQ(mismatches[0][QStringLiteral("kind")].toString(), QStringLiteral("row-without-file"));
    EXPECT_EQ(mismatches[0][QStringLiteral("name")].toString(), QStringLiteral("gone.apk"));
    EXPECT_EQ(mismatches[1][QStringLiteral("kind")].toString(), QStringLiteral("file-without-row"));
    EXPECT_EQ(mismatches[1][QStringLiteral("name")].toString(), QStringLiteral("stray.pdf"));

    // No to the question changes nothing.
    const TCliRun declined = Cli(
        {QStringLiteral("library"), QStringLiteral("check"), QStringLiteral("--repair")}, "n\n");
    EXPECT_EQ(declined.Code, 1);
    EXPECT_TRUE(declined.Out.contains(QStringLiteral("gone.apk"))) << qPrintable(declined.Out);
    EXPECT_TRUE(QFile::exists(program.path() + SyncFileDir + QStringLiteral("stray.pdf")));

    const TCliRun repaired = Cli({QStringLiteral("library"), QStringLiteral("check"),
                                  QStringLiteral("--repair"), QStringLiteral("--yes")});
    EXPECT_EQ(repaired.Code, 0) << qPrintable(repaired.Out + repaired.Err);
    EXPECT_EQ(repaired.Out.split(u'\n', Qt::SkipEmptyParts).last(), QStringLiteral("Repaired."));
    EXPECT_FALSE(QFile::exists(program.path() + SyncFileDir + QStringLiteral("stray.pdf")));
    EXPECT_EQ(Cli({QStringLiteral("library"), QStringLiteral("check")}).Code, 0);
}

// What an import leaves out is in its output, and the exit status says so.
TEST_F(CliCart, ImportsSayWhatTheyLeftOut) {
    const QString tree = sim.TempDir() + QStringLiteral("docs/");
    WriteFile(tree + QStringLiteral("good.txt"), "g");
    WriteFile(tree + QStringLiteral("say \"hi\".txt"), "q");
    const TCliRun folder = Cli({QStringLiteral("import-folder"), tree});
    EXPECT_EQ(folder.Code, 1) << qPrintable(folder.Out + folder.Err);
    EXPECT_TRUE(folder.Out.contains(QStringLiteral("imported ") + tree)) << qPrintable(folder.Out);
    EXPECT_TRUE(folder.Out.contains(QStringLiteral("skipped  say \"hi\".txt: its name holds a "
                                                   "double quote")))
        << qPrintable(folder.Out);

    WriteFile(sim.TempDir() + QStringLiteral("text.apk"), "not a zip");
    const TCliRun apk = Cli({QStringLiteral("import-apk"), QStringLiteral("--json"),
                             sim.TempDir() + QStringLiteral("text.apk")});
    EXPECT_EQ(apk.Code, 1);
    const QJsonArray imports =
        QJsonDocument::fromJson(apk.Out.toUtf8()).object()[QStringLiteral("imports")].toArray();
    ASSERT_EQ(imports.size(), 1) << qPrintable(apk.Out);
    EXPECT_FALSE(imports[0][QStringLiteral("succeeded")].toBool());
    EXPECT_EQ(imports[0][QStringLiteral("reason")].toString(),
              QStringLiteral("aapt cannot read it as an APK, or it names no package"));
    EXPECT_TRUE(QDir(program.path() + SyncAppDir).isEmpty());
}

TEST_F(CliCart, AnInstallFailureExitsOneAndNamesTheTabletInTextAndJson) {
    ASSERT_TRUE(sim.Start({Profile("Tab-A"), Profile("Tab-B"), Profile("Tab-C")}))
        << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    const QString apk = BuildApk(QStringLiteral("com.example.game"), QStringLiteral("Game"));
    ASSERT_EQ(Cli({QStringLiteral("import-apk"), apk}).Code, 0);
    const QString name = QFileInfo(apk).fileName();

    sim.Tablet(1).FailNextInstall(QStringLiteral("INSTALL_FAILED_INSUFFICIENT_STORAGE"));
    const TCliRun text = Cli({QStringLiteral("install"), name});
    EXPECT_EQ(text.Code, 1) << qPrintable(text.Out + text.Err);
    const QStringList failed = text.Out.split(QLatin1Char('\n'))
                                   .filter(QStringLiteral("INSTALL_FAILED_INSUFFICIENT_STORAGE"));
    ASSERT_EQ(failed.size(), 1) << qPrintable(text.Out);
    EXPECT_TRUE(failed[0].contains(QStringLiteral("Acme-Tab-B"))) << qPrintable(failed[0]);

    // The same again as JSON: one task per tablet, matching what happened on each.
    sim.Tablet(2).FailNextInstall(QStringLiteral("INSTALL_FAILED_OLDER_SDK"));
    const TCliRun json = Cli({QStringLiteral("--json"), QStringLiteral("install"), name});
    EXPECT_EQ(json.Code, 1) << qPrintable(json.Err);
    const QJsonArray tasks = Tasks(json);
    ASSERT_EQ(tasks.size(), 3) << qPrintable(json.Out);
    int failures = 0;
    for (const QJsonValue &task : tasks) {
        EXPECT_EQ(task[QStringLiteral("file")].toString(), name);
        EXPECT_TRUE(task[QStringLiteral("finished")].toBool());
        const bool onC = task[QStringLiteral("name")].toString().contains(QStringLiteral("Tab-C"));
        EXPECT_EQ(task[QStringLiteral("succeeded")].toBool(), !onC) << qPrintable(json.Out);
        if (onC) {
            ++failures;
            EXPECT_TRUE(task[QStringLiteral("reason")].toString().contains(
                QStringLiteral("INSTALL_FAILED_OLDER_SDK")));
        }
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(QJsonDocument::fromJson(json.Out.toUtf8())[QStringLiteral("failed")].toInt(), 1);
}

TEST_F(CliCart, AWrongPasswordExitsTwoAndRunsNoTool) {
    ASSERT_TRUE(sim.Start(1)) << qPrintable(sim.ErrorText());
    // tools/ of this program folder: adb behind a probe that notes every run.
    QFile::remove(program.path() + QStringLiteral("tools"));
    const QString tools = program.path() + QStringLiteral("tools/");
    QDir().mkpath(tools);
    const QString marker = sim.TempDir() + QStringLiteral("adb-ran");
    WriteFile(tools + QStringLiteral("adb"),
              QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\nexec '%2' \"$@\"\n")
                  .arg(marker, BinDir() + QStringLiteral("tools/adb"))
                  .toUtf8());
    QFile::setPermissions(tools + QStringLiteral("adb"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const char *tool : {"aapt", "7z"})
        QFile::link(BinDir() + QStringLiteral("tools/") + QLatin1String(tool),
                    tools + QLatin1String(tool));

    WriteFile(passwordFile, "not the password\n");
    for (const QStringList &args :
         {QStringList{QStringLiteral("devices")},
          QStringList{QStringLiteral("shutdown"), QStringLiteral("--yes")},
          QStringList{QStringLiteral("library"), QStringLiteral("apps")}}) {
        const TCliRun run = Cli(args);
        EXPECT_EQ(run.Code, 2) << qPrintable(args.join(QLatin1Char(' ')));
        EXPECT_TRUE(run.Out.isEmpty());
        EXPECT_TRUE(run.Err.contains(QStringLiteral("Wrong password"))) << qPrintable(run.Err);
    }
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_TRUE(sim.Tablet(0).IsPowered());

    // The probe itself works: with the right password adb runs.
    WriteFile(passwordFile, Password.toUtf8() + "\n");
    EXPECT_EQ(Cli({QStringLiteral("devices")}).Code, 0);
    EXPECT_TRUE(QFile::exists(marker));
}

TEST_F(CliCart, SendRecycleAndShutdownWorkOnTheChosenTablets) {
    ASSERT_TRUE(sim.Start({Profile("Tab-A"), Profile("Tab-B")})) << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    const QString source = sim.TempDir() + QStringLiteral("source/");
    WriteFile(source + QStringLiteral("notes.txt"), "hello tablets\n");
    WriteFile(source + QStringLiteral("docs/a.txt"), "a\n");
    WriteFile(source + QStringLiteral("docs/sub/b.txt"), "b\n");
    ASSERT_EQ(Cli({QStringLiteral("import-file"), source + QStringLiteral("notes.txt")}).Code, 0);
    ASSERT_EQ(Cli({QStringLiteral("import-folder"), source + QStringLiteral("docs")}).Code, 0);

    const TCliRun files = Cli({QStringLiteral("library"), QStringLiteral("files")});
    EXPECT_TRUE(files.Out.contains(QStringLiteral("notes.txt"))) << qPrintable(files.Out);
    EXPECT_TRUE(files.Out.contains(QStringLiteral("docs"))) << qPrintable(files.Out);

    // Only the chosen tablet receives the files.
    const TCliRun send = Cli({QStringLiteral("send"), QStringLiteral("notes.txt"),
                              QStringLiteral("docs"), QStringLiteral("--serial"), sim.Serial(0)});
    ASSERT_EQ(send.Code, 0) << qPrintable(send.Out + send.Err);
    const QString sync = sim.SdcardDir(0) + QStringLiteral("syncfile/");
    EXPECT_EQ(ReadFile(sync + QStringLiteral("notes.txt")), QByteArray("hello tablets\n"));
    EXPECT_EQ(ReadFile(sync + QStringLiteral("docs/sub/b.txt")), QByteArray("b\n"));
    EXPECT_FALSE(QFile::exists(sim.SdcardDir(1) + QStringLiteral("syncfile/notes.txt")));

    // A selector that names no attached tablet does nothing at all.
    const TCliRun unknown =
        Cli({QStringLiteral("send"), QStringLiteral("notes.txt"), QStringLiteral("--serial"),
             sim.Serial(1), QStringLiteral("--position"), QStringLiteral("77")});
    EXPECT_EQ(unknown.Code, 1);
    EXPECT_TRUE(unknown.Err.contains(QStringLiteral("position 77"))) << qPrintable(unknown.Err);
    EXPECT_FALSE(QFile::exists(sim.SdcardDir(1) + QStringLiteral("syncfile/notes.txt")));

    // Recycle asks first; anything but yes leaves the files.
    const TCliRun declined = Cli({QStringLiteral("recycle")}, "n\n");
    EXPECT_EQ(declined.Code, 1);
    EXPECT_TRUE(QFile::exists(sync + QStringLiteral("notes.txt")));

    const TCliRun recycle = Cli({QStringLiteral("recycle")}, "yes\n");
    ASSERT_EQ(recycle.Code, 0) << qPrintable(recycle.Out + recycle.Err);
    EXPECT_TRUE(QDir(sync).exists());
    EXPECT_TRUE(QDir(sync).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_EQ(recycle.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 3);

    // Chosen by position, only the second tablet powers off.
    const TCliRun shutdown =
        Cli({QStringLiteral("shutdown"), QStringLiteral("--yes"), QStringLiteral("--position"),
             QString::number(PlacePosition(1, TSimUsbLayout{}, {2, 1}))});
    ASSERT_EQ(shutdown.Code, 0) << qPrintable(shutdown.Out + shutdown.Err);
    EXPECT_TRUE(WaitFor([&] { return !sim.Tablet(1).IsPowered(); }));
    EXPECT_TRUE(sim.Tablet(0).IsPowered());
}

TEST_F(CliCart, AnInterruptStopsAfterTheRunningCommandsAndReportsWhatRan) {
    ASSERT_TRUE(sim.Start({Profile("Tab-A"), Profile("Tab-B")})) << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    const QString first = BuildApk(QStringLiteral("com.example.one"), QStringLiteral("One"));
    const QString second = BuildApk(QStringLiteral("com.example.two"), QStringLiteral("Two"));
    ASSERT_EQ(Cli({QStringLiteral("import-apk"), first, second}).Code, 0);
    for (int i = 0; i < 2; ++i)
        sim.Tablet(i).SetCommandDelay(std::chrono::milliseconds(1000));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), userData);
    process.setProcessEnvironment(env);
    process.start(BinDir() + QStringLiteral("slatehub-cli"),
                  CliArgs({QStringLiteral("--json"), QStringLiteral("install"),
                           QFileInfo(first).fileName(), QFileInfo(second).fileName()}));
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(
        WaitFor([&] { return !sim.Tablet(0).ShellLog().filter(QStringLiteral("pm")).isEmpty(); }));
    process.terminate(); // SIGTERM, as Ctrl-C's SIGINT
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 128 + SIGTERM);

    TCliRun run;
    run.Out = QString::fromUtf8(process.readAllStandardOutput());
    ExpectNoSanitizerReport(QString::fromUtf8(process.readAllStandardError()));
    const QJsonArray tasks = Tasks(run);
    // Each tablet's tasks were there from the start; the install it was in was ended, the
    // second APK never started, and every task is finished.
    EXPECT_EQ(tasks.size(), 4) << qPrintable(run.Out);
    for (const QJsonValue &task : tasks)
        EXPECT_TRUE(task[QStringLiteral("finished")].toBool());
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(sim.Tablet(i).InstalledPackages().contains(QStringLiteral("com.example.two")));
}

TEST_F(CliCart, APasswordFileOrConfigIniThatIsNoRegularFileNeitherHangsNorCounts) {
    // Reading a FIFO would wait for a writer that never comes. (/dev/zero and the other
    // refused kinds are shown in test_cli_units, where growing memory can be watched.)
    const QString fifo = sim.TempDir() + QStringLiteral("password-fifo");
    ASSERT_EQ(mkfifo(qPrintable(fifo), 0600), 0);
    {
        QStringList args = CliArgs({QStringLiteral("library"), QStringLiteral("apps")});
        args[3] = fifo;
        QProcess process;
        process.start(BinDir() + QStringLiteral("slatehub-cli"), args);
        ASSERT_TRUE(process.waitForStarted(10000));
        const bool ended = process.waitForFinished(20000);
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(process.exitCode(), 2);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        ExpectNoSanitizerReport(err);
        EXPECT_TRUE(err.contains(QStringLiteral("is not a regular file"))) << qPrintable(err);
    }

    // Config.ini in a FIFO's place: the defaults, a diagnostic, and the command goes on.
    const QString config = program.path() + QStringLiteral("Config.ini");
    ASSERT_TRUE(QFile::remove(config));
    ASSERT_EQ(mkfifo(qPrintable(config), 0600), 0);
    const TCliRun run = Cli({QStringLiteral("library"), QStringLiteral("apps")}, {}, 20000);
    EXPECT_EQ(run.Code, 0) << qPrintable(run.Err);
    EXPECT_TRUE(run.Err.contains(
        config + QStringLiteral(" is not a regular file; its defaults are in force")))
        << qPrintable(run.Err);
    EXPECT_TRUE(run.Out.startsWith(QStringLiteral("ID"))) << qPrintable(run.Out);
}

TEST_F(CliCart, ATabletModelHoldingEscapesReachesTheTerminalEscaped) {
    // Clears the screen and sets the window title when printed raw.
    const char *model = "Tab\x1b[2J\x1b]0;pwned\x07";
    ASSERT_TRUE(sim.Start({Profile(model)})) << qPrintable(sim.ErrorText());
    const QString shown = QStringLiteral("Acme-Tab\\x1b[2J\\x1b]0;pwned\\x07");

    const TCliRun devices = Cli({QStringLiteral("devices")});
    ASSERT_EQ(devices.Code, 0) << qPrintable(devices.Err);
    EXPECT_TRUE(devices.Out.contains(shown)) << qPrintable(devices.Out);
    EXPECT_FALSE(devices.Out.contains(QLatin1Char('\x1b')));
    EXPECT_FALSE(devices.Out.contains(QLatin1Char('\x07')));

    const TCliRun json = Cli({QStringLiteral("devices"), QStringLiteral("--json")});
    ASSERT_EQ(json.Code, 0) << qPrintable(json.Err);
    EXPECT_FALSE(json.Out.contains(QLatin1Char('\x1b')));
    const QJsonArray array =
        QJsonDocument::fromJson(json.Out.toUtf8()).object()[QStringLiteral("devices")].toArray();
    ASSERT_EQ(array.size(), 1) << qPrintable(json.Out);
    EXPECT_EQ(array[0][QStringLiteral("model")].toString(), QString::fromLatin1(model));

    // The task table names the tablet too.
    const TCliRun shutdown = Cli({QStringLiteral("shutdown"), QStringLiteral("--yes")});
    EXPECT_EQ(shutdown.Code, 0) << qPrintable(shutdown.Out + shutdown.Err);
    EXPECT_TRUE(shutdown.Out.contains(shown)) << qPrintable(shutdown.Out);
    EXPECT_FALSE(shutdown.Out.contains(QLatin1Char('\x1b')));
    EXPECT_FALSE(shutdown.Err.contains(QLatin1Char('\x1b')));
}

// A tablet that takes its time over every command (as one that hangs) is never asked when
// another tablet is chosen: choosing comes before any detail read.
TEST_F(CliCart, ACommandAsksOnlyTheChosenTablets) {
    ASSERT_TRUE(sim.Start({Profile("Tab-A"), Profile("Tab-B"), Profile("Tab-C")}))
        << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    sim.Tablet(1).SetCommandDelay(std::chrono::hours(1));
    for (int t = 0; t < 3; ++t)
        sim.Tablet(t).ClearShellLog();

    const TCliRun recycle = Cli({QStringLiteral("recycle"), QStringLiteral("--yes"),
                                 QStringLiteral("--serial"), sim.Serial(0)});
    EXPECT_EQ(recycle.Code, 0) << qPrintable(recycle.Out + recycle.Err);
    EXPECT_TRUE(recycle.Out.contains(QStringLiteral("Acme-Tab-A"))) << qPrintable(recycle.Out);
    const TCliRun shot = Cli({QStringLiteral("screenshot"), QStringLiteral("--out"),
                              sim.TempDir() + QStringLiteral("shots"), QStringLiteral("--position"),
                              QString::number(PlacePosition(2, TSimUsbLayout{}, {2, 1}))});
    EXPECT_EQ(shot.Code, 0) << qPrintable(shot.Out + shot.Err);

    EXPECT_FALSE(sim.Tablet(0).ShellLog().isEmpty());
    EXPECT_FALSE(sim.Tablet(2).ShellLog().isEmpty());
    EXPECT_EQ(sim.Tablet(1).ShellLog(), QStringList()) << "the wedged tablet was asked";
}

// Each command asks a tablet no more than it needs: a job its name for the task names, in one
// getprop; a screenshot nothing before the capture, an Android 4.4 tablet through a file once
// it refused exec-out; devices everything in one shell call.
TEST_F(CliCart, EachCommandAsksATabletOnlyWhatItNeeds) {
    std::vector<TSimTabletProfile> profiles = {Profile("Tab-A"), Profile("Tab-B")};
    profiles[1].Release = QStringLiteral("7.1.2");
    profiles[1].Sdk = QStringLiteral("25");
    profiles[1].Df = TSimDfStyle::Toybox;
    ASSERT_TRUE(sim.Start(profiles)) << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    const auto logs = [&] {
        QList<QStringList> both;
        for (int t = 0; t < 2; ++t) {
            both.append(sim.Tablet(t).ShellLog());
            sim.Tablet(t).ClearShellLog();
        }
        return both;
    };
    logs();

    const TCliRun recycle = Cli({QStringLiteral("recycle"), QStringLiteral("--yes")});
    ASSERT_EQ(recycle.Code, 0) << qPrintable(recycle.Out + recycle.Err);
    EXPECT_TRUE(recycle.Out.contains(QStringLiteral("Acme-Tab-B"))) << qPrintable(recycle.Out);
    for (const QStringList &log : logs()) {
        ASSERT_EQ(log.size(), 2) << qPrintable(log.join(u'|'));
        EXPECT_EQ(log[0], QStringLiteral("getprop"));
        EXPECT_TRUE(log[1].startsWith(QStringLiteral("rm "))) << qPrintable(log[1]);
    }

    const TCliRun shot = Cli({QStringLiteral("screenshot"), QStringLiteral("--out"),
                              sim.TempDir() + QStringLiteral("s")});
    ASSERT_EQ(shot.Code, 0) << qPrintable(shot.Out + shot.Err);
    const QList<QStringList> shots = logs();
    for (const QStringList &log : shots)
        EXPECT_TRUE(log.filter(QStringLiteral("getprop")).isEmpty() &&
                    log.filter(QStringLiteral("dumpsys")).isEmpty())
            << qPrintable(log.join(u'|'));
    ASSERT_EQ(shots[1].size(), 1) << qPrintable(shots[1].join(u'|'));
    EXPECT_TRUE(shots[1][0].startsWith(QStringLiteral("screencap"))) << qPrintable(shots[1][0]);
    ASSERT_FALSE(shots[0].isEmpty());
    EXPECT_TRUE(shots[0][0].startsWith(QStringLiteral("screencap -p '/sdcard/")))
        << qPrintable(shots[0].join(u'|'));

    const TCliRun devices = Cli({QStringLiteral("devices")});
    ASSERT_EQ(devices.Code, 0) << qPrintable(devices.Err);
    EXPECT_TRUE(devices.Out.contains(QStringLiteral("7.1.2"))) << qPrintable(devices.Out);
    for (const QStringList &log : logs()) {
        ASSERT_EQ(log.size(), 1) << qPrintable(log.join(u'|'));
        EXPECT_TRUE(log[0].contains(QStringLiteral("dumpsys battery"))) << qPrintable(log[0]);
    }
}

// Config.ini ranks root port 2 first, then 1; tablets 0 and 1 hang on root port 1, tablet 2
// on root port 3, which it does not list.
// A full disk: the screen is not "saved", the run exits 1 with the cause, and no empty or
// half file is left under the name. A small tmpfs is the full disk, where the test may mount
// one.
TEST_F(CliCart, AScreenshotOnAFullDiskFailsWithItsCauseAndLeavesNoFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    ASSERT_TRUE(sim.Start({Profile("Tab-A")})) << qPrintable(sim.ErrorText());
    const QString disk = sim.TempDir() + QStringLiteral("full");
    ASSERT_TRUE(QDir().mkpath(disk));
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=64k"), QStringLiteral("tmpfs"), disk}) != 0)
        GTEST_SKIP() << "no tmpfs could be mounted here";
    // Filled to the last byte.
    {
        QFile filler(disk + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    const TCliRun run = Cli({QStringLiteral("screenshot"), QStringLiteral("--out"), disk});
    QStringList left = QDir(disk).entryList(QDir::Files | QDir::Hidden);
    QProcess::execute(QStringLiteral("umount"), {disk});
    EXPECT_EQ(run.Code, 1) << qPrintable(run.Out + run.Err);
    EXPECT_TRUE(run.Out.startsWith(QStringLiteral("failed "))) << qPrintable(run.Out);
    EXPECT_FALSE(run.Out.contains(QStringLiteral("saved "))) << qPrintable(run.Out);
    EXPECT_EQ(left, QStringList{QStringLiteral("filler")});
}

// Outside texts reach standard error escaped, as they reach the tables: a file name holding
// an ESC sequence cannot clear the operator's screen.
TEST_F(CliCart, AFileNameWithControlCharactersReachesStandardErrorEscaped) {
    const QString name = sim.TempDir() + QStringLiteral("a\x1b[2J\x1b]0;title\x07b");
    QProcess process;
    process.start(BinDir() + QStringLiteral("slatehub-cli"),
                  {QStringLiteral("--program-dir"), program.path(),
                   QStringLiteral("--password-file"), name, QStringLiteral("devices")});
    const TCliRun run = FinishCli(process);
    EXPECT_EQ(run.Code, 2);
    EXPECT_FALSE(run.Err.contains(QChar(0x1b))) << qPrintable(run.Err);
    EXPECT_FALSE(run.Err.contains(QChar(0x07))) << qPrintable(run.Err);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("\\x1b[2J"))) << qPrintable(run.Err);
}

TEST_F(CliCart, ScreenshotSavesEachTabletsScreenUnderItsPositionAndSerial) {
    std::vector<TSimTabletProfile> profiles = {Profile("Tab-A"), Profile("Tab-B"),
                                               Profile("Tab-C")};
    profiles[1].ScreenWidth = 600;
    profiles[2].Landscape = true;
    ASSERT_TRUE(sim.Start(profiles)) << qPrintable(sim.ErrorText());
    TSimUsbLayout layout;
    layout.RootPorts = {1, 3};
    layout.TabletsPerRootPort = 2;
    sim.WriteUsbTree(layout);

    // A folder that is not there yet, two levels deep.
    const QString out = sim.TempDir() + QStringLiteral("shots/today");
    const TCliRun run = Cli({QStringLiteral("screenshot"), QStringLiteral("--out"), out});
    ASSERT_EQ(run.Code, 0) << qPrintable(run.Out + run.Err);
    const QStringList names = {QStringLiteral("17-") + sim.Serial(0) + QStringLiteral(".png"),
                               QStringLiteral("18-") + sim.Serial(1) + QStringLiteral(".png"),
                               QStringLiteral("none-") + sim.Serial(2) + QStringLiteral(".png")};
    QStringList files = QDir(out).entryList(QDir::Files);
    files.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(files, expected);
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(ReadFile(out + u'/' + names[t]), sim.Tablet(t).ScreenPng());
    }
    const QStringList lines = run.Out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << qPrintable(run.Out);
    for (const QString &line : lines)
        EXPECT_TRUE(line.startsWith(QStringLiteral("saved "))) << qPrintable(line);

    // Without --out the current folder takes them.
    const QString here = sim.TempDir() + QStringLiteral("here");
    ASSERT_TRUE(QDir().mkpath(here));
    QProcess process;
    StartCli(process, {QStringLiteral("screenshot"), QStringLiteral("--serial"), sim.Serial(1)},
             here);
    const TCliRun plain = FinishCli(process);
    EXPECT_EQ(plain.Code, 0) << qPrintable(plain.Out + plain.Err);
    EXPECT_EQ(QDir(here).entryList(QDir::Files), QStringList({names[1]}));
}

TEST_F(CliCart, AScreenshotOfATabletUnpluggedMidwayFailsAndTheOthersAreSaved) {
    ASSERT_TRUE(sim.Start({Profile("Tab-A"), Profile("Tab-B")})) << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    // Slow enough that its cable goes while the command line is on its first command.
    sim.Tablet(1).SetCommandDelay(std::chrono::seconds(3));
    sim.Tablet(1).ClearShellLog();
    const QString out = sim.TempDir() + QStringLiteral("shots");

    QProcess process;
    StartCli(process, {QStringLiteral("--json"), QStringLiteral("screenshot"),
                       QStringLiteral("--out"), out});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([&] { return !sim.Tablet(1).ShellLog().isEmpty(); }));
    sim.Tablet(1).Unplug();
    const TCliRun run = FinishCli(process);
    EXPECT_EQ(run.Code, 1) << qPrintable(run.Out + run.Err);

    const QJsonObject json = QJsonDocument::fromJson(run.Out.toUtf8()).object();
    EXPECT_EQ(json[QStringLiteral("failed")].toInt(), 1) << qPrintable(run.Out);
    for (const QJsonValue &value : json[QStringLiteral("screenshots")].toArray()) {
        const bool unplugged = value[QStringLiteral("serial")].toString() == sim.Serial(1);
        EXPECT_EQ(value[QStringLiteral("saved")].toBool(), !unplugged) << qPrintable(run.Out);
        if (unplugged) {
            EXPECT_FALSE(value[QStringLiteral("reason")].toString().isEmpty());
        }
    }
    const QStringList files = QDir(out).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << qPrintable(files.join(u' '));
    EXPECT_TRUE(files[0].endsWith(sim.Serial(0) + QStringLiteral(".png")));
    EXPECT_EQ(ReadFile(out + u'/' + files[0]), sim.Tablet(0).ScreenPng());
}

// Android 4.4 has no exec-out: each capture writes a file on the tablet, pulls it and removes
// it. Captures of one tablet at once must not share that file.
TEST_F(CliCart, ConcurrentScreenshotsOfAnOldTabletAllSucceedAndLeaveNoFile) {
    ASSERT_TRUE(sim.Start({Profile("Tab-A")})) << qPrintable(sim.ErrorText());
    ASSERT_EQ(sim.Tablet(0).Profile().Release, QStringLiteral("4.4.4"));
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 10; ++i) {
        runs.push_back(std::make_unique<QProcess>());
        StartCli(*runs.back(), {QStringLiteral("screenshot"), QStringLiteral("--out"),
                                sim.TempDir() + QStringLiteral("shots%1").arg(i)});
    }
    for (int i = 0; i < 10; ++i) {
        const TCliRun run = FinishCli(*runs[i]);
        EXPECT_EQ(run.Code, 0) << i << qPrintable(run.Out + run.Err);
    }
    const QStringList left =
        QDir(sim.SdcardDir(0)).entryList({QStringLiteral("*.png")}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << qPrintable(left.join(u' '));
}

// The picture replaces a link at its name and never writes through it; a tablet whose answer
// never ends fails as too large; standard output that cannot be written is exit 1.
TEST_F(CliCart, ScreenshotWritesAreChecked) {
    ASSERT_TRUE(sim.Start({Profile("Tab-A")})) << qPrintable(sim.ErrorText());
    const QString out = sim.TempDir() + QStringLiteral("shots");
    ASSERT_TRUE(QDir().mkpath(out));
    const QString victim = sim.TempDir() + QStringLiteral("victim");
    WriteFile(victim, "keep me\n");
    const QString name = out + QStringLiteral("/none-") + sim.Serial(0) + QStringLiteral(".png");
    ASSERT_TRUE(QFile::link(victim, name));
    const TCliRun run = Cli({QStringLiteral("screenshot"), QStringLiteral("--out"), out});
    ASSERT_EQ(run.Code, 0) << qPrintable(run.Out + run.Err);
    EXPECT_EQ(ReadFile(victim), QByteArray("keep me\n"));
    EXPECT_FALSE(QFileInfo(name).isSymLink());
    EXPECT_EQ(ReadFile(name), sim.Tablet(0).ScreenPng());
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
              1);

    QProcess full;
    full.setStandardOutputFile(QStringLiteral("/dev/full"));
    StartCli(full, {QStringLiteral("--json"), QStringLiteral("screenshot"), QStringLiteral("--out"),
                    out});
    const TCliRun unwritten = FinishCli(full);
    EXPECT_EQ(unwritten.Code, 1);
    EXPECT_TRUE(unwritten.Err.contains(QStringLiteral("standard output")))
        << qPrintable(unwritten.Err);

    sim.Tablet(0).SetFlood(true);
    const TCliRun flooded = Cli({QStringLiteral("screenshot"), QStringLiteral("--out"), out});
    sim.Tablet(0).SetFlood(false);
    EXPECT_EQ(flooded.Code, 1);
    EXPECT_TRUE(flooded.Out.startsWith(QStringLiteral("failed"))) << qPrintable(flooded.Out);
    EXPECT_TRUE(flooded.Out.contains(QStringLiteral("the tablet's answer is too large")))
        << qPrintable(flooded.Out + flooded.Err);
}

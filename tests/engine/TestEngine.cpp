// Engines and their carts against simulated tablets, through the real adb.

#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "common/TavLanguage.h"
#include "device/AdbServer.h"
#include "device/DeviceRegistry.h"
#include "engine/Cart.h"
#include "engine/Engine.h"
#include "sim/testing/SimFixture.h"

#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEngineOptions OptionsFor(const TTempProgramDir &program, const TSimFixture &sim) {
    TEngineOptions options;
    options.ProgramFolder = program.path();
    options.MakeFolders = false;
    options.AdbPort = QString::number(sim.ServerPort());
    return options;
}

QSet<QString> SerialsOf(const TDeviceList &tablets) {
    QSet<QString> serials;
    for (const TDeviceInfoPtr &tablet : tablets)
        serials.insert(tablet->Serial);
    return serials;
}

QSet<QString> SerialsOf(const TSimFixture &sim) {
    QSet<QString> serials;
    for (int i = 0; i < sim.Count(); ++i)
        serials.insert(sim.Serial(i));
    return serials;
}

} // namespace

// Two carts, each behind an adb server of its own, driven from one process by two engines:
// neither sees the other's tablets, and each job's tasks stay in its own cart's log.
TEST(Engine, TwoEnginesOnTwoCartsKeepTheirTabletsAndTasksApart) {
    TTempProgramDir program;
    TSimFixture first;
    ASSERT_TRUE(first.Start(2)) << qPrintable(first.ErrorText());
    TSimFixture second;
    ASSERT_TRUE(second.Start(3)) << qPrintable(second.ErrorText());
    ASSERT_NE(first.ServerPort(), second.ServerPort());

    TEngine one(OptionsFor(program, first));
    TEngine two(OptionsFor(program, second));
    ASSERT_TRUE(one.Error().isEmpty()) << qPrintable(one.Error());
    const TCartListing oneTablets = one.LocalCart().ListOnce();
    const TCartListing twoTablets = two.LocalCart().ListOnce();
    ASSERT_TRUE(oneTablets.Listed && twoTablets.Listed);
    EXPECT_EQ(SerialsOf(oneTablets.Tablets), SerialsOf(first));
    EXPECT_EQ(SerialsOf(twoTablets.Tablets), SerialsOf(second));
    for (const TDeviceInfoPtr &tablet : oneTablets.Tablets)
        EXPECT_EQ(tablet->Server.Port, QString::number(first.ServerPort()));

    // The same job on both carts at once.
    const TJobChoice recycle{TJobKind::Recycle, {}};
    one.Start(one.LocalCart(), one.Plan(one.LocalCart(), recycle, oneTablets.Tablets));
    two.Start(two.LocalCart(), two.Plan(two.LocalCart(), recycle, twoTablets.Tablets));
    ASSERT_TRUE(one.Jobs().Wait(std::chrono::seconds(60)));
    ASSERT_TRUE(two.Jobs().Wait(std::chrono::seconds(60)));

    const auto check = [](const TEngine &engine, const TSimFixture &sim) {
        const QList<TTaskInfo> tasks = engine.LocalCart().Tasks()->Copy();
        ASSERT_EQ(tasks.size(), sim.Count());
        QSet<QString> serials;
        for (const TTaskInfo &task : tasks) {
            EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskReason);
            serials.insert(task.Serial);
        }
        EXPECT_EQ(serials, SerialsOf(sim));
    };
    check(one, first);
    check(two, second);
    for (TSimFixture *sim : {&first, &second})
        for (int i = 0; i < sim->Count(); ++i)
            EXPECT_EQ(sim->Tablet(i).ShellLog().filter(QStringLiteral("rm ")).size(), 1) << i;
}

// adb servers are shared per port: a server another account started there would run our
// commands on its tablets, with its keys. The cart runs nothing and says whose it is.
TEST(Cart, RefusesTheAdbServerOfAnotherAccount) {
    if (geteuid() != 0)
        GTEST_SKIP() << "starting a server as another account (nobody) takes root";
    QTemporaryDir scratch;
    const QString home = scratch.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(chmod(QFile::encodeName(scratch.path()).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(home).constData(), 0777), 0);
    const int port = PickFreePort();
    ASSERT_NE(port, 0);
    const QString portText = QString::number(port);

    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    // No scan of 5555..5585 for a developer's emulators.
    env.insert(QStringLiteral("ADB_LOCAL_TRANSPORT_MAX_PORT"), QStringLiteral("5553"));
    server.setProcessEnvironment(env);
    server.start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                  QStringLiteral("--clear-groups"), BinDir() + QStringLiteral("tools/adb"),
                  QStringLiteral("-P"), portText, QStringLiteral("nodaemon"),
                  QStringLiteral("server")});
    ASSERT_TRUE(server.waitForStarted());
    const auto listening = [&] { return !Adb::ListenersOnPort(quint16(port)).isEmpty(); };
    ASSERT_TRUE(WaitFor(listening, std::chrono::seconds(10))) << server.readAll().toStdString();

    TTempProgramDir program;
    TCart cart(QStringLiteral("local"), TAdbServer{portText}, {});
    const TCartListing listing = cart.ListOnce();
    EXPECT_FALSE(listing.Listed);
    EXPECT_TRUE(listing.Error.contains(QStringLiteral("nobody")) &&
                listing.Error.contains(portText) &&
                listing.Error.contains(QStringLiteral("ANDROID_ADB_SERVER_PORT")))
        << qPrintable(listing.Error);

    TDeviceRegistry &registry = cart.MakeRegistry(scratch.filePath(QStringLiteral("thumbs/")));
    registry.RefreshPass();
    EXPECT_EQ(registry.ServerProblem(), listing.Error);
    EXPECT_TRUE(registry.Devices().isEmpty());
    // Nor does a refresh stop it.
    Adb::StopOwnServer(cart.Server());
    EXPECT_TRUE(listening());
    EXPECT_EQ(server.state(), QProcess::Running);

    server.kill();
    server.waitForFinished();
}

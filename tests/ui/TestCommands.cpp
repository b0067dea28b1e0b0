#include "TestSettingsFixture.h"
#include "UiTestSupport.h"

#include "common/TavLanguage.h"
#include "device/AdbServer.h"
#include "device/Turns.h"
#include "jobs/JobExecutor.h"
#include "jobs/TaskInfo.h"
#include "jobs/TaskLog.h"
#include "sim/testing/SimFixture.h"
#include "store/AppBusiness.h"
#include "store/Library.h"
#include "ui/MainCommands.h"
#include "ui/SelectBase.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Ticks the rows of a selection window and presses its action button.
void TickAndConfirm(const QList<int> &rows) {
    AnswerModal([rows](QWidget *window) {
        auto *form = qobject_cast<TFormSelectBase *>(window);
        ASSERT_NE(form, nullptr);
        for (int row : rows)
            Tick(form->ListViewItems, row);
        form->ActionButton->click();
    });
}

class CommandsTest : public TSettingsLibraryTest {
protected:
    void SetUp() override {
        TSettingsLibraryTest::SetUp();
        ASSERT_TRUE(sim.Start(2)) << qPrintable(sim.ErrorText());
        for (int i = 0; i < 2; ++i) {
            auto device = std::make_shared<TDeviceInfo>();
            device->Serial = sim.Serial(i);
            device->Position = i + 1;
            devices.append(device);
        }
        hint.hide();
        timer.setInterval(3000);
        MainCommands::BindTaskHint(&hint, &timer);
        context.IconFolder = iconDir;
        context.CollectTickedDevices = [this] {
            ++collected;
            TDeviceList ticked;
            for (const TDeviceInfoPtr &device : devices)
                if (ticking)
                    ticked.append(device);
            return ticked;
        };
        context.RequestRefresh = [this] { ++refreshes; };
        context.TaskHint = &hint;
        context.TimerHideHint = &timer;
        TEngineOptions options;
        options.ProgramFolder = program.path();
        engine = std::make_unique<TEngine>(options);
        ASSERT_TRUE(engine->Error().isEmpty()) << qPrintable(engine->Error());
        tasks = engine->LocalCart().Tasks();
        context.Engine = engine.get();
        context.Cart = &engine->LocalCart();
    }
    void TearDown() override {
        EXPECT_TRUE(engine->Jobs().Wait(std::chrono::seconds(60)));
        engine.reset();
        TSettingsLibraryTest::TearDown();
    }
    bool NoneInJob() const {
        for (const TDeviceInfoPtr &device : devices)
            if (device->InJob)
                return false;
        return true;
    }
    QString LibraryApk(const QString &package) {
        const QString apk =
            BuildTestApk(sim.TempDir(), package, QStringLiteral("Label"), QStringLiteral("1.0"));
        EXPECT_FALSE(apk.isEmpty());
        const QString name = package + QStringLiteral(".apk");
        EXPECT_TRUE(QFile::copy(apk, Library::LibraryApkPath(program.path(), name)));
        InsertApp(QStringLiteral("0"), name, QStringLiteral("Label"), QStringLiteral("1.0"),
                  package);
        return apk;
    }

    TSimFixture sim;
    TDeviceList devices;
    TCommandContext context;
    QWidget hint;
    QTimer timer;
    bool ticking = true;
    int collected = 0, refreshes = 0;
    std::unique_ptr<TEngine> engine;
    std::shared_ptr<TTaskLog> tasks;
};

TEST_F(CommandsTest, NothingTickedGivesEachCommandsMessage) {
    ticking = false;
    auto lang = TTavLanguage::Current();
    const std::pair<bool (*)(const TCommandContext &), QString> commands[] = {
        {MainCommands::InstallApp, lang->MAIN_PROMPT_PLEASE_SEL_INSTALL_APP_DEVICE()},
        {MainCommands::UninstallApp, lang->MAIN_PROMPT_PLEASE_SEL_UNINSTALL_APP_DEVICE()},
        {MainCommands::SendFile, lang->MAIN_PROMPT_PLEASE_SEL_SEND_FILE_DEVICE()},
        {MainCommands::DeleteFile, lang->MAIN_PROMPT_PLEASE_SEL_DEL_FILE_DEVICE()},
        {MainCommands::Shutdown, lang->MAIN_PROMPT_PLEASE_SEL_SHUTDOWN_DEVICE()},
    };
    for (auto [command, message] : commands) {
        messages.clear();
        EXPECT_FALSE(command(context));
        EXPECT_EQ(messages, QStringList{message});
    }
    EXPECT_EQ(lang->MAIN_PROMPT_PLEASE_SEL_INSTALL_APP_DEVICE(),
              QStringLiteral("请选择要安装应用的设备！"));
    EXPECT_TRUE(tasks->Copy().isEmpty());
    EXPECT_FALSE(hint.isVisibleTo(nullptr));
}

// No to the question, or a selection window left without OK: nothing starts and no tablet
// is taken.
TEST_F(CommandsTest, NoAndCancelStartNothing) {
    answer = TAnswer::No;
    EXPECT_FALSE(MainCommands::DeleteFile(context));
    EXPECT_FALSE(MainCommands::Shutdown(context));
    LibraryApk(QStringLiteral("com.example.cancel"));
    AnswerModal([](QWidget *window) { qobject_cast<QDialog *>(window)->reject(); });
    EXPECT_FALSE(MainCommands::InstallApp(context));
    EXPECT_TRUE(NoneInJob());
    EXPECT_TRUE(tasks->Copy().isEmpty());
    EXPECT_TRUE(sim.Tablet(0).IsPowered());
    EXPECT_TRUE(sim.Tablet(0).InstalledPackages().isEmpty());
}

TEST_F(CommandsTest, InstallAndUninstallOverTheTickedTablets) {
    LibraryApk(QStringLiteral("com.example.alpha"));
    LibraryApk(QStringLiteral("com.example.beta"));
    TickAndConfirm({0, 1});
    ASSERT_TRUE(MainCommands::InstallApp(context));
    EXPECT_TRUE(hint.isVisibleTo(nullptr));
    EXPECT_TRUE(timer.isActive());
    const QStringList both{QStringLiteral("com.example.alpha"), QStringLiteral("com.example.beta")};
    EXPECT_TRUE(WaitFor(
        [&] {
            return sim.Tablet(0).InstalledPackages() == both &&
                   sim.Tablet(1).InstalledPackages() == both;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(engine->Jobs().Wait(std::chrono::seconds(30)));
    EXPECT_TRUE(NoneInJob());

    // The uninstall window returns package names; the job hands the tablets back.
    TickAndConfirm({1});
    ASSERT_TRUE(MainCommands::UninstallApp(context));
    EXPECT_TRUE(WaitFor(
        [&] {
            return sim.Tablet(0).InstalledPackages() ==
                       QStringList{QStringLiteral("com.example.alpha")} &&
                   sim.Tablet(1).InstalledPackages() ==
                       QStringList{QStringLiteral("com.example.alpha")};
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(engine->Jobs().Wait(std::chrono::seconds(30)));
    EXPECT_TRUE(NoneInJob());
}

TEST_F(CommandsTest, SendRecycleAndShutdown) {
    QFile file(program.path() + SyncFileDir + QStringLiteral("notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    ASSERT_TRUE(AddFile(QStringLiteral("notes.txt"), QStringLiteral("5B")));
    TickAndConfirm({0});
    ASSERT_TRUE(MainCommands::SendFile(context));
    auto pushed = [&](int tablet) {
        return QFile::exists(sim.SdcardDir(tablet) + SyncName + QStringLiteral("/notes.txt"));
    };
    EXPECT_TRUE(WaitFor([&] { return pushed(0) && pushed(1); }, std::chrono::seconds(60)));
    ASSERT_TRUE(engine->Jobs().Wait(std::chrono::seconds(30)));
    EXPECT_TRUE(NoneInJob());

    answer = TAnswer::Yes;
    ASSERT_TRUE(MainCommands::DeleteFile(context));
    EXPECT_TRUE(WaitFor([&] { return !pushed(0) && !pushed(1); }, std::chrono::seconds(60)));
    ASSERT_TRUE(engine->Jobs().Wait(std::chrono::seconds(30)));
    EXPECT_TRUE(NoneInJob());

    ASSERT_TRUE(MainCommands::Shutdown(context));
    EXPECT_TRUE(WaitFor([&] { return !sim.Tablet(0).IsPowered() && !sim.Tablet(1).IsPowered(); },
                        std::chrono::seconds(60)));
    ASSERT_TRUE(engine->Jobs().Wait(std::chrono::seconds(30)));
    EXPECT_TRUE(NoneInJob());
}

// The detail window's request: one job on that tablet alone, whatever else is ticked.
TEST_F(CommandsTest, UninstallFromTheDetailWindowTouchesOneTablet) {
    for (int i = 0; i < 2; ++i)
        for (const char *package : {"com.example.one", "com.example.two"}) {
            const QString apk = BuildTestApk(sim.TempDir(), QString::fromLatin1(package),
                                             QStringLiteral("L"), QStringLiteral("1"));
            ASSERT_TRUE(
                sim.AdbOn(i, {QStringLiteral("install"), apk}).contains(QStringLiteral("Success")));
        }
    MainCommands::UninstallFromDevice(
        context, devices[1],
        {QStringLiteral("com.example.one"), QStringLiteral("com.example.two")});
    EXPECT_TRUE(WaitFor([&] { return sim.Tablet(1).InstalledPackages().isEmpty(); },
                        std::chrono::seconds(60)));
    ASSERT_TRUE(engine->Jobs().Wait(std::chrono::seconds(30)));
    EXPECT_EQ(sim.Tablet(0).InstalledPackages().size(), 2);
    EXPECT_EQ(collected, 0);
    EXPECT_TRUE(NoneInJob());
}

// The hint hides 3 s after the first command; a second one does not prolong it.
TEST_F(CommandsTest, TaskHintShowsOnceForItsTime) {
    timer.setInterval(300);
    MainCommands::ShowTaskHint(&hint, &timer);
    const int remaining = timer.remainingTime();
    MainCommands::ShowTaskHint(&hint, &timer);
    EXPECT_LE(timer.remainingTime(), remaining);
    EXPECT_TRUE(hint.isVisibleTo(nullptr));
    EXPECT_TRUE(WaitFor([&] { return !hint.isVisibleTo(nullptr); }, std::chrono::seconds(5)));
    EXPECT_FALSE(timer.isActive());
}

TEST_F(CommandsTest, MenuLabelsTurnBlueUnderThePointer) {
    QLabel label(QStringLiteral("安装应用"));
    MainCommands::BindMenuLabelColours({&label});
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&label, &enter);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&label, &leave);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(Qt::black));
}

// Refresh stops the adb server started from our tools/ and no other adb. Our tools/ holds
// its own copy of adb here, so the stop reaches only the server this test starts from it;
// the simulator's server, run by the build's adb, stands for every other adb.
// The refresh stops the cart's adb server and nothing else: a server of the same tools/adb on
// another port, as another copy of the program might run, goes on.
TEST_F(CommandsTest, RefreshStopsOnlyTheCartsServer) {
    ASSERT_TRUE(UseOwnAdbCopy(program.path()));
    const QString tools = program.path() + QStringLiteral("tools");
    const int ownPort = sim.ServerPort() + 1;
    QProcess own;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(ownPort));
    own.setProcessEnvironment(env);
    own.start(tools + QStringLiteral("/adb"),
              {QStringLiteral("nodaemon"), QStringLiteral("server")});
    ASSERT_TRUE(own.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return Listening(ownPort); }, std::chrono::seconds(10)));
    const QList<Adb::TListeningSocket> before = Adb::ListenersOnPort(quint16(sim.ServerPort()));
    ASSERT_FALSE(before.isEmpty());

    MainCommands::RefreshDevice(context);
    EXPECT_EQ(refreshes, 1);
    // The cart's server went: whatever listens there now is a new one.
    EXPECT_TRUE(WaitFor([&] { return Adb::ListenersOnPort(quint16(sim.ServerPort())) != before; },
                        std::chrono::seconds(10)));
    EXPECT_EQ(own.state(), QProcess::Running);
    EXPECT_TRUE(Listening(ownPort));
    EXPECT_TRUE(sim.WaitForCart());
    own.kill();
    own.waitForFinished(10000);
}

} // namespace

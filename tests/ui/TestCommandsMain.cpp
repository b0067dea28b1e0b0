// The commands from the main window itself, over ticked simulated tablets: the registry
// collects the tablets, the jobs run through the real adb, the grid stays.

#include "../support/TestSupport.h"
#include "StoreTestSupport.h"
#include "UiTestSupport.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/AdbServer.h"
#include "jobs/JobExecutor.h"
#include "jobs/TaskInfo.h"
#include "jobs/TaskLog.h"
#include "sim/testing/SimFixture.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "store/Library.h"
#include "ui/ClickLabel.h"
#include "ui/DeviceDetailed.h"
#include "ui/DeviceGrid.h"
#include "ui/Login.h"
#include "ui/Main.h"
#include "ui/SelectBase.h"
#include "ui/TaskView.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString Password = QStringLiteral("cmd-pass");

// The next selection window that opens: the first item ticked, then its button.
void ChooseFirstItem() {
    AnswerModal([](QWidget *window) {
        auto *select = qobject_cast<TFormSelectBase *>(window);
        ASSERT_NE(select, nullptr);
        select->ListViewItems->topLevelItem(0)->setCheckState(0, Qt::Checked);
        select->ActionButton->click();
    });
}

class MainCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        qputenv("XDG_DATA_HOME", (scratch.path() + QStringLiteral("/xdg")).toUtf8());
        qputenv("TMPDIR", (scratch.path() + QStringLiteral("/tmp")).toUtf8());
        formerCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", (scratch.path() + QStringLiteral("/cache")).toUtf8());
        QDir().mkpath(scratch.path() + QStringLiteral("/tmp"));
        // tools/ of its own, with its own adb: the refresh command stops only what runs
        // from here, which is nothing but what this test starts.
        ASSERT_TRUE(UseOwnAdbCopy(program.path()));
        ASSERT_FALSE(CopyDeliveredDb(program.path()).isEmpty());
        ASSERT_TRUE(Db.Open(program.path() + QStringLiteral("data/data.db")));
        ASSERT_TRUE(SetConfigValue(ConfigTypePassword, StrToMD5(Password)));
        Db.Close();

        ASSERT_TRUE(sim.Start(Tablets())) << qPrintable(sim.ErrorText());
        sim.WriteUsbTree();
        QFile config(program.path() + QStringLiteral("Config.ini"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("[SYSTEM]\nLANGUAGE=CN\n[USB]\nusb1=1\n");
        config.close();

        form = std::make_unique<TFormMain>(program.path());
        AnswerModal([](QWidget *window) {
            auto *login = qobject_cast<TFormLogin *>(window);
            ASSERT_NE(login, nullptr);
            login->EditPassword->setText(Password);
            QTest::keyClick(login->EditPassword, Qt::Key_Return);
        });
        form->show();
        ASSERT_TRUE(
            WaitFor([&] { return !QApplication::activeModalWidget() && Rows() == Tablets(); },
                    std::chrono::seconds(40)));
        messages.Shown.clear();
    }
    void TearDown() override {
        EXPECT_TRUE(form->Jobs().Wait(std::chrono::seconds(60)));
        form.reset();
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("TMPDIR");
        qputenv("XDG_CACHE_HOME", formerCache);
    }

    virtual int Tablets() const { return 2; }
    int Rows() const { return form->DeviceModel->TabletCount(); }
    int TabletOfRow(int row) const {
        return form->DeviceModel->Serial(row) == sim.Serial(0) ? 0 : 1;
    }
    bool NoneInJob() const {
        for (const TDeviceInfoPtr &device : form->Device()->Devices())
            if (device->InJob)
                return false;
        return true;
    }
    void InsertApk(const QString &package) {
        const QString apk =
            BuildTestApk(sim.TempDir(), package, QStringLiteral("L"), QStringLiteral("1"));
        ASSERT_FALSE(apk.isEmpty());
        const QString name = package + QStringLiteral(".apk");
        ASSERT_TRUE(QFile::copy(apk, Library::LibraryApkPath(program.path(), name)));
        ASSERT_TRUE(Db.ExecSQL(QStringLiteral("INSERT INTO tav_app (group_id, apk_name, app_name, "
                                              "version, package) VALUES (0, ?, 'L', '1', ?)"),
                               {name, package}));
    }

    QTemporaryDir scratch;
    QByteArray formerCache;
    TTempProgramDir program;
    TSimFixture sim;
    TMessageRecorder messages{TAnswer::Yes};
    std::unique_ptr<TFormMain> form;
};

TEST_F(MainCommandsTest, NothingTickedGivesEachCommandsMessage) {
    form->ActionSelectCancel->trigger();
    auto lang = TTavLanguage::Current();
    const std::pair<QAction *, QString> commands[] = {
        {form->ActionInstallApp, lang->MAIN_PROMPT_PLEASE_SEL_INSTALL_APP_DEVICE()},
        {form->ActionUninstallApp, lang->MAIN_PROMPT_PLEASE_SEL_UNINSTALL_APP_DEVICE()},
        {form->ActionSendFile, lang->MAIN_PROMPT_PLEASE_SEL_SEND_FILE_DEVICE()},
        {form->ActionDeleteFile, lang->MAIN_PROMPT_PLEASE_SEL_DEL_FILE_DEVICE()},
        {form->ActionShutdown, lang->MAIN_PROMPT_PLEASE_SEL_SHUTDOWN_DEVICE()},
    };
    for (auto [action, message] : commands) {
        messages.Shown.clear();
        action->trigger();
        EXPECT_EQ(messages.Texts(), QStringList{message});
    }
    EXPECT_FALSE(form->PanelTaskHint->isVisible());
}

TEST_F(MainCommandsTest, InstallUninstallSendRecycleAndShutdown) {
    InsertApk(QStringLiteral("com.example.main"));
    const QStringList installed{QStringLiteral("com.example.main")};
    const auto lang = TTavLanguage::Current();
    // Each of the three asks first: its items by label, their bytes, the tablets.
    const auto question = [&](int at) {
        return at < messages.Shown.size() ? messages.Shown.at(at)
                                          : std::pair<QString, TMessageKind>();
    };
    const qint64 apkBytes =
        QFileInfo(Library::LibraryApkPath(program.path(), QStringLiteral("com.example.main.apk")))
            .size();
    ChooseFirstItem();
    form->ActionInstallApp->trigger();
    EXPECT_EQ(question(0).first, TTavLanguage::Format(lang->INSTALL_APP_PROMPT_CONFIRM_INSTALL(),
                                                      {QStringLiteral("1"), BytesText(apkBytes),
                                                       QStringLiteral("2")}) +
                                     QStringLiteral("\n\nL"));
    EXPECT_EQ(question(0).second, TMessageKind::Question);
    EXPECT_TRUE(form->PanelTaskHint->isVisible());
    EXPECT_TRUE(WaitFor(
        [&] {
            return sim.Tablet(0).InstalledPackages() == installed &&
                   sim.Tablet(1).InstalledPackages() == installed;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(form->Jobs().Wait(std::chrono::seconds(30)));
    EXPECT_TRUE(NoneInJob());

    // Only the first row ticked from here on.
    form->DeviceModel->SetTicked(1, false);
    const int tablet = TabletOfRow(0);
    const int other = 1 - tablet;
    AnswerModal([](QWidget *window) {
        auto *form = qobject_cast<TFormSelectBase *>(window);
        ASSERT_NE(form, nullptr);
        form->CheckBoxSelectAll->click();
        form->ActionButton->click();
    });
    form->ActionUninstallApp->trigger();
    // Removing: No is the default.
    EXPECT_EQ(question(1),
              std::make_pair(TTavLanguage::Format(lang->UNINSTALL_APP_PROMPT_CONFIRM_UNINSTALL(),
                                                  {QStringLiteral("1"), QStringLiteral("1")}) +
                                 QStringLiteral("\n\nL"),
                             TMessageKind::CautiousQuestion));
    EXPECT_TRUE(WaitFor([&] { return sim.Tablet(tablet).InstalledPackages().isEmpty(); },
                        std::chrono::seconds(60)));
    ASSERT_TRUE(form->Jobs().Wait(std::chrono::seconds(30)));
    EXPECT_EQ(sim.Tablet(other).InstalledPackages(), installed);
    EXPECT_TRUE(NoneInJob());

    QFile file(program.path() + SyncFileDir + QStringLiteral("clip.mp4"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2048, 'v'));
    file.close();
    ASSERT_TRUE(AddFile(QStringLiteral("clip.mp4"), QStringLiteral("2.00K")));
    ChooseFirstItem();
    form->ActionSendFile->trigger();
    EXPECT_EQ(
        question(2).first,
        TTavLanguage::Format(lang->SEND_FILE_PROMPT_CONFIRM_SEND(),
                             {QStringLiteral("1"), QStringLiteral("2.0 KB"), QStringLiteral("1")}) +
            QStringLiteral("\n\nclip.mp4"));
    const QString pushed = sim.SdcardDir(tablet) + SyncName + QStringLiteral("/clip.mp4");
    EXPECT_TRUE(WaitFor([&] { return QFile::exists(pushed); }, std::chrono::seconds(60)));
    ASSERT_TRUE(form->Jobs().Wait(std::chrono::seconds(30)));
    EXPECT_FALSE(QFile::exists(sim.SdcardDir(other) + SyncName + QStringLiteral("/clip.mp4")));

    // No to the question starts nothing.
    messages.Shown.clear();
    messages.Answer = TAnswer::No;
    form->ActionDeleteFile->trigger();
    form->ActionShutdown->trigger();
    EXPECT_EQ(messages.Texts(),
              (QStringList{TTavLanguage::Current()->MAIN_PROMPT_CONFIRM_DEL_FILE(),
                           TTavLanguage::Current()->MAIN_PROMPT_CONFIRM_SHUTDOWN_DEVICE()}));
    ASSERT_TRUE(form->Jobs().Wait(std::chrono::seconds(30)));
    EXPECT_TRUE(QFile::exists(pushed));
    EXPECT_TRUE(sim.Tablet(tablet).IsPowered());
    EXPECT_TRUE(NoneInJob());

    messages.Answer = TAnswer::Yes;
    form->ActionDeleteFile->trigger();
    EXPECT_TRUE(WaitFor([&] { return !QFile::exists(pushed); }, std::chrono::seconds(60)));
    ASSERT_TRUE(form->Jobs().Wait(std::chrono::seconds(30)));
    EXPECT_TRUE(NoneInJob());
    form->ActionShutdown->trigger();
    EXPECT_TRUE(WaitFor([&] { return !sim.Tablet(tablet).IsPowered(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(form->Jobs().Wait(std::chrono::seconds(30)));
    EXPECT_TRUE(sim.Tablet(other).IsPowered());
}

// The detail window of the highlighted tile uninstalls from that tablet only.
TEST_F(MainCommandsTest, DetailWindowUninstallsFromItsTablet) {
    for (int i = 0; i < 2; ++i) {
        const QString apk = BuildTestApk(sim.TempDir(), QStringLiteral("com.example.detail"),
                                         QStringLiteral("D"), QStringLiteral("1"));
        ASSERT_TRUE(
            sim.AdbOn(i, {QStringLiteral("install"), apk}).contains(QStringLiteral("Success")));
    }
    form->ActionDeviceDetailed->trigger(); // no highlighted tile: nothing opens
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    form->ListViewDevice->setCurrentIndex(form->DeviceModel->index(1));
    const int tablet = TabletOfRow(1);
    AnswerModal([](QWidget *window) {
        auto *detail = qobject_cast<TFormDeviceDetailed *>(window);
        ASSERT_NE(detail, nullptr);
        ASSERT_TRUE(WaitFor([detail] { return !detail->Loading(); }, std::chrono::seconds(30)));
        ASSERT_EQ(detail->ListViewApp->topLevelItemCount(), 1);
        detail->ListViewApp->topLevelItem(0)->setCheckState(0, Qt::Checked);
        detail->ButtonUninstallApp->click();
        detail->reject();
    });
    form->ActionDeviceDetailed->trigger();
    EXPECT_TRUE(WaitFor([&] { return sim.Tablet(tablet).InstalledPackages().isEmpty(); },
                        std::chrono::seconds(60)));
    ASSERT_TRUE(form->Jobs().Wait(std::chrono::seconds(30)));
    EXPECT_EQ(sim.Tablet(1 - tablet).InstalledPackages().size(), 1);
}

// Refresh stops the adb server run from our tools/ and no other; the grid stays filled.
TEST_F(MainCommandsTest, RefreshStopsOnlyTheCartsServerAndTheGridComesBack) {
    const int ownPort = sim.ServerPort() + 1;
    QProcess own;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(ownPort));
    own.setProcessEnvironment(env);
    own.start(program.path() + QStringLiteral("tools/adb"),
              {QStringLiteral("nodaemon"), QStringLiteral("server")});
    ASSERT_TRUE(own.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return Listening(ownPort); }, std::chrono::seconds(10)));
    const QList<Adb::TListeningSocket> before = Adb::ListenersOnPort(quint16(sim.ServerPort()));

    form->ButtonRefreshDevice->click();
    EXPECT_TRUE(WaitFor([&] { return Adb::ListenersOnPort(quint16(sim.ServerPort())) != before; },
                        std::chrono::seconds(10)));
    EXPECT_EQ(own.state(), QProcess::Running);
    EXPECT_TRUE(WaitFor([&] { return !form->Device()->Refreshing() && Rows() == 2; },
                        std::chrono::seconds(30)));
    own.kill();
    own.waitForFinished(10000);
}

TEST_F(MainCommandsTest, MenuLabelsTurnBlueUnderThePointer) {
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(form->LabelSendFile, &enter);
    EXPECT_EQ(form->LabelSendFile->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(form->LabelSendFile, &leave);
    EXPECT_EQ(form->LabelSendFile->palette().color(QPalette::WindowText), QColor(Qt::black));
}

class MainCommandsCart : public MainCommandsTest {
protected:
    int Tablets() const override { return 16; }
};

// A refresh while an install runs stops no adb server under it: with Yes it waits for the
// tasks, all of which succeed, and then lists the tablets again.
TEST_F(MainCommandsCart, RefreshDuringAnInstallWaitsForItsTasks) {
    // The tablets' server runs from the program's own tools/, as it does on the operator's
    // PC, so a refresh that stopped it would cut the installs off.
    const QString adb = program.path() + QStringLiteral("tools/adb");
    ASSERT_EQ(QProcess::execute(adb, {QStringLiteral("kill-server")}), 0);
    // The server that was told to go may still hold the port for a moment.
    ASSERT_TRUE(
        WaitFor([&] { return QProcess::execute(adb, {QStringLiteral("start-server")}) == 0; },
                std::chrono::seconds(20)));
    ASSERT_TRUE(sim.WaitForCart());
    // The server's notices show the tablets as they register, offline for a moment first.
    ASSERT_TRUE(WaitFor(
        [&] {
            const TDeviceList devices = form->Device()->Devices();
            return !form->Device()->Refreshing() && Rows() == 16 && devices.size() == 16 &&
                   std::all_of(devices.begin(), devices.end(),
                               [](const TDeviceInfoPtr &d) { return d->Usable(); });
        },
        std::chrono::seconds(40)));
    InsertApk(QStringLiteral("com.example.refresh"));
    for (int i = 0; i < 16; ++i)
        sim.Tablet(i).SetCommandDelay(std::chrono::milliseconds(400));
    ChooseFirstItem();
    form->ActionInstallApp->trigger();
    ASSERT_GT(form->Jobs().Running(), 0);

    messages.Shown.clear();
    form->ButtonRefreshDevice->click();
    EXPECT_EQ(messages.Texts(),
              QStringList{TTavLanguage::Current()->MAIN_PROMPT_REFRESH_WAIT_FOR_TASKS()});
    // The refresh says that it waits, and a second click takes it back, asking nothing.
    const auto lang = TTavLanguage::Current();
    EXPECT_EQ(form->ButtonRefreshDevice->text().trimmed(), lang->MAIN_BTN_CANCEL_REFRESH());
    EXPECT_TRUE(form->LabelJobProgress->text().contains(lang->MAIN_PROMPT_REFRESH_WAITING()));
    form->ButtonRefreshDevice->click();
    EXPECT_EQ(messages.Shown.size(), 1);
    EXPECT_EQ(form->ButtonRefreshDevice->text().trimmed(), lang->MAIN_BTN_REFRESH());
    EXPECT_FALSE(form->findChild<QTimer *>(QStringLiteral("TimerRefreshAfterTasks")));
    // Asked again, it waits again.
    form->ButtonRefreshDevice->click();
    EXPECT_EQ(messages.Shown.size(), 2);

    ASSERT_TRUE(form->Jobs().Wait(std::chrono::seconds(120)));
    const QList<TTaskInfo> tasks = form->Tasks()->Copy();
    EXPECT_EQ(tasks.size(), 16);
    for (const TTaskInfo &task : tasks)
        EXPECT_TRUE(task.Finished() && task.Succeeded)
            << qPrintable(task.TaskName) << ": " << qPrintable(task.TaskReason);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(sim.Tablet(i).InstalledPackages(),
                  QStringList{QStringLiteral("com.example.refresh")});

    // Then the refresh that waited runs, and the tablets are listed again.
    EXPECT_TRUE(WaitFor(
        [&] { return !form->findChild<QTimer *>(QStringLiteral("TimerRefreshAfterTasks")); },
        std::chrono::seconds(10)));
    EXPECT_TRUE(WaitFor([&] { return !form->Device()->Refreshing() && Rows() == 16; },
                        std::chrono::seconds(60)));
}

class MainCommandsFour : public MainCommandsTest {
protected:
    int Tablets() const override { return 4; }
};

// The tiles follow an install on four tablets: waiting or working while it runs, then a
// tick on three and a cross on the one whose install failed, with the reason as its tooltip;
// "tick failed" ticks exactly that one.
TEST_F(MainCommandsFour, TilesShowEachTabletsJobAndTickFailedTicksTheFailedOne) {
    InsertApk(QStringLiteral("com.example.tiles"));
    const int failing = 2;
    sim.Tablet(failing).FailNextInstall(QStringLiteral("INSTALL_FAILED_INSUFFICIENT_STORAGE"));
    for (int i = 0; i < 4; ++i)
        sim.Tablet(i).SetCommandDelay(std::chrono::milliseconds(700));
    EXPECT_FALSE(form->ButtonTickFailed->isEnabled());
    ChooseFirstItem();
    form->ActionInstallApp->trigger();
    TDeviceGridModel *model = form->DeviceModel;
    const auto state = [&](int tablet) {
        return model->JobState(RowOfSerial(*model, sim.Serial(tablet))).State;
    };
    EXPECT_TRUE(WaitFor([&] {
        return !model
                    ->data(model->index(RowOfSerial(*model, sim.Serial(0))),
                           TDeviceGridModel::JobTextRole)
                    .toString()
                    .isEmpty();
    }));
    ASSERT_TRUE(form->Jobs().Wait(std::chrono::seconds(60)));
    ASSERT_TRUE(WaitFor([&] { return !form->TimerJobStates->isActive(); }));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(state(i), i == failing ? TTabletJobState::Failed : TTabletJobState::Succeeded)
            << i;
    const QModelIndex failed = model->index(RowOfSerial(*model, sim.Serial(failing)));
    EXPECT_TRUE(model->data(failed, Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral("INSTALL_FAILED_INSUFFICIENT_STORAGE")))
        << qPrintable(model->data(failed, Qt::ToolTipRole).toString());
    EXPECT_EQ(model->data(failed, TDeviceGridModel::JobTextRole).toString(), QString());

    ASSERT_TRUE(form->ButtonTickFailed->isEnabled());
    form->ButtonTickFailed->click();
    EXPECT_EQ(form->CountTicked(), 1);
    EXPECT_TRUE(model->Ticked(failed.row()));
}

// A failed install stays on its tile after a later send succeeds there and after the tablet
// is unplugged and plugged in again (under a new transport id), "tick failed" finds it, the
// tooltip names the job and the reason; "clear results" ends it.
TEST_F(MainCommandsTest, FailureStaysAfterALaterSuccessAndAReplugUntilCleared) {
    InsertApk(QStringLiteral("com.example.keep"));
    const int failing = TabletOfRow(0);
    sim.Tablet(failing).FailNextInstall(QStringLiteral("INSTALL_FAILED_INSUFFICIENT_STORAGE"));
    ChooseFirstItem();
    form->ActionInstallApp->trigger();
    ASSERT_TRUE(form->Jobs().Wait(std::chrono::seconds(60)));
    QFile file(program.path() + SyncFileDir + QStringLiteral("later.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("later");
    file.close();
    ASSERT_TRUE(AddFile(QStringLiteral("later.txt"), QStringLiteral("5B")));
    ChooseFirstItem();
    form->ActionSendFile->trigger();
    ASSERT_TRUE(form->Jobs().Wait(std::chrono::seconds(60)));
    ASSERT_TRUE(WaitFor([&] { return !form->TimerJobStates->isActive(); }));

    TDeviceGridModel *model = form->DeviceModel;
    const auto row = [&](int tablet) { return RowOfSerial(*model, sim.Serial(tablet)); };
    const auto expectFailed = [&] {
        EXPECT_EQ(model->JobState(row(failing)).State, TTabletJobState::Failed);
        const QString tip = model->data(model->index(row(failing)), Qt::ToolTipRole).toString();
        EXPECT_TRUE(tip.contains(QStringLiteral("INSTALL_FAILED_INSUFFICIENT_STORAGE")))
            << qPrintable(tip);
        // Job 1 named, in the catalogue's form of a line.
        EXPECT_TRUE(tip.contains(
            TTavLanguage::Current()->MAIN_TILE_OPEN_FAILURE().section(QStringLiteral("%s"), 0, 0) +
            u'1'))
            << qPrintable(tip);
    };
    expectFailed();
    EXPECT_EQ(model->JobState(row(1 - failing)).State, TTabletJobState::Succeeded);
    form->ButtonTickFailed->click();
    EXPECT_EQ(form->CountTicked(), 1);
    EXPECT_TRUE(model->Ticked(row(failing)));

    const QString formerKey = model->Key(row(failing));
    sim.Tablet(failing).Unplug();
    form->Device()->RequestRefresh();
    ASSERT_TRUE(WaitFor([&] { return row(failing) < 0; }, std::chrono::seconds(30)));
    sim.Tablet(failing).Plug();
    form->Device()->RequestRefresh();
    ASSERT_TRUE(WaitFor([&] { return row(failing) >= 0; }, std::chrono::seconds(30)));
    EXPECT_NE(model->Key(row(failing)), formerKey);
    expectFailed();

    form->ButtonClearResults->click();
    EXPECT_EQ(model->JobState(row(failing)).State, TTabletJobState::None);
    EXPECT_EQ(model->JobState(row(1 - failing)).State, TTabletJobState::None);
    EXPECT_FALSE(form->ButtonTickFailed->isEnabled());
    EXPECT_TRUE(form->Tasks()->OpenFailures().isEmpty());
}

// A hung install is stopped from the task view: its commands end, its tasks end "stopped"
// and count as no failure of the tablets. Quitting while a job runs asks first.
TEST_F(MainCommandsTest, TaskViewStopsAHungInstallAndQuittingAsks) {
    InsertApk(QStringLiteral("com.example.hang"));
    for (int i = 0; i < 2; ++i)
        sim.Tablet(i).SetInstallHang(true);
    ChooseFirstItem();
    form->ActionInstallApp->trigger();
    const auto started = [&] {
        const QList<TTaskInfo> tasks = form->Tasks()->Copy();
        return tasks.size() == 2 && std::all_of(tasks.begin(), tasks.end(), [](const TTaskInfo &t) {
                   return t.State == TTaskState::Execute;
               });
    };
    ASSERT_TRUE(WaitFor(started, std::chrono::seconds(30)));
    EXPECT_TRUE(WaitFor([&] { return form->ButtonStopJobs->isVisible(); }));

    // Keep running: the window stays, and so does the job.
    messages.Shown.clear();
    messages.Answer = TAnswer::No;
    form->close();
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(messages.Shown.size(), 1);
    EXPECT_EQ(messages.Shown.at(0).second, TMessageKind::CautiousQuestion);
    EXPECT_GT(form->Jobs().Running(), 0);

    bool stopped = false;
    AnswerModal([&](QWidget *window) {
        auto *view = qobject_cast<TFormTaskView *>(window);
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(WaitFor([&] { return view->ButtonStopJob->isEnabled(); }));
        view->ButtonStopJob->click();
        stopped = form->Jobs().Wait(std::chrono::seconds(30));
        view->reject();
    });
    form->ActionTaskView->trigger();
    EXPECT_TRUE(stopped);
    for (const TTaskInfo &task : form->Tasks()->Copy()) {
        EXPECT_TRUE(task.Finished() && task.Stopped) << qPrintable(task.TaskName);
        EXPECT_EQ(task.TaskResult, TTavLanguage::Current()->SYSTEM_TASK_RESULT_STOPPED());
    }
    EXPECT_TRUE(form->Tasks()->OpenFailures().isEmpty());
    for (int i = 0; i < 2; ++i) {
        sim.Tablet(i).SetInstallHang(false);
        EXPECT_TRUE(sim.Tablet(i).InstalledPackages().isEmpty());
    }
    EXPECT_TRUE(NoneInJob());
}

class MainCommandsThrottled : public MainCommandsTest {
protected:
    int Tablets() const override { return 1; }
};

// A send at a tablet's real pace: the status line tells the job's tasks of its own total,
// its bytes and the time left, and the tile its own share, while it runs.
TEST_F(MainCommandsThrottled, ProgressOfAThrottledSend) {
    const qint64 size = 600 * 1024;
    for (const char *name : {"one.bin", "two.bin"}) {
        QFile file(program.path() + SyncFileDir + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        file.close();
        ASSERT_TRUE(AddFile(QString::fromLatin1(name), FormatFileSize(size)));
    }
    sim.Tablet(0).SetRateLimit(300 * 1024); // two seconds a file
    AnswerModal([](QWidget *window) {
        auto *select = qobject_cast<TFormSelectBase *>(window);
        ASSERT_NE(select, nullptr);
        select->CheckBoxSelectAll->click();
        select->ActionButton->click();
    });
    form->ActionSendFile->trigger();
    const auto lang = TTavLanguage::Current();
    const QString total = BytesText(2 * size);
    // The first file is there, the second under way: an estimate can be made.
    EXPECT_TRUE(WaitFor(
        [&] {
            const QString text = form->LabelJobProgress->text();
            return form->LabelJobProgress->isVisible() && text.contains(total) &&
                   text.contains(lang->SYSTEM_JOB_PROGRESS_LEFT().section(u'%', 0, 0).trimmed());
        },
        std::chrono::seconds(30)))
        << qPrintable(form->LabelJobProgress->text());
    const QString text = form->LabelJobProgress->text();
    EXPECT_TRUE(text.contains(QStringLiteral("2/3")) || text.contains(QStringLiteral("1/3")))
        << qPrintable(text);
    EXPECT_TRUE(form->DeviceModel->data(form->DeviceModel->index(0), TDeviceGridModel::JobTextRole)
                    .toString()
                    .contains(u'%'));
    EXPECT_TRUE(form->ButtonStopJobs->isVisible());
    ASSERT_TRUE(form->Jobs().Wait(std::chrono::seconds(60)));
    ASSERT_TRUE(WaitFor([&] { return !form->LabelJobProgress->isVisible(); }));
    EXPECT_FALSE(form->ButtonStopJobs->isVisible());
}

} // namespace

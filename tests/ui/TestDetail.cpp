#include "TestSettingsFixture.h"

#include "common/Global.h"
#include "common/TavLanguage.h"
#include "device/Turns.h"
#include "jobs/JobExecutor.h"
#include "jobs/JobPlan.h"
#include "jobs/TaskLog.h"
#include "sim/testing/SimFixture.h"
#include "store/AppBusiness.h"
#include "ui/DeviceDetailed.h"
#include "ui/WidgetHelpers.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace {

class DetailTest : public TSettingsLibraryTest {
protected:
    void SetUp() override {
        TSettingsLibraryTest::SetUp();
        ASSERT_TRUE(sim.Start(1)) << qPrintable(sim.ErrorText());
        // Three packages on the tablet; the library knows two of them.
        for (const char *package : {"com.example.one", "com.example.two", "com.example.other"}) {
            const QString apk = BuildTestApk(sim.TempDir(), QString::fromLatin1(package),
                                             QStringLiteral("Label"), QStringLiteral("1.0"));
            ASSERT_FALSE(apk.isEmpty());
            const QString answer = sim.AdbOn(0, {QStringLiteral("install"), apk});
            ASSERT_TRUE(answer.contains(QStringLiteral("Success"))) << qPrintable(answer);
        }
        InsertApp(QStringLiteral("0"), QStringLiteral("one.apk"), QStringLiteral("One"),
                  QStringLiteral("1.5"), QStringLiteral("com.example.one"));
        // com.example.two imported twice: the later import is the one shown.
        InsertApp(QStringLiteral("0"), QStringLiteral("two-old.apk"), QStringLiteral("Two old"),
                  QStringLiteral("2.0"), QStringLiteral("com.example.two"));
        InsertApp(QStringLiteral("0"), QStringLiteral("two.apk"), QStringLiteral("Two"),
                  QStringLiteral("2.5"), QStringLiteral("com.example.two"));
        QImage icon(32, 32, QImage::Format_RGB32);
        icon.fill(Qt::red);
        ASSERT_TRUE(icon.save(AppIconPath(iconDir, QStringLiteral("com.example.one")), "BMP"));

        device = std::make_shared<TDeviceInfo>();
        device->Serial = sim.Serial(0);
        device->Position = 7;
        device->Set(&TDeviceInfo::Name, QStringLiteral("7 SM-T560"));
        device->Set(&TDeviceInfo::Vendor, QStringLiteral("samsung"));
        device->Set(&TDeviceInfo::AndroidVersion, QStringLiteral("4.4.4"));
        device->Set(&TDeviceInfo::Battery, QStringLiteral("84")); // as a refresh reads it
        device->Set(&TDeviceInfo::Storage, QStringLiteral("9.8G/21.9G"));
    }

    // What the main window does with the window's request: a job on that tablet alone.
    void UseJobs(TFormDeviceDetailed &window) {
        window.SetUninstaller(
            [this](const TDeviceInfoPtr &target, const QStringList &packages) {
                requested.append(packages);
                return jobs.Start(MakeJobPlan({TJobKind::Uninstall, packages}, TDeviceList{target},
                                              {ProgramDir, SyncName, 0}),
                                  tasks, std::make_shared<TTurnScheduler>());
            },
            tasks);
    }
    QTreeWidgetItem *RowOf(const TFormDeviceDetailed &window, const QString &package) {
        for (int i = 0; i < window.ListViewApp->topLevelItemCount(); ++i)
            if (window.ListViewApp->topLevelItem(i)->text(TFormDeviceDetailed::ColPackage) ==
                package)
                return window.ListViewApp->topLevelItem(i);
        return nullptr;
    }

    TSimFixture sim;
    TDeviceInfoPtr device;
    std::shared_ptr<TTaskLog> tasks = std::make_shared<TTaskLog>();
    TJobExecutor jobs;
    QStringList requested;
};

// A label without a placeholder gets its value appended, after a blank where the label ends
// in a plain colon (the English ones), right after a full-width one.
TEST(FormatEntry, SpacesTheValueAfterAPlainColon) {
    const struct {
        const char *Entry, *Value, *Shown;
    } cases[] = {
        {"品牌：", "samsung", "品牌：samsung"}, {"Brand:", "samsung", "Brand: samsung"},
        {"Battery:", "84%", "Battery: 84%"},    {"%d selected", "3", "3 selected"},
        {"已选%d个", "3", "已选3个"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatEntry(QString::fromUtf8(c.Entry), QString::fromUtf8(c.Value)),
                  QString::fromUtf8(c.Shown));
}

TEST_F(DetailTest, ShowsDetailsAndLibraryLabelsAndUninstallsTickedApps) {
    TFormDeviceDetailed window(device, iconDir);
    UseJobs(window);
    window.show();
    EXPECT_EQ(window.MemoDeviceName->toPlainText(), QStringLiteral("7 SM-T560"));
    // The title says which tablet it is: its place, its name and its serial.
    EXPECT_EQ(window.windowTitle(),
              QStringLiteral("详细信息：7号位 7 SM-T560，序列号 ") + sim.Serial(0));
    EXPECT_EQ(window.PanelTitle->text(), window.windowTitle());
    // The built-in texts have no placeholder: the text, then the value.
    auto lang = TTavLanguage::Current();
    EXPECT_EQ(window.LabelVendor->text(),
              lang->DEVICE_DETAILED_VENDOR() + QStringLiteral("samsung"));
    EXPECT_EQ(window.LabelRelease->text(),
              lang->DEVICE_DETAILED_RELEASE() + QStringLiteral("4.4.4"));
    EXPECT_EQ(window.LabelBattery->text(), lang->DEVICE_DETAILED_BATTERY() + QStringLiteral("84%"));
    EXPECT_EQ(window.LabelStorage->text(),
              lang->DEVICE_DETAILED_STORAGE() + QStringLiteral("9.8G/21.9G"));

    ASSERT_TRUE(WaitFor([&] { return !window.Loading(); }, std::chrono::seconds(30)));
    ASSERT_EQ(Column(window.ListViewApp, TFormDeviceDetailed::ColPackage),
              (QStringList{QStringLiteral("com.example.one"), QStringLiteral("com.example.two"),
                           QStringLiteral("com.example.other")}));
    EXPECT_EQ(Column(window.ListViewApp, TFormDeviceDetailed::ColAppName),
              (QStringList{QStringLiteral("One"), QStringLiteral("Two"),
                           QStringLiteral("com.example.other")}));
    EXPECT_EQ(Column(window.ListViewApp, TFormDeviceDetailed::ColVersion),
              (QStringList{QStringLiteral("1.5"), QStringLiteral("2.5"), QString()}));
    const qint64 defaultKey = DefaultAppIcon().cacheKey();
    EXPECT_NE(window.ListViewApp->topLevelItem(0)->icon(0).cacheKey(), defaultKey);
    EXPECT_EQ(
        window.ListViewApp->topLevelItem(0)->icon(0).pixmap(32, 32).toImage().pixelColor(16, 16),
        QColor(Qt::red));
    EXPECT_EQ(window.ListViewApp->topLevelItem(2)->icon(0).cacheKey(), defaultKey);

    // Nothing ticked: the prompt, no request.
    window.ButtonUninstallApp->click();
    EXPECT_EQ(messages, QStringList{lang->DEVICE_DETAILED_PROMPT_PLEASE_SELECT_UNINSTALL_APP()});
    // No to the question: rows and ticks as they were.
    Tick(window.ListViewApp, 0);
    Tick(window.ListViewApp, 2);
    answer = TAnswer::No;
    window.ButtonUninstallApp->click();
    EXPECT_EQ(window.ListViewApp->topLevelItemCount(), 3);
    EXPECT_EQ(CheckedCount(window.ListViewApp), 2);
    EXPECT_TRUE(requested.isEmpty());

    answer = TAnswer::Yes;
    window.ButtonUninstallApp->click();
    EXPECT_EQ(requested, (QStringList{QStringLiteral("com.example.one"),
                                      QStringLiteral("com.example.other")}));
    // The rows leave once the tablet has let the apps go, and the counter with them.
    EXPECT_TRUE(WaitFor([&] {
        return Column(window.ListViewApp, TFormDeviceDetailed::ColPackage) ==
               QStringList{QStringLiteral("com.example.two")};
    }));
    EXPECT_EQ(sim.Tablet(0).InstalledPackages(), QStringList{QStringLiteral("com.example.two")});
    EXPECT_EQ(window.CheckBoxSlectAllApp->text(),
              FormatCount(lang->DEVICE_DETAILED_SELECT_APP_COUNT(), 0));
    EXPECT_TRUE(jobs.Wait(std::chrono::seconds(30)));
}

// A hung uninstall: the apps stay listed, marked as being removed and out of reach of the
// ticks, while they are still on the tablet; stopped, they stay with the reason, and a
// later uninstall that goes through takes the row away.
TEST_F(DetailTest, AnAppLeavesTheListOnlyWhenItsUninstallSucceeded) {
    TFormDeviceDetailed window(device, iconDir);
    UseJobs(window);
    window.show();
    ASSERT_TRUE(WaitFor([&] { return !window.Loading(); }, std::chrono::seconds(30)));
    auto lang = TTavLanguage::Current();
    const QString one = QStringLiteral("com.example.one");
    const QString other = QStringLiteral("com.example.other");

    sim.Tablet(0).SetInstallHang(true);
    Tick(window.ListViewApp, 0);
    Tick(window.ListViewApp, 2);
    answer = TAnswer::Yes;
    window.ButtonUninstallApp->click();
    ASSERT_EQ(requested, (QStringList{one, other}));
    // The first uninstall has started on the tablet and hangs there.
    ASSERT_TRUE(WaitFor([&] {
        const QList<TTaskInfo> copy = tasks->Copy();
        return !copy.isEmpty() && copy.first().State == TTaskState::Execute;
    }));
    QCoreApplication::processEvents();
    for (const QString &package : {one, other}) {
        QTreeWidgetItem *row = RowOf(window, package);
        ASSERT_NE(row, nullptr) << qPrintable(package);
        EXPECT_TRUE(TFormDeviceDetailed::Removing(row));
        EXPECT_EQ(row->text(TFormDeviceDetailed::ColState), lang->DEVICE_DETAILED_STATE_REMOVING());
        EXPECT_FALSE(row->flags() & Qt::ItemIsUserCheckable);
    }
    EXPECT_EQ(sim.Tablet(0).InstalledPackages().size(), 3);
    // Select-all leaves the rows at work alone.
    window.CheckBoxSlectAllApp->click();
    EXPECT_EQ(window.CheckBoxSlectAllApp->text(),
              FormatCount(lang->DEVICE_DETAILED_SELECT_APP_COUNT(), 1));
    EXPECT_EQ(CheckedItems(window.ListViewApp),
              QList{RowOf(window, QStringLiteral("com.example.two"))});
    window.CheckBoxSlectAllApp->click();

    // Stopped: both stay, with the reason, and can be ticked again.
    jobs.StopAll();
    ASSERT_TRUE(jobs.Wait(std::chrono::seconds(30)));
    ASSERT_TRUE(WaitFor([&] {
        return !TFormDeviceDetailed::Removing(RowOf(window, one)) &&
               !TFormDeviceDetailed::Removing(RowOf(window, other));
    }));
    for (const QString &package : {one, other}) {
        QTreeWidgetItem *row = RowOf(window, package);
        ASSERT_NE(row, nullptr) << qPrintable(package);
        const QString state = row->text(TFormDeviceDetailed::ColState);
        EXPECT_TRUE(state.startsWith(FormatEntry(lang->DEVICE_DETAILED_STATE_NOT_REMOVED(), {})))
            << qPrintable(state);
        EXPECT_TRUE(state.contains(lang->SYSTEM_TASK_REASON_STOPPED())) << qPrintable(state);
        EXPECT_EQ(row->toolTip(TFormDeviceDetailed::ColAppName), state);
        EXPECT_TRUE(row->flags() & Qt::ItemIsUserCheckable);
    }
    EXPECT_EQ(window.ListViewApp->topLevelItemCount(), 3);
    EXPECT_EQ(sim.Tablet(0).InstalledPackages().size(), 3);

    // Once the tablet answers, the row goes with the app. The stopped uninstall must have
    // ended on the tablet first: one that sees its connection close only after the hang is
    // lifted goes on and removes the app, and the second is then refused.
    ASSERT_TRUE(WaitFor([&] { return sim.Tablet(0).StreamCount() == 0; }));
    sim.Tablet(0).SetInstallHang(false);
    Tick(window.ListViewApp, 0);
    window.ButtonUninstallApp->click();
    EXPECT_TRUE(WaitFor([&] { return RowOf(window, one) == nullptr; }));
    EXPECT_EQ(sim.Tablet(0).InstalledPackages(),
              (QStringList{QStringLiteral("com.example.two"), other}));
    EXPECT_NE(RowOf(window, other), nullptr);
    EXPECT_TRUE(jobs.Wait(std::chrono::seconds(30)));
}

// Closing the window while adb still lists the packages: the late answer finds no window.
TEST_F(DetailTest, ClosingWhileLoadingIsSafe) {
    sim.Tablet(0).SetCommandDelay(std::chrono::milliseconds(500));
    {
        TFormDeviceDetailed window(device, iconDir);
        window.show();
        EXPECT_TRUE(window.Loading());
        EXPECT_FALSE(window.ButtonUninstallApp->isEnabled());
    }
    QCoreApplication::processEvents();
}

} // namespace

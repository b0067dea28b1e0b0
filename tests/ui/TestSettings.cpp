#include "TestSettingsFixture.h"

#include "UiTestSupport.h"
#include "common/Global.h"
#include "common/TavLanguage.h"
#include "device/Turns.h"
#include "jobs/JobExecutor.h"
#include "jobs/JobPlan.h"
#include "jobs/TaskLog.h"
#include "sim/testing/SimFixture.h"
#include "store/AppBusiness.h"
#include "store/Profiles.h"
#include "ui/ProfileSettings.h"
#include "ui/SysSetting.h"
#include "ui/WidgetHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

namespace {

class SettingsTest : public TSettingsLibraryTest {
protected:
    void SetUp() override {
        TSettingsLibraryTest::SetUp();
        formerOpen = SetOpenFilesHandler([this](const QString &) { return chosenFiles; });
        formerFolder = SetFolderPickerHandler([this](const QString &) { return chosenFolder; });
    }
    void TearDown() override {
        SetOpenFilesHandler(formerOpen);
        SetFolderPickerHandler(formerFolder);
        TSettingsLibraryTest::TearDown();
    }

    QString Apk(const QString &fileName, const QString &package, const QString &label,
                const QString &version) {
        return BuildIconApk(sourceDir, fileName, package, label, version);
    }

    QStringList chosenFiles;
    QString chosenFolder;
    TOpenFilesHandler formerOpen;
    TFolderPickerHandler formerFolder;
    const QString appDir() const { return program.path() + SyncAppDir; }
    const QString fileDir() const { return program.path() + SyncFileDir; }
};

TEST_F(SettingsTest, ImportsApksWithIconsAndStoresThemBracketed) {
    chosenFiles = {Apk(QStringLiteral("game.apk"), QStringLiteral("com.example.game"),
                       QStringLiteral("Game"), QStringLiteral("1.0")),
                   Apk(QStringLiteral("notes.apk"), QStringLiteral("com.example.notes"),
                       QStringLiteral("Notes"), QStringLiteral("2.1"))};
    TFormSetting window(iconDir);
    window.show();
    window.ButtonImportApp->click();

    EXPECT_EQ(Column(window.ListViewApp, TFormSetting::ColAppName),
              (QStringList{QStringLiteral("game.apk"), QStringLiteral("notes.apk")}));
    for (int row = 0; row < 2; ++row) {
        const QIcon icon = window.ListViewApp->topLevelItem(row)->icon(0);
        EXPECT_FALSE(icon.isNull());
        EXPECT_NE(icon.cacheKey(), DefaultAppIcon().cacheKey());
    }
    EXPECT_TRUE(QFileInfo::exists(appDir() + QStringLiteral("[game].apk")));
    EXPECT_TRUE(QFileInfo::exists(appDir() + QStringLiteral("[notes].apk")));
    EXPECT_FALSE(QFileInfo::exists(appDir() + QStringLiteral("game.apk")));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
}

// What the install job sends after a re-import is the new file: the tablet gets the second
// APK's package.
TEST_F(SettingsTest, ReimportedApkIsWhatGetsInstalled) {
    TSimFixture sim;
    ASSERT_TRUE(sim.Start(1)) << qPrintable(sim.ErrorText());
    TFormSetting window(iconDir);
    window.show();
    chosenFiles = {Apk(QStringLiteral("game.apk"), QStringLiteral("com.example.old"),
                       QStringLiteral("Old"), QStringLiteral("1.0"))};
    window.ButtonImportApp->click();
    chosenFiles = {Apk(QStringLiteral("game.apk"), QStringLiteral("com.example.fresh"),
                       QStringLiteral("Fresh"), QStringLiteral("2.0"))};
    window.ButtonImportApp->click();

    auto device = std::make_shared<TDeviceInfo>();
    device->Serial = sim.Serial(0);
    device->InJob = true;
    TJobExecutor jobs;
    jobs.Start(MakeJobPlan({TJobKind::Install, {QStringLiteral("game.apk")}}, TDeviceList{device},
                           {program.path(), SyncName, 0}),
               std::make_shared<TTaskLog>(), std::make_shared<TTurnScheduler>());
    ASSERT_TRUE(jobs.Wait(std::chrono::seconds(60)));
    EXPECT_EQ(sim.Tablet(0).InstalledPackages(), QStringList{QStringLiteral("com.example.fresh")});
}

TEST_F(SettingsTest, CancelledImportAndFailedCopyAddNothing) {
    TFormSetting window(iconDir);
    window.show();
    chosenFiles = {};
    window.ButtonImportApp->click();
    EXPECT_TRUE(messages.isEmpty());
    chosenFiles = {sourceDir + QStringLiteral("missing.apk")};
    window.ButtonImportApp->click();
    EXPECT_EQ(messages,
              QStringList{TTavLanguage::Current()->SYS_SETTING_PROMPT_IMPORT_APP_FAILED()});
    EXPECT_TRUE(GetApps(QStringLiteral("0")).isEmpty());
}

TEST_F(SettingsTest, ImportsAndDeletesFilesAndFolders) {
    QFile file(sourceDir + QStringLiteral("report.pdf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1536, 'x'));
    file.close();
    // 4.9 MB below the folder, in a file at the top and one further down.
    QDir().mkpath(sourceDir + QStringLiteral("docs/inner"));
    QFile inner(sourceDir + QStringLiteral("docs/inner/a.txt"));
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    inner.write("abc");
    inner.close();
    QFile big(sourceDir + QStringLiteral("docs/big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(4900 * 1024, 'b'));
    big.close();

    TFormSetting window(iconDir);
    window.show();
    window.MenuEntries[TFormSetting::PageFiles]->click();
    chosenFiles = {file.fileName()};
    window.ButtonImportFile->click();
    chosenFolder = sourceDir + QStringLiteral("docs/");
    window.ButtonImportPath->click();

    ASSERT_EQ(window.ListViewFile->topLevelItemCount(), 2);
    EXPECT_EQ(Column(window.ListViewFile, TFormSetting::ColFileName),
              (QStringList{QStringLiteral("docs"), QStringLiteral("report.pdf")}));
    EXPECT_EQ(Column(window.ListViewFile, TFormSetting::ColFileSize),
              (QStringList{QStringLiteral("4.79M"), QStringLiteral("1.50K")}));
    EXPECT_TRUE(QFileInfo::exists(fileDir() + QStringLiteral("docs/inner/a.txt")));
    EXPECT_TRUE(QFileInfo::exists(fileDir() + QStringLiteral("report.pdf")));

    // No tick: no question.
    window.ButtonDeleteFile->click();
    EXPECT_TRUE(messages.isEmpty());
    // No to the question keeps everything.
    Tick(window.ListViewFile, 0);
    Tick(window.ListViewFile, 1);
    answer = TAnswer::No;
    window.ButtonDeleteFile->click();
    EXPECT_EQ(window.ListViewFile->topLevelItemCount(), 2);
    EXPECT_EQ(window.CheckBoxSlectAllFile->text(),
              FormatCount(TTavLanguage::Current()->SYS_SETTING_SELECT_FILE_COUNT(), 2));
    answer = TAnswer::Yes;
    window.ButtonDeleteFile->click();
    EXPECT_EQ(window.ListViewFile->topLevelItemCount(), 0);
    EXPECT_EQ(window.CheckBoxSlectAllFile->text(),
              FormatCount(TTavLanguage::Current()->SYS_SETTING_SELECT_FILE_COUNT(), 0));
    EXPECT_TRUE(GetFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(fileDir() + QStringLiteral("docs")));
    EXPECT_FALSE(QFileInfo::exists(fileDir() + QStringLiteral("report.pdf")));
}

// A folder's size is what its regular files hold, however deep; links are neither counted
// nor followed, and what is no folder has no folder size.
TEST_F(SettingsTest, FolderBytesCountFilesBelowWithoutFollowingLinks) {
    const QString root = sourceDir + QStringLiteral("tree/");
    const QString outside = sourceDir + QStringLiteral("outside/");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("a/b")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("empty")));
    ASSERT_TRUE(QDir().mkpath(outside));
    const auto write = [](const QString &path, qsizetype bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray(bytes, 'x')) == bytes;
    };
    ASSERT_TRUE(write(root + QStringLiteral("top.bin"), 1000));
    ASSERT_TRUE(write(root + QStringLiteral("a/b/deep.bin"), 24));
    ASSERT_TRUE(write(outside + QStringLiteral("huge.bin"), 1 << 20));
    ASSERT_TRUE(
        QFile::link(outside + QStringLiteral("huge.bin"), root + QStringLiteral("file-link")));
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("a/folder-link")));
    const struct {
        QString Path;
        qint64 Bytes;
    } cases[] = {
        {root, 1024},
        {root + QStringLiteral("a"), 24},
        {root + QStringLiteral("empty"), 0},
        {root + QStringLiteral("top.bin"), -1},
        {root + QStringLiteral("a/folder-link"), -1},
        {root + QStringLiteral("missing"), -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FolderBytes(c.Path), c.Bytes) << qPrintable(c.Path);
}

// The operator hears what an import left out and why, in the catalogue's words.
TEST_F(SettingsTest, ImportMessagesListWhatWasLeftOut) {
    const auto lang = TTavLanguage::Current();
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write(sourceDir + QStringLiteral("docs/good.txt"), "g"));
    ASSERT_TRUE(write(sourceDir + QStringLiteral("docs/say \"hi\".txt"), "q"));
    ASSERT_TRUE(write(sourceDir + QStringLiteral("text.apk"), "not a zip"));
    TFormSetting window(iconDir);
    window.show();

    chosenFolder = sourceDir + QStringLiteral("docs");
    window.ButtonImportPath->click();
    EXPECT_EQ(messages, QStringList{lang->SYS_SETTING_PROMPT_IMPORT_NOT_ALL() +
                                    QStringLiteral("\nsay \"hi\".txt: ") +
                                    lang->SYS_SETTING_REASON_NAME_QUOTE()});
    EXPECT_EQ(GetFiles().size(), 1);

    messages.clear();
    chosenFiles = {sourceDir + QStringLiteral("text.apk")};
    window.ButtonImportApp->click();
    EXPECT_EQ(messages,
              QStringList{lang->SYS_SETTING_PROMPT_IMPORT_NOT_ALL() +
                          QStringLiteral("\ntext.apk: ") + lang->SYS_SETTING_REASON_NOT_AN_APK()});
    EXPECT_EQ(window.ListViewApp->topLevelItemCount(), 0);
}

// A row left without its file (an import cut short) is reported when the window opens.
TEST_F(SettingsTest, OpeningReportsAMismatchOfRowsAndFiles) {
    InsertApp(QStringLiteral("0"), QStringLiteral("gone.apk"), QStringLiteral("G"),
              QStringLiteral("1"), QStringLiteral("com.gone"));
    TFormSetting window(iconDir);
    window.show();
    const auto lang = TTavLanguage::Current();
    EXPECT_EQ(messages,
              QStringList{lang->SYS_SETTING_PROMPT_LIBRARY_MISMATCH() + u'\n' +
                          TTavLanguage::Format(lang->SYS_SETTING_MISMATCH_ROW_WITHOUT_FILE(),
                                               {QStringLiteral("gone.apk")})});
}

TEST_F(SettingsTest, DeletesTickedAppsWithTheirStoredFiles) {
    for (const char *name : {"a", "b", "c"}) {
        const QString apk = QString::fromLatin1(name) + QStringLiteral(".apk");
        InsertApp(QStringLiteral("0"), apk, QString::fromLatin1(name), QStringLiteral("1"),
                  QStringLiteral("com.example.") + QString::fromLatin1(name));
        QFile stored(appDir() + BracketFileName(apk));
        ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
    }
    TFormSetting window(iconDir);
    window.show();
    ASSERT_EQ(window.ListViewApp->topLevelItemCount(), 3);
    window.ButtonDeleteApp->click();
    EXPECT_TRUE(messages.isEmpty());
    Tick(window.ListViewApp, 0);
    Tick(window.ListViewApp, 2);
    const QString counter = TTavLanguage::Current()->SYS_SETTING_SELECT_APP_COUNT();
    EXPECT_EQ(window.CheckBoxSlectAllApp->text(), FormatCount(counter, 2));
    window.ButtonDeleteApp->click();
    EXPECT_EQ(Column(window.ListViewApp, 0), QStringList{QStringLiteral("b.apk")});
    // The counter follows the rows that are left, not the ticks that went with the others.
    EXPECT_EQ(window.CheckBoxSlectAllApp->text(), FormatCount(counter, 0));
    EXPECT_FALSE(window.CheckBoxSlectAllApp->isChecked());
    EXPECT_EQ(GetApps(QStringLiteral("0")).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(appDir() + QStringLiteral("[a].apk")));
    EXPECT_TRUE(QFileInfo::exists(appDir() + QStringLiteral("[b].apk")));
    EXPECT_FALSE(QFileInfo::exists(appDir() + QStringLiteral("[c].apk")));
}

TEST_F(SettingsTest, CreatesRenamesAndDeletesGroupsAndMovesApps) {
    const TGroupEditHandler formerEdit = SetGroupEditHandler([](const QString &id, QString *name) {
        *name = id.isEmpty() ? QStringLiteral("Games") : QStringLiteral("Play");
        return id.isEmpty() ? AddGroup(*name) : RenameGroup(id, *name);
    });
    InsertApp(QStringLiteral("0"), QStringLiteral("a.apk"), QStringLiteral("A"),
              QStringLiteral("1"), QStringLiteral("com.a"));
    InsertApp(QStringLiteral("0"), QStringLiteral("b.apk"), QStringLiteral("B"),
              QStringLiteral("1"), QStringLiteral("com.b"));
    for (const QString &stored : {QStringLiteral("[a].apk"), QStringLiteral("[b].apk")}) {
        QFile file(appDir() + stored);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    TFormSetting window(iconDir);
    window.show();
    window.MenuEntries[TFormSetting::PageGroups]->click();
    EXPECT_EQ(window.PageControl1->currentIndex(), int(TFormSetting::PageGroups));

    // Update and delete without a selected group do nothing.
    window.ButtonUpdateGroup->click();
    window.ButtonDeleteGroup->click();
    EXPECT_TRUE(messages.isEmpty());

    window.ButtonCreateGroup->click();
    ASSERT_EQ(Column(window.ListViewGroup, 0), QStringList{QStringLiteral("Games")});
    const QString groupId = window.ListViewGroup->topLevelItem(0)->text(1);

    // Move the ticked app into the group picked.
    const TGroupPickHandler formerPick = SetGroupPickHandler([&](QString *id, QString *name) {
        *id = groupId;
        *name = QStringLiteral("Games");
        return true;
    });
    window.ListViewGroup->clearSelection();
    window.LabelAllApp->click();
    ASSERT_EQ(window.ListViewGroupApp->topLevelItemCount(), 2);
    Tick(window.ListViewGroupApp, 1);
    window.ButtonAppAddToGroup->click();
    EXPECT_EQ(window.ListViewGroupApp->topLevelItem(1)->text(TFormSetting::ColGroupName),
              QStringLiteral("Games"));
    EXPECT_EQ(GetApps(groupId).size(), 1);
    EXPECT_EQ(GetApps(groupId).value(0).ApkName, QStringLiteral("b.apk"));

    // Selecting the group shows its apps.
    window.ListViewGroup->setCurrentItem(window.ListViewGroup->topLevelItem(0));
    EXPECT_EQ(Column(window.ListViewGroupApp, 0), QStringList{QStringLiteral("b.apk")});
    EXPECT_EQ(window.PanelGroupAppTitle->text(), QStringLiteral("Games"));
    EXPECT_TRUE(window.PanelAppGroup->isVisibleTo(&window));

    window.ButtonUpdateGroup->click();
    EXPECT_EQ(window.ListViewGroup->topLevelItem(0)->text(0), QStringLiteral("Play"));
    EXPECT_EQ(GetGroups().value(0).GroupName, QStringLiteral("Play"));

    window.ButtonDeleteGroup->click();
    EXPECT_EQ(window.ListViewGroup->topLevelItemCount(), 0);
    EXPECT_TRUE(GetGroups().isEmpty());
    // The group's apps leave the library with it; the others stay.
    EXPECT_EQ(GetApps(QStringLiteral("0")).size(), 1);

    SetGroupEditHandler(formerEdit);
    SetGroupPickHandler(formerPick);
}

// Counters and select-all boxes of the three checkable lists.
TEST_F(SettingsTest, CountersFollowTicksAndSelectAll) {
    for (int i = 0; i < 12; ++i)
        InsertApp(QStringLiteral("0"), QStringLiteral("app%1.apk").arg(i, 2, 10, QLatin1Char('0')),
                  QStringLiteral("App %1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("1"),
                  QStringLiteral("com.app%1").arg(i));
    const QString counter = TTavLanguage::Current()->SYS_SETTING_SELECT_APP_COUNT();
    TFormSetting window(iconDir);
    window.show();
    QCheckBox *box = window.CheckBoxSlectAllApp;
    ASSERT_EQ(window.ListViewApp->topLevelItemCount(), 12);

    box->click();
    EXPECT_EQ(box->text(), FormatCount(counter, 12));
    EXPECT_EQ(CheckedCount(window.ListViewApp), 12);
    Tick(window.ListViewApp, 3, false);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(box->text(), FormatCount(counter, 11));
    Tick(window.ListViewApp, 3, true);
    EXPECT_TRUE(box->isChecked());
    box->click();
    EXPECT_EQ(box->text(), FormatCount(counter, 0));
    EXPECT_EQ(CheckedCount(window.ListViewApp), 0);

    // A click over an empty list ticks its box and shows 0.
    window.MenuEntries[TFormSetting::PageFiles]->click();
    QTest::mouseClick(window.ListViewFile->viewport(), Qt::LeftButton);
    EXPECT_TRUE(
        WaitFor([&] { return window.CheckBoxSlectAllFile->isChecked(); }, std::chrono::seconds(2)));
    EXPECT_EQ(window.CheckBoxSlectAllFile->text(),
              FormatCount(TTavLanguage::Current()->SYS_SETTING_SELECT_FILE_COUNT(), 0));
}

TEST_F(SettingsTest, ThreadCountIsStoredOnlyByTheButton) {
    ASSERT_TRUE(SetConfigValue(ConfigTypeThreadCount, QStringLiteral("25")));
    TFormSetting window(iconDir);
    window.show();
    EXPECT_EQ(window.SpinEditThreadCount->value(), 25);
    EXPECT_FALSE(window.ButtonSettingOk->isEnabled());
    window.SpinEditThreadCount->setValue(40);
    EXPECT_TRUE(window.ButtonSettingOk->isEnabled());
    EXPECT_EQ(GetConfigValue(ConfigTypeThreadCount), QStringLiteral("25"));
    window.ButtonSettingOk->click();
    EXPECT_EQ(GetConfigValue(ConfigTypeThreadCount), QStringLiteral("40"));
    EXPECT_FALSE(window.ButtonSettingOk->isEnabled());
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SettingsTest, PasswordChange) {
    auto lang = TTavLanguage::Current();
    struct Case {
        const char *original, *fresh, *confirm;
        QString message;
        bool cleared;
        bool changed;
    };
    const char *delivered = SLATEHUB_DELIVERED_PASSWORD;
    const Case cases[] = {
        {"", "x", "x", lang->SYS_SETTING_PROMPT_ENTER_ORIGINAL_PWD(), false, false},
        {delivered, "", "", lang->SYS_SETTING_PROMPT_ENTER_NEW_PWD(), false, false},
        {delivered, "new1", "New1", lang->SYS_SETTING_PROMPT_PWD_NOT_EQUAL(), false, false},
        {"wrong", "new1", "new1", lang->SYS_SETTING_PROMPT_MODIFY_PWD_FAILED(), true, false},
        {delivered, "new1", "new1", lang->SYS_SETTING_PROMPT_MODIFY_PWD_SUCCESSED(), true, true},
    };
    TFormSetting window(iconDir);
    window.show();
    window.MenuEntries[TFormSetting::PagePassword]->click();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        messages.clear();
        window.PasswordEditOriginal->setText(QString::fromLatin1(c.original));
        window.PasswordEditNew->setText(QString::fromLatin1(c.fresh));
        window.PasswordEditConfirm->setText(QString::fromLatin1(c.confirm));
        // Enter in any of the boxes does the page's work.
        QTest::keyClick(window.PasswordEditConfirm, Qt::Key_Return);
        EXPECT_EQ(messages, QStringList{c.message});
        EXPECT_EQ(window.PasswordEditOriginal->text().isEmpty(), c.cleared || !*c.original);
        EXPECT_EQ(window.PasswordEditConfirm->text().isEmpty(), c.cleared || !*c.confirm);
        EXPECT_EQ(CheckPassword(QStringLiteral("new1")), c.changed);
    }
}

// A profile made from the library's apps and files, refused while its name is taken, chosen
// for the cart with its switch, and deleted, which clears the cart's choice.
TEST_F(SettingsTest, ProfilesAreMadeChosenForTheCartAndDeleted) {
    chosenFiles = {BuildTestApk(sourceDir, QStringLiteral("org.school.reader"),
                                QStringLiteral("Reader"), QStringLiteral("3.0"), {}, 3,
                                QStringLiteral("reader.apk"))};
    TFormSetting window(iconDir);
    int changes = 0;
    window.SetCart(QStringLiteral("local"), [&changes] { ++changes; });
    window.show();
    window.ButtonImportApp->click();
    const QString rules = sourceDir + QStringLiteral("rules.pdf");
    QFile file(rules);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("rules");
    file.close();
    chosenFiles = {rules};
    window.ButtonImportFile->click();
    TProfileSettings &group = *window.GroupProfiles;
    ASSERT_TRUE(group.ButtonNew->isEnabled());

    const auto fill = [](const QString &name) {
        AnswerModal([name](QWidget *modal) {
            auto *edit = qobject_cast<TFormProfileEdit *>(modal);
            ASSERT_NE(edit, nullptr);
            edit->EditName->setText(name);
            ASSERT_EQ(edit->ListApps->count(), 1);
            ASSERT_EQ(edit->ListFiles->count(), 1);
            edit->ListApps->item(0)->setCheckState(Qt::Checked);
            edit->ListFiles->item(0)->setCheckState(Qt::Checked);
            edit->EditRemove->setText(QStringLiteral("com.game.blocks, com.chat.app"));
            edit->CheckGrant->setChecked(true);
            edit->ButtonOk->click();
            // A refusal keeps the dialog; the test gives up on it.
            if (edit->isVisible())
                edit->reject();
        });
    };
    fill(QStringLiteral("Class 3b"));
    group.ButtonNew->click();
    ASSERT_EQ(group.ListProfiles->count(), 1);
    const std::optional<TProfile> stored = Profiles::FindProfile(QStringLiteral("Class 3b"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Apps, (QList<TProfileApp>{{QStringLiteral("reader.apk"),
                                                 QStringLiteral("org.school.reader"), 3}}));
    EXPECT_EQ(stored->Files, QStringList{QStringLiteral("rules.pdf")});
    EXPECT_EQ(stored->Remove, (QStringList{"com.game.blocks", "com.chat.app"}));
    EXPECT_TRUE(stored->GrantPermissions);
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'|'));

    fill(QStringLiteral("Class 3b"));
    group.ButtonNew->click();
    EXPECT_EQ(group.ListProfiles->count(), 1);
    EXPECT_EQ(messages, QStringList{TTavLanguage::Format(
                            TTavLanguage::Current()->PROFILE_NAME_TAKEN(), {"Class 3b"})});

    EXPECT_EQ(group.ComboCartProfile->currentIndex(), 0);
    group.ComboCartProfile->setCurrentIndex(1);
    group.CheckApplyOnArrival->setChecked(true);
    std::optional<TCartProfile> choice = Profiles::CartProfile(QStringLiteral("local"));
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->Profile, QStringLiteral("Class 3b"));
    EXPECT_TRUE(choice->ApplyOnArrival);
    EXPECT_EQ(changes, 2);

    // A window opened later shows the choice.
    TFormSetting again(iconDir);
    again.SetCart(QStringLiteral("local"), {});
    EXPECT_EQ(again.GroupProfiles->ComboCartProfile->currentText(), QStringLiteral("Class 3b"));
    EXPECT_TRUE(again.GroupProfiles->CheckApplyOnArrival->isChecked());

    group.ListProfiles->setCurrentRow(0);
    group.ButtonDelete->click();
    EXPECT_EQ(group.ListProfiles->count(), 0);
    EXPECT_FALSE(Profiles::FindProfile(QStringLiteral("Class 3b")));
    choice = Profiles::CartProfile(QStringLiteral("local"));
    EXPECT_TRUE(!choice || choice->Profile.isEmpty());
    EXPECT_EQ(group.ComboCartProfile->currentIndex(), 0);
    EXPECT_EQ(changes, 3);
}

} // namespace

#include "TestSettingsFixture.h"

#include "common/TavConst.h"
#include "common/TavLanguage.h"
#include "store/AppBusiness.h"
#include "ui/InstallApp.h"
#include "ui/SendFile.h"
#include "ui/UninstallApp.h"
#include "ui/WidgetHelpers.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

class SelectionTest : public TSettingsLibraryTest {
protected:
    void SetUp() override {
        TSettingsLibraryTest::SetUp();
        games = InsertGroup(QStringLiteral("Games"));
        tools = InsertGroup(QStringLiteral("Tools"));
        // Listed by group id, then label: a, b (no group), c, d (Games), e (Tools).
        InsertApp(QStringLiteral("0"), QStringLiteral("a.apk"), QStringLiteral("A"),
                  QStringLiteral("1.0"), QStringLiteral("com.a"));
        InsertApp(QStringLiteral("0"), QStringLiteral("b.apk"), QStringLiteral("B"),
                  QStringLiteral("1.1"), QStringLiteral("com.b"));
        InsertApp(games, QStringLiteral("c.apk"), QStringLiteral("C"), QStringLiteral("2"),
                  QStringLiteral("com.c"));
        InsertApp(games, QStringLiteral("d.apk"), QStringLiteral("C"), QStringLiteral("3"),
                  QStringLiteral("com.d"));
        InsertApp(tools, QStringLiteral("e.apk"), QStringLiteral("E"), QStringLiteral("4"),
                  QStringLiteral("com.e"));
    }
    QString games, tools;
};

// Enter installs whatever has the focus (the "all apps" entry took it once and cleared the
// ticks); Esc leaves without a result. Each app shows its label with its file beside it.
TEST_F(SelectionTest, EnterInstallsTheTickedAppsAndEscCancels) {
    for (const bool enter : {true, false}) {
        SCOPED_TRACE(enter);
        TFormInstallApp window(iconDir);
        window.show();
        ASSERT_EQ(window.ListViewItems->topLevelItemCount(), 5);
        EXPECT_EQ(window.ListViewItems->topLevelItem(1)->text(0), QStringLiteral("B"));
        EXPECT_EQ(window.ListViewItems->topLevelItem(1)->text(1), QStringLiteral("b.apk"));
        window.ListViewItems->topLevelItem(1)->setCheckState(0, Qt::Checked);
        window.LabelAllApp->setFocus();
        QTest::keyClick(window.LabelAllApp, enter ? Qt::Key_Return : Qt::Key_Escape);
        EXPECT_EQ(window.result(), enter ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(window.SelectedNames,
                  enter ? QStringList{QStringLiteral("b.apk")} : QStringList());
        EXPECT_EQ(window.SelectedCaptions,
                  enter ? QStringList{QStringLiteral("B")} : QStringList());
    }
}

TEST_F(SelectionTest, InstallGivesTickedApkNamesInRowOrder) {
    TFormInstallApp window(iconDir);
    window.show();
    ASSERT_EQ(
        Column(window.ListViewItems, 1),
        (QStringList{QStringLiteral("a.apk"), QStringLiteral("b.apk"), QStringLiteral("c.apk"),
                     QStringLiteral("d.apk"), QStringLiteral("e.apk")}));
    Tick(window.ListViewItems, 4);
    Tick(window.ListViewItems, 0);
    Tick(window.ListViewItems, 2);
    window.ActionButton->click();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(window.SelectedNames, (QStringList{QStringLiteral("a.apk"), QStringLiteral("c.apk"),
                                                 QStringLiteral("e.apk")}));
    EXPECT_TRUE(messages.isEmpty());
}

// Nothing ticked: the window's own prompt, and it stays open without OK.
TEST_F(SelectionTest, NothingTickedShowsThePromptAndStaysOpen) {
    auto lang = TTavLanguage::Current();
    TFormInstallApp install(iconDir);
    TFormUninstallApp uninstall(iconDir);
    TFormSendFile send;
    const std::pair<TFormSelectBase *, QString> windows[] = {
        {&install, lang->INSTALL_APP_PROMPT_SELECT_INSTALL_APP()},
        {&uninstall, lang->UNINSTALL_APP_PROMPT_PLEASE_SEL_UNINSTALL_APP()},
        {&send, lang->SEND_FILE_PROMPT_PLEASE_SEL_SEND_FILE()}};
    for (auto [window, prompt] : windows) {
        messages.clear();
        window->show();
        window->ActionButton->click();
        EXPECT_EQ(messages, QStringList{prompt});
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(window->result(), QDialog::Accepted);
        // The close mark of the title panel ends the window without OK.
        auto *close = window->PanelTitle->findChild<QToolButton *>(QStringLiteral("ButtonClose"));
        ASSERT_NE(close, nullptr);
        close->click();
        EXPECT_FALSE(window->isVisible());
        EXPECT_NE(window->result(), QDialog::Accepted);
    }
}

TEST_F(SelectionTest, SwitchingGroupsClearsTicksAndTheAllEntryKeepsTheHeader) {
    TFormInstallApp window(iconDir);
    window.show();
    ASSERT_EQ(Column(window.ListViewGroup, 0),
              (QStringList{QStringLiteral("Games"), QStringLiteral("Tools")}));
    window.ListViewGroup->setCurrentItem(window.ListViewGroup->topLevelItem(0));
    EXPECT_EQ(Column(window.ListViewItems, 1),
              (QStringList{QStringLiteral("c.apk"), QStringLiteral("d.apk")}));
    EXPECT_EQ(window.PanelGroupAppTitle->text(), QStringLiteral("Games"));
    Tick(window.ListViewItems, 0);
    Tick(window.ListViewItems, 1);
    EXPECT_TRUE(window.CheckBoxSelectAll->isChecked());

    window.ListViewGroup->setCurrentItem(window.ListViewGroup->topLevelItem(1));
    EXPECT_EQ(Column(window.ListViewItems, 1), QStringList{QStringLiteral("e.apk")});
    EXPECT_EQ(CheckedCount(window.ListViewItems), 0);
    EXPECT_FALSE(window.CheckBoxSelectAll->isChecked());
    EXPECT_EQ(window.CheckBoxSelectAll->text(),
              FormatCount(TTavLanguage::Current()->INSTALL_APP_SELECT_APP_COUNT(), 0));

    window.LabelAllApp->click();
    EXPECT_EQ(window.ListViewItems->topLevelItemCount(), 5);
    EXPECT_EQ(window.PanelGroupAppTitle->text(), QStringLiteral("Tools"));
}

// Two apps with the same label are both listed; each ticked row gives its package.
TEST_F(SelectionTest, UninstallGivesPackageNames) {
    TFormUninstallApp window(iconDir);
    window.show();
    ASSERT_EQ(Column(window.ListViewItems, 0),
              (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                           QStringLiteral("C"), QStringLiteral("E")}));
    EXPECT_EQ(Column(window.ListViewItems, 1),
              (QStringList{QStringLiteral("1.0"), QStringLiteral("1.1"), QStringLiteral("2"),
                           QStringLiteral("3"), QStringLiteral("4")}));
    Tick(window.ListViewItems, 2);
    Tick(window.ListViewItems, 3);
    window.ActionButton->click();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(window.SelectedNames,
              (QStringList{QStringLiteral("com.c"), QStringLiteral("com.d")}));
}

TEST_F(SelectionTest, SendListsFilesAndFoldersAndGivesTheirNames) {
    ASSERT_TRUE(AddFile(QStringLiteral("video.mp4"), QStringLiteral("2.00M")));
    ASSERT_TRUE(AddFile(QStringLiteral("syncdocs"), QStringLiteral("0")));
    TFormSendFile window;
    window.show();
    ASSERT_EQ(Column(window.ListViewItems, 0),
              (QStringList{QStringLiteral("syncdocs"), QStringLiteral("video.mp4")}));
    EXPECT_EQ(Column(window.ListViewItems, 1),
              (QStringList{QStringLiteral("0"), QStringLiteral("2.00M")}));
    EXPECT_EQ(window.ListViewItems->topLevelItem(0)->icon(0).cacheKey(),
              FileKindIcon(FileKindNoExtension).cacheKey());
    window.CheckBoxSelectAll->click();
    EXPECT_EQ(window.CheckBoxSelectAll->text(),
              FormatCount(TTavLanguage::Current()->SEND_FILE_SELECT_FILE_COUNT(), 2));
    window.ActionButton->click();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(window.SelectedNames,
              (QStringList{QStringLiteral("syncdocs"), QStringLiteral("video.mp4")}));
}

} // namespace

// The login window and the two group dialogs against a copy of the delivered database.

#include "../support/TestSupport.h"
#include "StoreTestSupport.h"
#include "TestDbDamage.h"
#include "UiTestSupport.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "ui/Artwork.h"
#include "ui/ClickLabel.h"
#include "ui/GroupEdit.h"
#include "ui/GroupSelect.h"
#include "ui/Login.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class LoginDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(program.isValid());
        const QString db = CopyDeliveredDb(program.path());
        ASSERT_FALSE(db.isEmpty());
        ASSERT_TRUE(Db.Open(db));
        TTavLanguage::SetCurrent(std::make_shared<TTavLanguage>(program.path()));
    }
    void TearDown() override { Db.Close(); }

    TTempProgramDir program;
    const std::shared_ptr<TTavLanguage> lang = TTavLanguage::Current();
};

void TypeAndPressEnter(TFormLogin &login, const QString &text) {
    login.EditPassword->setText(text);
    QTest::keyClick(login.EditPassword, Qt::Key_Return);
}

TEST_F(LoginDialogs, LoginAcceptsOnlyThePasswordAsTyped) {
    // Blanks around the password belong to it.
    ASSERT_TRUE(SetConfigValue(ConfigTypePassword, StrToMD5(QStringLiteral(" pass word "))));
    TMessageRecorder messages;
    TFormLogin login;
    login.show();
    const QString empty = lang->LOGIN_PROMPT_PLEASE_ENTER_PASSWORD();
    const QString wrong = lang->LOGIN_PROMPT_PASSWORD_ERROR();

    struct TCase {
        QString Typed;
        QString Message; // empty: accepted
    };
    const TCase cases[] = {
        {QString(), empty},
        {QStringLiteral("pass word"), wrong},
        {QStringLiteral(" pass word"), wrong},
        {QStringLiteral(" PASS WORD "), wrong},
        {QStringLiteral(" pass word "), QString()},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Typed.toStdString());
        messages.Shown.clear();
        TypeAndPressEnter(login, c.Typed);
        if (c.Message.isEmpty()) {
            EXPECT_TRUE(messages.Shown.isEmpty());
            EXPECT_EQ(login.result(), QDialog::Accepted);
            EXPECT_FALSE(login.isVisible());
        } else {
            ASSERT_EQ(messages.Shown.size(), 1);
            EXPECT_EQ(messages.Shown[0].first, c.Message);
            EXPECT_EQ(messages.Shown[0].second, TMessageKind::Notice);
            EXPECT_TRUE(login.isVisible());
            EXPECT_TRUE(login.EditPassword->text().isEmpty()); // a wrong one is cleared
        }
    }
}

TEST_F(LoginDialogs, LoginLabelChecksAndEscOrCancelRejects) {
    ASSERT_TRUE(SetConfigValue(ConfigTypePassword, StrToMD5(QStringLiteral("slate"))));
    TMessageRecorder messages;
    {
        TFormLogin login;
        login.show();
        login.EditPassword->setText(QStringLiteral("slate"));
        QTest::mouseClick(login.LabelLogin, Qt::LeftButton);
        EXPECT_EQ(login.result(), QDialog::Accepted);
    }
    {
        TFormLogin login;
        login.show();
        QTest::keyClick(&login, Qt::Key_Escape);
        EXPECT_EQ(login.result(), QDialog::Rejected);
        EXPECT_FALSE(login.isVisible());
    }
    {
        TFormLogin login;
        login.show();
        login.EditPassword->setText(QStringLiteral("slate"));
        QTest::mouseClick(login.LabelCancel, Qt::LeftButton);
        EXPECT_EQ(login.result(), QDialog::Rejected);
        EXPECT_FALSE(login.isVisible());
    }
    EXPECT_TRUE(messages.Shown.isEmpty());
}

TEST_F(LoginDialogs, LoginLayoutAndTexts) {
    TFormLogin login;
    EXPECT_EQ(login.size(), QSize(600, 373));
    EXPECT_TRUE(login.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(login.EditPassword->geometry(), QRect(329, 233, 209, 16));
    EXPECT_EQ(login.EditPassword->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(login.EditPassword->hasFrame());
    EXPECT_EQ(login.LabelTitle->text(), lang->LOGIN_TITLE());
    EXPECT_EQ(login.LabelLogin->text(), lang->LOGIN_LOGIN());
    EXPECT_EQ(login.LabelCancel->text(), lang->LOGIN_CANCEL());
    EXPECT_EQ(login.LabelLogin->cursor().shape(), Qt::PointingHandCursor);

    // The masked characters are drawn over the background picture, not over a box.
    login.show();
    const QImage before = login.grab().toImage();
    login.EditPassword->setText(QStringLiteral("abc"));
    const QImage after = login.grab().toImage();
    const QRect box = login.EditPassword->geometry();
    const QImage background = Artwork::LoginBackground().toImage();
    const QPoint inBox(box.right() - 2, box.center().y());
    EXPECT_EQ(before.pixelColor(inBox).rgb(), background.pixelColor(inBox).rgb());
    EXPECT_NE(before.copy(box), after.copy(box));
}

// A library that did not open is told with the file and the cause before any window shows,
// and the login ends at once with Rejected (the main window then ends the program).
TEST_F(LoginDialogs, UnusableLibraryIsToldAndTheLoginEnds) {
    Db.Close();
    const auto format = [this](TDbFault fault) {
        switch (fault) {
        case TDbFault::Missing:
            return lang->LOGIN_PROMPT_DATABASE_MISSING();
        case TDbFault::CannotOpen:
            return lang->LOGIN_PROMPT_DATABASE_CANNOT_OPEN();
        case TDbFault::Empty:
            return lang->LOGIN_PROMPT_DATABASE_EMPTY();
        case TDbFault::Damaged:
            return lang->LOGIN_PROMPT_DATABASE_DAMAGED();
        case TDbFault::MissingTable:
            return lang->LOGIN_PROMPT_DATABASE_NO_TABLE();
        case TDbFault::MissingColumn:
            return lang->LOGIN_PROMPT_DATABASE_NO_COLUMN();
        case TDbFault::NoPassword:
            return lang->LOGIN_PROMPT_DATABASE_NO_PASSWORD();
        case TDbFault::Locked:
            return lang->LOGIN_PROMPT_DATABASE_LOCKED();
        default:
            return lang->LOGIN_PROMPT_DATABASE_FAILED();
        }
    };
    QList<TDbDamage> cases = DbDamages();
    cases.append({"held in a write transaction by another program", TDbFault::Locked, QString(),
                  [](const QString &) { return true; }});
    Db.SetBusyTimeout(200);
    for (const TDbDamage &damage : cases) {
        SCOPED_TRACE(damage.Name);
        QTemporaryDir dir;
        const QString path = CopyDeliveredDb(dir.path());
        ASSERT_TRUE(damage.Make(path));
        std::unique_ptr<TDbLocker> locker;
        if (damage.Fault == TDbFault::Locked)
            locker = std::make_unique<TDbLocker>(path);
        EXPECT_FALSE(Db.Open(path));

        TMessageRecorder messages;
        TFormLogin login;
        EXPECT_EQ(login.exec(), QDialog::Rejected);
        EXPECT_FALSE(login.isVisible());
        ASSERT_EQ(messages.Shown.size(), 1);
        const QString shown = messages.Shown[0].first;
        EXPECT_FALSE(format(damage.Fault).isEmpty());
        EXPECT_EQ(shown,
                  TTavLanguage::Format(format(damage.Fault), {path, Db.OpenProblem().Detail}));
        EXPECT_TRUE(shown.contains(path)) << qPrintable(shown);
        EXPECT_TRUE(shown.contains(damage.Detail)) << qPrintable(shown);
        EXPECT_EQ(messages.Shown[0].second, TMessageKind::Notice);
    }
    Db.SetBusyTimeout(TDb::DefaultBusyTimeoutMs);
}

// Locked by another program past the waiting time while the login asks: told as locked,
// never as a wrong password, and the next try goes through once the lock is gone.
TEST_F(LoginDialogs, LibraryLockedDuringTheLoginIsNoWrongPassword) {
    ASSERT_TRUE(SetConfigValue(ConfigTypePassword, StrToMD5(QStringLiteral("slate"))));
    Db.SetBusyTimeout(200);
    TMessageRecorder messages;
    TFormLogin login;
    login.show();
    auto locker = std::make_unique<TDbLocker>(Db.DatabasePath());
    ASSERT_TRUE(locker->Locked());
    TypeAndPressEnter(login, QStringLiteral("slate"));
    ASSERT_EQ(messages.Texts(), QStringList{TTavLanguage::Format(
                                    lang->LOGIN_PROMPT_DATABASE_LOCKED(), {Db.DatabasePath()})});
    EXPECT_TRUE(login.isVisible());
    locker.reset();
    TypeAndPressEnter(login, QStringLiteral("slate"));
    EXPECT_EQ(login.result(), QDialog::Accepted);
    EXPECT_EQ(messages.Shown.size(), 1);
    Db.SetBusyTimeout(TDb::DefaultBusyTimeoutMs);
}

TEST_F(LoginDialogs, GroupSelectNeedsAHighlightedRow) {
    for (const char *name : {"Zoo", "Apps", "Maths"})
        ASSERT_TRUE(AddGroup(QString::fromUtf8(name)));
    TMessageRecorder messages;
    TFormGroupSelect select;
    select.show();
    QTableWidget *list = select.bsSkinListViewGroup;
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_EQ(list->item(0, 0)->text(), QStringLiteral("Apps"));
    EXPECT_EQ(list->item(2, 0)->text(), QStringLiteral("Zoo"));
    EXPECT_TRUE(list->isColumnHidden(1));

    // Groups listed, none highlighted: the prompt, and the window stays.
    list->clearSelection();
    QTest::mouseClick(select.bsSkinButtonOK, Qt::LeftButton);
    EXPECT_EQ(messages.Texts(), QStringList{lang->GROUP_SELECT_PROMPT_SELECT_GROUP()});
    EXPECT_TRUE(select.isVisible());

    list->selectRow(1);
    QTest::mouseClick(select.bsSkinButtonOK, Qt::LeftButton);
    EXPECT_EQ(select.result(), QDialog::Accepted);
    EXPECT_EQ(select.SelectedGroupName, QStringLiteral("Maths"));
    const QList<TGroupInfo> groups = GetGroups();
    EXPECT_EQ(select.SelectedGroupId, groups[1].Id);
    EXPECT_EQ(select.windowTitle(), lang->GROUP_SELECT_TITLE());
}

TEST_F(LoginDialogs, GroupSelectEmptyLibraryAndCancel) {
    TMessageRecorder messages;
    TFormGroupSelect select;
    select.show();
    EXPECT_EQ(select.bsSkinListViewGroup->rowCount(), 0);
    QTest::mouseClick(select.bsSkinButtonOK, Qt::LeftButton);
    EXPECT_EQ(messages.Texts(), QStringList{lang->GROUP_SELECT_PROMPT_SELECT_GROUP()});
    QTest::keyClick(&select, Qt::Key_Escape);
    EXPECT_EQ(select.result(), QDialog::Rejected);
    EXPECT_TRUE(select.SelectedGroupId.isEmpty());
}

TEST_F(LoginDialogs, GroupEditCreatesTrimmedAndRenames) {
    TMessageRecorder messages;
    {
        TFormGroupEdit edit;
        edit.show();
        edit.bsSkinEditGroupName->setText(QStringLiteral("   "));
        QTest::mouseClick(edit.bsSkinButtonOK, Qt::LeftButton);
        EXPECT_EQ(messages.Texts(), QStringList{lang->GROUP_EDIT_PROMPT_ENTER_GROUP_NAME()});
        EXPECT_TRUE(edit.isVisible());
        EXPECT_TRUE(GetGroups().isEmpty());

        edit.bsSkinEditGroupName->setText(QStringLiteral("  Year 3  "));
        QTest::mouseClick(edit.bsSkinButtonOK, Qt::LeftButton);
        EXPECT_EQ(edit.result(), QDialog::Accepted);
        EXPECT_EQ(edit.bsSkinEditGroupName->text(), QStringLiteral("Year 3"));
    }
    QList<TGroupInfo> groups = GetGroups();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].GroupName, QStringLiteral("Year 3"));

    TFormGroupEdit rename;
    rename.EditGroupId = groups[0].Id;
    rename.bsSkinEditGroupName->setText(QStringLiteral(" Year 4"));
    rename.show();
    QTest::keyClick(rename.bsSkinEditGroupName, Qt::Key_Return); // OK is the default button
    EXPECT_EQ(rename.result(), QDialog::Accepted);
    EXPECT_EQ(rename.windowTitle(), lang->GROUP_EDIT_TITLE());
    groups = GetGroups();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].GroupName, QStringLiteral("Year 4"));
}

TEST_F(LoginDialogs, GroupEditFailureKeepsTheWindowAndTheName) {
    ASSERT_TRUE(AddGroup(QStringLiteral("Kept")));
    const QString id = GetGroups().first().Id;
    Db.Close(); // every statement fails from here on
    TMessageRecorder messages;
    for (const bool renaming : {false, true}) {
        SCOPED_TRACE(renaming);
        messages.Shown.clear();
        TFormGroupEdit edit;
        if (renaming)
            edit.EditGroupId = id;
        edit.show();
        edit.bsSkinEditGroupName->setText(QStringLiteral("New name"));
        QTest::mouseClick(edit.bsSkinButtonOK, Qt::LeftButton);
        EXPECT_EQ(messages.Texts(),
                  QStringList{renaming ? lang->GROUP_EDIT_PROMPT_UPDATE_GROUP_FAILED()
                                       : lang->GROUP_EDIT_PROMPT_CREATE_GROUP_FAILED()});
        EXPECT_TRUE(edit.isVisible());
        EXPECT_EQ(edit.bsSkinEditGroupName->text(), QStringLiteral("New name"));
    }
}

} // namespace

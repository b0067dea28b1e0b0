// The main window over two carts: this PC's and one behind a private sshd with a second adb
// server and simulated cart, through the real ssh and adb. Each cart has its band; an
// install goes to both; a cart PC that goes away shows in its band and the other cart works on.

#include "../support/SshdFixture.h"
#include "../support/TestSupport.h"
#include "StoreTestSupport.h"
#include "UiTestSupport.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/DeviceRegistry.h"
#include "engine/Cart.h"
#include "jobs/TaskInfo.h"
#include "jobs/TaskLog.h"
#include "sim/testing/SimFixture.h"
#include "sim/testing/TestApk.h"
#include "store/DbMain.h"
#include "store/Library.h"
#include "ui/CartBand.h"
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
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QString Password = QStringLiteral("carts-9");

QString S(const char *text) {
    return QString::fromUtf8(text);
}

class MainWindowCarts : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo(S("/usr/bin/ssh")).isExecutable())
            GTEST_SKIP() << "no /usr/bin/ssh (openssh-client)";
        if (!sshd.Start())
            GTEST_SKIP() << "sshd cannot run here: " << qPrintable(sshd.ErrorText());
        ASSERT_TRUE(scratch.isValid());
        qputenv("XDG_DATA_HOME", (scratch.path() + S("/xdg")).toUtf8());
        qputenv("TMPDIR", (scratch.path() + S("/tmp")).toUtf8());
        formerCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", (scratch.path() + S("/cache")).toUtf8());
        QDir().mkpath(scratch.path() + S("/tmp"));
        ASSERT_TRUE(sockets.isValid());
        ASSERT_EQ(chmod(QFile::encodeName(sockets.path()).constData(), 0700), 0);
        ASSERT_FALSE(CopyDeliveredDb(program.path()).isEmpty());
        QFile::copy(BinDir() + S("Language_EN.ini"), program.path() + S("Language_EN.ini"));
        ASSERT_TRUE(Db.Open(program.path() + S("data/data.db")));
        ASSERT_TRUE(SetConfigValue(ConfigTypePassword, StrToMD5(Password)));
        Db.Close();
        // The far cart first: ANDROID_ADB_SERVER_PORT then names this PC's server.
        ASSERT_TRUE(far.Start(3)) << qPrintable(far.ErrorText());
        ASSERT_TRUE(here.Start(2)) << qPrintable(here.ErrorText());
        ASSERT_TRUE(UseListingAdb(program.path(), {S("1-1.1.1"), S("1-1.1.2"), S("1-1.1.3")}));
        QFile config(program.path() + S("Config.ini"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("[SYSTEM]\nLANGUAGE=EN\n[CARTS]\nhere=local\n"
                                    "far=ssh://127.0.0.1:%1/%2\n[USB]\nusb1=1-1\n[USB far]\n"
                                    "usb1=1-1\n")
                         .arg(sshd.Port())
                         .arg(far.ServerPort())
                         .toUtf8());
    }

    void TearDown() override {
        if (form) {
            EXPECT_TRUE(form->Jobs().Wait(60s));
        }
        form.reset();
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("TMPDIR");
        qputenv("XDG_CACHE_HOME", formerCache);
    }

    TSshTunnelOptions Tunnel() const {
        TSshTunnelOptions tunnel;
        tunnel.Ssh.ConfigFile = S("/dev/null");
        tunnel.Ssh.IdentityFile = sshd.IdentityFile();
        tunnel.Ssh.KnownHostsFile = sshd.KnownHostsFile();
        tunnel.Ssh.ConnectTimeoutS = 5;
        tunnel.Ssh.ServerAliveIntervalS = 1;
        tunnel.Ssh.ServerAliveCountMax = 2;
        tunnel.FirstRetryMs = 200;
        tunnel.LastRetryMs = 1000;
        tunnel.RecheckMs = 500;
        tunnel.SocketFolder = sockets.path() + u'/';
        return tunnel;
    }

    void StartMain() {
        form = std::make_unique<TFormMain>(program.path(), Tunnel());
        AnswerModal([](QWidget *window) {
            auto *login = qobject_cast<TFormLogin *>(window);
            ASSERT_NE(login, nullptr);
            login->EditPassword->setText(Password);
            QTest::keyClick(login->EditPassword, Qt::Key_Return);
        });
        form->show();
        ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
    }

    // A real APK in the library, listed; its package.
    QString InsertApk(const QString &package) {
        const QString apk = BuildTestApk(here.TempDir(), package, S("L"), S("1"));
        const QString name = package + S(".apk");
        if (apk.isEmpty() || !QFile::copy(apk, Library::LibraryApkPath(program.path(), name)) ||
            !Db.ExecSQL(S("INSERT INTO tav_app (group_id, apk_name, app_name, version, package) "
                          "VALUES (0, ?, 'L', '1', ?)"),
                        {name, package}))
            return QString();
        return package;
    }

    TSshdFixture sshd;
    QTemporaryDir sockets;
    QTemporaryDir scratch;
    QByteArray formerCache;
    TTempProgramDir program;
    TSimFixture far;
    TSimFixture here;
    TMessageRecorder messages{TAnswer::Yes};
    std::unique_ptr<TFormMain> form;
};

TEST_F(MainWindowCarts, BandsPerCartAnInstallOnBothAndACartPcThatGoesAway) {
    StartMain();
    ASSERT_EQ(form->BandCount(), 2);
    TCartBand &mine = form->Band(0);
    TCartBand &theirs = form->Band(1);
    EXPECT_EQ(mine.Cart->Name(), S("here"));
    EXPECT_EQ(theirs.Cart->Name(), S("far"));
    EXPECT_EQ(mine.Model, form->DeviceModel);
    ASSERT_NE(theirs.Header, nullptr);
    EXPECT_EQ(theirs.Tick->text(), S("far"));
    const auto lang = TTavLanguage::Current();
    ASSERT_TRUE(WaitFor(
        [&] { return mine.Model->TabletCount() == 2 && theirs.Model->TabletCount() == 3; }, 60s))
        << mine.Model->TabletCount() << " " << theirs.Model->TabletCount() << " "
        << qPrintable(theirs.State->text());
    EXPECT_EQ(theirs.Count->text(), TTavLanguage::Format(lang->MAIN_CART_TABLETS(), {S("3")}));
    EXPECT_EQ(mine.Count->text(), TTavLanguage::Format(lang->MAIN_CART_TABLETS(), {S("2")}));
    EXPECT_EQ(theirs.State->text(), lang->MAIN_CART_READY());
    EXPECT_TRUE(theirs.View->isVisible());
    // Each cart numbers its own places from 1.
    QList<int> positions;
    for (int row = 0; row < theirs.Model->rowCount(); ++row)
        if (!theirs.Model->IsEmptyPlace(row))
            positions.append(theirs.Model->Position(row));
    EXPECT_EQ(positions, (QList<int>{1, 2, 3}));
    EXPECT_EQ(form->CountTicked(), 5);

    // The cart's tick box takes every tablet of its band, and only those.
    theirs.Tick->click();
    EXPECT_EQ(theirs.Model->CountTicked(), 0);
    EXPECT_EQ(mine.Model->CountTicked(), 2);
    theirs.Tick->click();
    EXPECT_EQ(theirs.Model->CountTicked(), 3);

    // One install over both carts: one question about all five, each cart's tablets on it.
    Db.Open(program.path() + S("data/data.db"));
    const QString package = InsertApk(S("com.example.bands"));
    ASSERT_FALSE(package.isEmpty());
    AnswerModal([](QWidget *window) {
        auto *select = qobject_cast<TFormSelectBase *>(window);
        ASSERT_NE(select, nullptr);
        select->ListViewItems->topLevelItem(0)->setCheckState(0, Qt::Checked);
        select->ActionButton->click();
    });
    form->ActionInstallApp->trigger();
    ASSERT_FALSE(messages.Shown.isEmpty());
    EXPECT_TRUE(messages.Shown.first().first.contains(S(" 5 ")))
        << qPrintable(messages.Shown.first().first);
    ASSERT_TRUE(form->Jobs().Wait(120s));
    for (TSimFixture *sim : {&here, &far})
        for (int i = 0; i < sim->Count(); ++i)
            EXPECT_EQ(sim->Tablet(i).InstalledPackages(), QStringList{package}) << i;

    // The task view names each row's cart, in the table and in its CSV.
    TFormTaskView view({mine.Cart->Tasks(), theirs.Cart->Tasks()});
    view.ActionLoadTaskExecute();
    EXPECT_FALSE(view.ListViewTask->isColumnHidden(TFormTaskView::ColCart));
    ASSERT_EQ(view.ListViewTask->topLevelItemCount(), 5);
    QMap<QString, int> rowsOfCart;
    for (int row = 0; row < 5; ++row)
        ++rowsOfCart[view.ListViewTask->topLevelItem(row)->text(TFormTaskView::ColCart)];
    EXPECT_EQ(rowsOfCart, (QMap<QString, int>{{S("here"), 2}, {S("far"), 3}}));
    const QString csv = scratch.path() + S("/tasks.csv");
    ASSERT_TRUE(TFormTaskView::WriteCsv(csv, view.ListViewTask));
    QFile written(csv);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromUtf8(written.readAll()).split(S("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].endsWith(u',' + lang->TASK_VIEW_COL_TASK_CART())) << qPrintable(lines[0]);
    EXPECT_EQ(lines.filter(QRegularExpression(S(",far$"))).size(), 3);

    // The cart PC goes away: its band says so with ssh's words; this PC's cart works on.
    sshd.StopServer();
    ASSERT_TRUE(WaitFor([&] { return !theirs.Cart->State().Usable; }, 30s));
    ASSERT_TRUE(WaitFor([&] { return theirs.State->text() == theirs.Cart->State().Reason; }, 10s));
    EXPECT_NE(theirs.State->text(), lang->MAIN_CART_READY());
    EXPECT_FALSE(theirs.State->text().isEmpty());
    EXPECT_TRUE(theirs.State->text().contains(S("127.0.0.1"))) << qPrintable(theirs.State->text());
    for (int row = 0; row < theirs.Model->rowCount(); ++row)
        theirs.Model->SetTicked(row, false);
    AnswerModal([](QWidget *window) {
        auto *select = qobject_cast<TFormSelectBase *>(window);
        ASSERT_NE(select, nullptr);
        select->CheckBoxSelectAll->click();
        select->ActionButton->click();
    });
    form->ActionUninstallApp->trigger();
    ASSERT_TRUE(form->Jobs().Wait(60s));
    for (int i = 0; i < here.Count(); ++i)
        EXPECT_TRUE(here.Tablet(i).InstalledPackages().isEmpty()) << i;
    for (const TTaskInfo &task : mine.Cart->Tasks()->Copy())
        EXPECT_TRUE(task.Succeeded) << qPrintable(task.TaskReason);
}

} // namespace

// The main window against simulated tablets through the real adb: start-up and login, the
// device grid, the language switch and what the window looks like.

#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "StoreTestSupport.h"
#include "UiTestSupport.h"
#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/Device.h"
#include "device/DeviceRegistry.h"
#include "sim/testing/SimFixture.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "ui/ClickLabel.h"
#include "ui/DeviceDetailed.h"
#include "ui/DeviceGrid.h"
#include "ui/GroupEdit.h"
#include "ui/GroupSelect.h"
#include "ui/InstallApp.h"
#include "ui/Login.h"
#include "ui/Main.h"
#include "ui/SendFile.h"
#include "ui/SysSetting.h"
#include "ui/TaskView.h"
#include "ui/UninstallApp.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const QString Password = QStringLiteral("cart-7");

// Answers the login window once it is up: types each text in turn (Enter after each) and
// calls done() when the window has gone or the texts ran out. An empty list presses Esc.
void AnswerLogin(const QStringList &texts, std::function<void()> done = {}) {
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [texts, done, poll](int step) {
        auto *login = qobject_cast<TFormLogin *>(QApplication::activeModalWidget());
        if (!login) {
            if (step > 0 && done)
                done();
            else if (step == 0)
                QTimer::singleShot(10, [poll] { (*poll)(0); });
            return;
        }
        if (texts.isEmpty()) {
            QTest::keyClick(login, Qt::Key_Escape);
        } else if (step < texts.size()) {
            login->EditPassword->setText(texts[step]);
            QTest::keyClick(login->EditPassword, Qt::Key_Return);
        }
        if (step + 1 < texts.size())
            QTimer::singleShot(0, [poll, step] { (*poll)(step + 1); });
        else if (done)
            QTimer::singleShot(0, done);
    };
    QTimer::singleShot(0, [poll] { (*poll)(0); });
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        // The user's data folder and the temporary folder stay inside the test.
        qputenv("XDG_DATA_HOME", (scratch.path() + QStringLiteral("/xdg")).toUtf8());
        qputenv("TMPDIR", (scratch.path() + QStringLiteral("/tmp")).toUtf8());
        formerCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", (scratch.path() + QStringLiteral("/cache")).toUtf8());
        QDir().mkpath(scratch.path() + QStringLiteral("/tmp"));
        ASSERT_FALSE(CopyDeliveredDb(program.path()).isEmpty());
        QFile::copy(BinDir() + QStringLiteral("Language_EN.ini"),
                    program.path() + QStringLiteral("Language_EN.ini"));
        ASSERT_TRUE(Db.Open(program.path() + QStringLiteral("data/data.db")));
        ASSERT_TRUE(SetConfigValue(ConfigTypePassword, StrToMD5(Password)));
        Db.Close();
    }

    void TearDown() override {
        form.reset();
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("TMPDIR");
        qputenv("XDG_CACHE_HOME", formerCache);
    }

    // Starts the cart with its USB tree behind root port 1 and the matching Config.ini.
    void StartCart(int tablets) {
        ASSERT_TRUE(sim.Start(tablets)) << qPrintable(sim.ErrorText());
        sim.WriteUsbTree();
        WriteConfig(QStringLiteral("[SYSTEM]\nLANGUAGE=CN\n[USB]\nusb1=1\n"));
    }

    void WriteConfig(const QString &text) {
        QFile file(program.path() + QStringLiteral("Config.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    // Creates and shows the main window and logs in.
    void StartMain() {
        form = std::make_unique<TFormMain>(program.path());
        bool loggedIn = false;
        AnswerLogin({Password}, [&loggedIn] { loggedIn = true; });
        form->show();
        ASSERT_TRUE(WaitFor([&] { return loggedIn && !QApplication::activeModalWidget(); }));
    }

    int Rows() const { return form->DeviceModel->TabletCount(); }
    QRect Tile(int row) const {
        return form->ListViewDevice->visualRect(form->DeviceModel->index(row));
    }
    void Move(const QPoint &pos) {
        QTest::mouseMove(form->ListViewDevice->viewport(), pos);
        form->ListViewDeviceMouseMove(pos); // offscreen delivers no move without a button
    }
    void Click(const QPoint &pos) {
        Move(pos);
        QTest::mouseClick(form->ListViewDevice->viewport(), Qt::LeftButton, {}, pos);
    }
    QString Counter() const { return form->LabelSelectCount->text(); }

    QTemporaryDir scratch;
    QByteArray formerCache;
    TTempProgramDir program;
    TSimFixture sim;
    TMessageRecorder messages;
    std::unique_ptr<TFormMain> form;
};

TEST_F(MainWindow, FirstStartInAnEmptyProgramFolder) {
    // Blank PATH_NAME: the library folders go below "syncfile".
    WriteConfig(QStringLiteral("[SYSTEM]\nPATH_NAME=   \n"));
    QFile::remove(program.path() + QStringLiteral("data/data.db"));
    form = std::make_unique<TFormMain>(program.path());
    EXPECT_EQ(ProgramDir, program.path());
    EXPECT_EQ(SyncName, QStringLiteral("syncfile"));
    for (const QString &folder :
         {program.path() + QStringLiteral("syncfile/app"),
          program.path() + QStringLiteral("syncfile/file"), form->ThumbnailDir, form->AppIconDir})
        EXPECT_TRUE(QDir(folder).exists()) << qPrintable(folder);
    EXPECT_TRUE(form->ThumbnailDir.startsWith(scratch.path()));
    EXPECT_TRUE(form->AppIconDir.startsWith(scratch.path()));
    EXPECT_FALSE(Db.IsOpen()); // no data.db: start-up goes on without the library
    QFile config(program.path() + QStringLiteral("Config.ini"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_TRUE(config.readAll().contains("LANGUAGE=CN"));

    // The empty grid: the notice, no toolbar, nothing ticked.
    form->show();
    AnswerLogin({}); // Esc: the window closes
    ASSERT_TRUE(WaitFor([&] { return !form->isVisible(); }));
}

TEST_F(MainWindow, UnwritableSettingsFileKeepsTheWindowGoing) {
    // Config.ini as a folder: every write of the language fails.
    QDir().mkpath(program.path() + QStringLiteral("Config.ini"));
    form = std::make_unique<TFormMain>(program.path());
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->NLangChinese->isChecked()); // the default read back
    EXPECT_EQ(form->LabelInstallApp->text(), QStringLiteral("安装应用"));
    form->NLangEnglish->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->NLangEnglish->isChecked()); // nothing was stored, nothing changed
    EXPECT_EQ(form->LabelInstallApp->text(), QStringLiteral("安装应用"));
}

TEST_F(MainWindow, LoginMessagesThenTheCyclesStart) {
    StartCart(1);
    form = std::make_unique<TFormMain>(program.path());
    bool done = false;
    AnswerLogin({QString(), QStringLiteral("wrong"), Password}, [&done] { done = true; });
    form->show();
    ASSERT_TRUE(WaitFor([&] { return done && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(messages.Texts(),
              (QStringList{TTavLanguage::Current()->LOGIN_PROMPT_PLEASE_ENTER_PASSWORD(),
                           TTavLanguage::Current()->LOGIN_PROMPT_PASSWORD_ERROR()}));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), TTavLanguage::Current()->MAIN_TITLE());
    EXPECT_FALSE(form->windowIcon().isNull());
    // The cycles run: the tablet gets its tile.
    EXPECT_TRUE(WaitFor([&] { return Rows() == 1; }));
}

TEST_F(MainWindow, CancelledLoginEndsWithoutAnyToolRun) {
    // A tools folder whose adb notes every run before it runs the real one.
    const QString log = scratch.path() + QStringLiteral("/adb-runs.log");
    QFile::remove(program.path() + QStringLiteral("tools"));
    QDir().mkpath(program.path() + QStringLiteral("tools"));
    QFile script(program.path() + QStringLiteral("tools/adb"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\nexec '%2' \"$@\"\n")
                     .arg(log, BinDir() + QStringLiteral("tools/adb"))
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    StartCart(2);

    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape);
        form = std::make_unique<TFormMain>(program.path());
        QTimer::singleShot(0, [escape] {
            auto poll = std::make_shared<std::function<void()>>();
            *poll = [escape, poll] {
                auto *login = qobject_cast<TFormLogin *>(QApplication::activeModalWidget());
                if (!login) {
                    QTimer::singleShot(10, *poll);
                    return;
                }
                if (escape)
                    QTest::keyClick(login, Qt::Key_Escape);
                else
                    QTest::mouseClick(login->LabelCancel, Qt::LeftButton);
            };
            (*poll)();
        });
        form->show();
        ASSERT_TRUE(WaitFor([&] { return form->isVisible() == false; }));
        // Whatever timers there are had their chance: nothing ran adb.
        QTest::qWait(300);
        EXPECT_EQ(Rows(), 0);
        form.reset();
        EXPECT_FALSE(QFile::exists(log));
    }
}

TEST_F(MainWindow, GridTicksCounterAndToolbar) {
    StartCart(3);
    StartMain();
    ASSERT_TRUE(WaitFor([&] { return Rows() == 3; }));
    // Position order, all ticked, the notice gone and the toolbar shown.
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(form->DeviceModel->Position(row), row + 1);
        EXPECT_TRUE(form->DeviceModel->Ticked(row));
    }
    EXPECT_EQ(Counter(), QStringLiteral("已选择 3 台平板"));
    EXPECT_FALSE(form->LabelNotDetectedDevice->isVisible());
    EXPECT_TRUE(form->PanelSelect->isVisible());

    struct TStep {
        QPushButton *Button;
        QString Caption;
        int Expected;
    };
    form->DeviceModel->SetTicked(1, false);
    EXPECT_EQ(Counter(), QStringLiteral("已选择 2 台平板"));
    const TStep steps[] = {
        {form->ButtonSelectInvert, QStringLiteral("反选"), 1},
        {form->ButtonSelectCancel, QStringLiteral("取消"), 0},
        {form->ButtonSelectInvert, QStringLiteral("反选"), 3},
        {form->ButtonSelectCancel, QStringLiteral("取消"), 0},
        {form->ButtonSelectAll, QStringLiteral("全选"), 3},
    };
    for (const TStep &s : steps) {
        EXPECT_EQ(s.Button->text(), s.Caption);
        QTest::mouseClick(s.Button, Qt::LeftButton);
        EXPECT_EQ(form->CountTicked(), s.Expected);
        EXPECT_EQ(Counter(), QStringLiteral("已选择 %1 台平板").arg(s.Expected));
    }
    EXPECT_TRUE(form->DeviceModel->Ticked(1)); // inverted back after the first step

    // CollectTickedDevices: the ticked rows' records in grid order; only a job takes them.
    form->DeviceModel->SetTicked(0, false);
    const TDeviceList taken = form->CollectTickedDevices();
    ASSERT_EQ(taken.size(), 2);
    EXPECT_EQ(taken[0]->Serial, form->DeviceModel->Serial(1));
    EXPECT_EQ(taken[1]->Serial, form->DeviceModel->Serial(2));
    EXPECT_FALSE(taken[0]->InJob || taken[1]->InJob);
}

// Every pixel of the two labels of both default pictures, as the grid places the picture
// in its tile, lies in the zone of its own label.
TEST(TileZones, CoverTheLabelsOfBothDefaultPictures) {
    const QRect locateZone(QPoint(99, 158), QPoint(150, 179));
    const QRect detailZone(QPoint(155, 158), QPoint(206, 179));
    const QColor labelBlue(30, 140, 255);
    for (const char *code : {"CN", "EN"}) {
        SCOPED_TRACE(code);
        const QImage picture = TDeviceRegistry::DefaultDevicePicture(QString::fromLatin1(code));
        ASSERT_EQ(picture.size(), QSize(180, 180));
        int locatePixels = 0;
        int detailPixels = 0;
        for (int y = 150; y < 180; ++y) {
            for (int x = 90; x < 180; ++x) {
                if (picture.pixelColor(x, y).rgb() != labelBlue.rgb())
                    continue;
                const QPoint inTile = QPoint(x, y) + TDeviceTileDelegate::PictureOffset;
                const bool detail = x >= 139; // the gap between the two labels
                EXPECT_TRUE(TFormMain::InZone(detail ? detailZone : locateZone, inTile))
                    << x << "," << y;
                EXPECT_FALSE(TFormMain::InZone(detail ? locateZone : detailZone, inTile));
                ++(detail ? detailPixels : locatePixels);
            }
        }
        EXPECT_GT(locatePixels, 300);
        EXPECT_GT(detailPixels, 300);
    }
}

TEST_F(MainWindow, PointerZonesLocateAndTickFlip) {
    StartCart(2);
    StartMain();
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2; }));
    QWidget *viewport = form->ListViewDevice->viewport();
    const QRect tile = Tile(0);
    // The middle of each label of the default picture, and its screen.
    const QPoint picturePos = tile.topLeft() + TDeviceTileDelegate::PictureOffset;
    const QPoint locate = picturePos + QPoint(118, 168);
    const QPoint detail = picturePos + QPoint(160, 168);
    const QPoint picture = picturePos + QPoint(90, 60);
    EXPECT_TRUE(TFormMain::InZone(form->LocateZone, locate - tile.topLeft()));
    EXPECT_TRUE(TFormMain::InZone(form->DetailZone, detail - tile.topLeft()));

    // The hand over either zone, the arrow elsewhere on the tile and off the tiles.
    struct TCase {
        QPoint Pos;
        Qt::CursorShape Shape;
    };
    const TCase cases[] = {
        {locate, Qt::PointingHandCursor},
        {picture, Qt::ArrowCursor},
        {detail, Qt::PointingHandCursor},
        {tile.topLeft() + QPoint(151, 168), Qt::ArrowCursor}, // right edge: outside
        {QPoint(viewport->width() - 2, viewport->height() - 2), Qt::ArrowCursor},
    };
    for (const TCase &c : cases) {
        Move(c.Pos);
        EXPECT_EQ(viewport->cursor().shape(), c.Shape) << c.Pos.x() << "," << c.Pos.y();
    }

    // A click on the picture flips the tick; one on the locate label presses the power key
    // (on a worker) and flips nothing.
    Click(picture);
    EXPECT_FALSE(form->DeviceModel->Ticked(0));
    EXPECT_EQ(Counter(), QStringLiteral("已选择 1 台平板"));
    const int tablet = sim.Serial(0) == form->DeviceModel->Serial(0) ? 0 : 1;
    const bool screenBefore = sim.Tablet(tablet).IsScreenOn();
    Click(locate);
    EXPECT_TRUE(WaitFor([&] { return sim.Tablet(tablet).IsScreenOn() != screenBefore; }));
    EXPECT_FALSE(form->DeviceModel->Ticked(0));
    EXPECT_TRUE(form->DeviceModel->Ticked(1));

    // A click on empty ground after the pointer crossed a tile flips nothing.
    Move(picture);
    Click(QPoint(viewport->width() - 2, viewport->height() - 2));
    EXPECT_FALSE(form->DeviceModel->Ticked(0));
    EXPECT_TRUE(form->DeviceModel->Ticked(1));
}

TEST_F(MainWindow, UnpluggedTabletLeavesTheGrid) {
    StartCart(3);
    StartMain();
    ASSERT_TRUE(WaitFor([&] { return Rows() == 3; }));
    const QString gone = sim.Serial(1);
    sim.Tablet(1).Unplug();
    ASSERT_TRUE(sim.WaitForState(gone, QString()));
    form->Device()->RequestRefresh();
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2; }, std::chrono::seconds(40)));
    EXPECT_EQ(RowOfSerial(*form->DeviceModel, gone), -1);
    EXPECT_EQ(Counter(), QStringLiteral("已选择 2 台平板"));
}

// Tablet 1 hangs on root port 2, which Config.ini does not list: it has no number, and the
// status line says which port to list.
TEST_F(MainWindow, StatusLineNamesRootPortsThatAreNotListed) {
    ASSERT_TRUE(sim.Start(2)) << qPrintable(sim.ErrorText());
    TSimUsbLayout layout;
    layout.TabletsPerRootPort = 1;
    sim.WriteUsbTree(layout);
    WriteConfig(QStringLiteral("[SYSTEM]\nLANGUAGE=CN\n[USB]\nusb1=1\n"));
    StartMain();
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2; }, std::chrono::seconds(40)));
    EXPECT_EQ(form->DeviceModel->Position(RowOfSerial(*form->DeviceModel, sim.Serial(1))), 0);
    // The hint names the very Config.ini to add the port to.
    const auto lang = TTavLanguage::Current();
    const QString config = program.path() + QStringLiteral("Config.ini");
    EXPECT_TRUE(form->LabelNotice->toolTip().contains(TTavLanguage::Format(
        lang->MAIN_PROMPT_UNLISTED_ROOT_PORTS_IN(), {QStringLiteral("1-2"), config})))
        << qPrintable(form->LabelNotice->toolTip());
    EXPECT_TRUE(form->LabelNotice->toolTip().contains(config));
}

// Tablets swapped all day: each one's picture goes with its row, so the pictures kept are
// those of the tablets there are.
TEST_F(MainWindow, PicturesGoWithTheirTablets) {
    StartCart(3);
    StartMain();
    ASSERT_TRUE(WaitFor([&] { return Rows() == 3; }, std::chrono::seconds(40)));
    EXPECT_EQ(form->DeviceModel->PictureCount(), 3);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int tablet = 0; tablet < 3; ++tablet)
            sim.Tablet(tablet).Unplug();
        for (int tablet = 0; tablet < 3; ++tablet)
            ASSERT_TRUE(sim.WaitForState(sim.Serial(tablet), QString()));
        form->Device()->RequestRefresh();
        ASSERT_TRUE(WaitFor([&] { return Rows() == 0; }, std::chrono::seconds(40)));
        EXPECT_EQ(form->DeviceModel->PictureCount(), 0);
        for (int tablet = 0; tablet < 3; ++tablet)
            sim.Tablet(tablet).Plug();
        ASSERT_TRUE(sim.WaitForCart());
        form->Device()->RequestRefresh();
        ASSERT_TRUE(WaitFor([&] { return Rows() == 3; }, std::chrono::seconds(40)));
        EXPECT_EQ(form->DeviceModel->PictureCount(), 3);
    }
    // Each tile still shows a picture of its own.
    QSet<int> indexes;
    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = form->DeviceModel->index(row);
        indexes.insert(index.data(TDeviceGridModel::ImageIndexRole).toInt());
        EXPECT_FALSE(index.data(Qt::DecorationRole).value<QPixmap>().isNull());
    }
    EXPECT_EQ(indexes.size(), 3);
}

// A late screenshot of a tablet that has gone is not shown on the tablet that came after.
TEST(DeviceGridPictures, FreedPictureTakesNoLateReplacement) {
    TDeviceGridModel model;
    QImage blank(8, 8, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const int gone = model.AppendPicture(blank);
    model.AddRow(QStringLiteral("1"), 1, gone);
    model.RemoveRow(QStringLiteral("1"));
    EXPECT_EQ(model.PictureCount(), 0);
    const int next = model.AppendPicture(blank);
    model.AddRow(QStringLiteral("2"), 1, next);
    EXPECT_NE(next, gone);
    QImage late(8, 8, QImage::Format_RGB32);
    late.fill(Qt::red);
    model.ReplacePicture(gone, late);
    EXPECT_EQ(model.PictureCount(), 1);
    EXPECT_EQ(model.Picture(next).pixelColor(0, 0), QColor(Qt::white));
    EXPECT_FALSE(model.index(0).data(TDeviceGridModel::ScreenShownRole).toBool());
    // Two rows on one picture: it goes with the last of them.
    model.AddRow(QStringLiteral("3"), 2, next);
    model.RemoveRow(QStringLiteral("2"));
    EXPECT_EQ(model.PictureCount(), 1);
    model.RemoveRow(QStringLiteral("3"));
    EXPECT_EQ(model.PictureCount(), 0);
}

// Tablets that answer nothing (no details, no screenshot) still show their number, their
// serial and that no screenshot came, as soon as their rows are there.
TEST_F(MainWindow, TilesShowNumberAndSerialBeforeAnyScreenshot) {
    StartCart(2);
    for (int tablet = 0; tablet < 2; ++tablet)
        sim.Tablet(tablet).SetCommandDelay(std::chrono::seconds(60));
    WriteConfig(QStringLiteral("[SYSTEM]\nLANGUAGE=EN\n[USB]\nusb1=1\n"));
    StartMain();
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2; }, std::chrono::seconds(40)));
    QCoreApplication::processEvents();
    const QImage shot = form->grab().toImage();
    const QImage defaultPicture = form->DefaultThumbnail.convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        const QModelIndex index = form->DeviceModel->index(row);
        EXPECT_FALSE(index.data(TDeviceGridModel::ScreenShownRole).toBool());
        EXPECT_TRUE(index.data(TDeviceGridModel::NameRole).toString().isEmpty());
        const QPoint origin = form->ListViewDevice->viewport()->mapTo(
            form.get(), Tile(row).topLeft() + TDeviceTileDelegate::PictureOffset);
        // Pixels that differ from the default picture in a box of it (x, y, width, height).
        const auto drawnOver = [&](const QRect &box) {
            int differing = 0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    differing += shot.pixelColor(origin + QPoint(x, y)).rgb() !=
                                 defaultPicture.pixelColor(x, y).rgb();
            return differing;
        };
        EXPECT_GT(drawnOver(QRect(5, 8, 28, 20)), 100);   // the position badge
        EXPECT_GT(drawnOver(QRect(26, 20, 132, 94)), 50); // serial and state on the screen
        // The picture carries name and battery: the band under it carries no text of its own,
        // only the blue bar.
        int text = 0;
        const QRect band = TDeviceTileDelegate::LabelRect(Tile(row)).adjusted(22, 2, -22, -2);
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x) {
                const QRgb pixel = shot.pixelColor(form->ListViewDevice->viewport()->mapTo(
                                                       form.get(), QPoint(x, y)))
                                       .rgb();
                text += pixel != QColor(30, 140, 255).rgb();
            }
        EXPECT_EQ(text, 0);
    }
}

// A tablet adb may not open (no udev rule, not in plugdev): its tile says so with adb's
// words and what to do, and the tooltip gives the long form.
TEST_F(MainWindow, TabletWithoutUsbPermissionSaysWhatToDo) {
    StartCart(1);
    ASSERT_TRUE(UseListingAdb(program.path(), {QStringLiteral("1-1.1.1")}, QString(), {1}));
    WriteConfig(QStringLiteral("[SYSTEM]\nLANGUAGE=EN\n[USB]\nusb1=1\n"));
    StartMain();
    ASSERT_TRUE(WaitFor([&] { return Rows() == 1; }, std::chrono::seconds(40)));
    const QModelIndex index = form->DeviceModel->index(0);
    const auto lang = TTavLanguage::Current();
    const QString tile = index.data(TDeviceGridModel::StateTextRole).toString();
    EXPECT_EQ(tile, TTavLanguage::Format(lang->MAIN_TILE_NO_PERMISSIONS(),
                                         {QStringLiteral("(user in plugdev group; are your udev "
                                                         "rules wrong?)")}));
    for (const char *words : {"udev", "plugdev", "re-plug"})
        EXPECT_TRUE(tile.contains(QLatin1String(words))) << qPrintable(tile);
    const QString tip = index.data(Qt::ToolTipRole).toString();
    for (const QString &words :
         {sim.Serial(0), QStringLiteral("android-sdk-platform-tools-common"),
          QStringLiteral("developer.android.com"), QStringLiteral("logged in at the seat")})
        EXPECT_TRUE(tip.contains(words)) << qPrintable(words);
    EXPECT_FALSE(form->DeviceModel->Tickable(0));
}

TEST_F(MainWindow, EmptyGridNoticeStaysCentred) {
    StartCart(0);
    StartMain();
    // Over the cart's empty places the notice goes to the status line.
    ASSERT_TRUE(form->PlacesView());
    EXPECT_FALSE(form->LabelNotDetectedDevice->isVisible());
    EXPECT_EQ(Counter(), TTavLanguage::Current()->MAIN_NOT_DETECTED_DEVICE());
    form->ButtonPlaces->click();
    EXPECT_TRUE(form->LabelNotDetectedDevice->isVisible());
    EXPECT_FALSE(form->PanelSelect->isVisible());
    EXPECT_EQ(Counter(), QStringLiteral("已选择 0 台平板"));
    for (const QSize size : {QSize(1059, 664), QSize(1400, 900), QSize(900, 601)}) {
        form->resize(size);
        QCoreApplication::processEvents();
        const QRect notice = form->LabelNotDetectedDevice->geometry();
        const QWidget *client = form->PanelClient;
        EXPECT_EQ(notice.left(), (client->width() - notice.width()) / 2);
        EXPECT_EQ(notice.top(), (client->height() - notice.height()) / 2);
    }
}

TEST_F(MainWindow, LanguageSwitchChangesTextsAtOnce) {
    StartCart(0);
    StartMain();
    EXPECT_EQ(form->LabelInstallApp->text(), QStringLiteral("安装应用"));
    EXPECT_TRUE(form->NLangChinese->isChecked());
    const QString caption = ApplicationTitle();

    form->NLangEnglish->trigger();
    QCoreApplication::processEvents();
    const auto lang = TTavLanguage::Current();
    EXPECT_NE(lang->MAIN_MENU_INSTALL_APP(), QStringLiteral("安装应用"));
    EXPECT_EQ(form->LabelInstallApp->text(), lang->MAIN_MENU_INSTALL_APP());
    EXPECT_EQ(form->ButtonSelectAll->text(), lang->MAIN_BTN_SELECT_ALL());
    // The longer English menu texts are not cut off.
    for (QLabel *label :
         {static_cast<QLabel *>(form->LabelInstallApp),
          static_cast<QLabel *>(form->LabelUninstallApp),
          static_cast<QLabel *>(form->LabelSendFile), static_cast<QLabel *>(form->LabelDeleteFile),
          static_cast<QLabel *>(form->LabelShutdown)})
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width())
            << qPrintable(label->text());
    EXPECT_EQ(form->LabelNotDetectedDevice->text(), lang->MAIN_NOT_DETECTED_DEVICE());
    EXPECT_TRUE(form->LabelNotice->toolTip().contains(QStringLiteral("Program folder")));
    EXPECT_TRUE(form->NLangEnglish->isChecked());
    EXPECT_FALSE(form->NLangChinese->isChecked());
    EXPECT_EQ(form->DefaultThumbnail, form->DefaultThumbnailEN);
    EXPECT_EQ(ApplicationTitle(), caption); // message boxes keep the start-up caption

    form->NLangChinese->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->LabelInstallApp->text(), QStringLiteral("安装应用"));
    EXPECT_EQ(form->DefaultThumbnail, form->DefaultThumbnailCN);
}

TEST_F(MainWindow, UnknownLanguageCodeMarksNeitherItem) {
    StartCart(0);
    WriteConfig(QStringLiteral("[SYSTEM]\nLANGUAGE=FR\n"));
    StartMain();
    EXPECT_FALSE(form->NLangChinese->isChecked());
    EXPECT_FALSE(form->NLangEnglish->isChecked());
    EXPECT_EQ(form->DefaultThumbnail, form->DefaultThumbnailCN);
    // No Language_FR.ini: the built-in texts.
    EXPECT_EQ(form->LabelInstallApp->text(), QStringLiteral("安装应用"));
}

TEST_F(MainWindow, RenderingShowsPanelsAndScreens) {
    StartCart(3);
    StartMain();
    ASSERT_TRUE(WaitFor([&] { return Rows() == 3; }));
    // Every tile's picture becomes a screenshot after a screenshot pass.
    auto screenShown = [&](int row) {
        const int index =
            form->DeviceModel->data(form->DeviceModel->index(row), TDeviceGridModel::ImageIndexRole)
                .toInt();
        return form->DeviceModel->Picture(index).convertToFormat(QImage::Format_RGB32) !=
               form->DefaultThumbnail.convertToFormat(QImage::Format_RGB32);
    };
    ASSERT_TRUE(WaitFor([&] { return screenShown(0) && screenShown(1) && screenShown(2); },
                        std::chrono::seconds(40)));

    const QImage shot = form->grab().toImage();
    EXPECT_EQ(shot.pixelColor(300, 5).rgb(), QColor(14, 110, 184).rgb());   // title panel
    EXPECT_EQ(shot.pixelColor(70, 400).rgb(), QColor(225, 235, 249).rgb()); // menu panel
    const QImage defaultPicture = form->DefaultThumbnail;
    for (int row = 0; row < 3; ++row) {
        // The screen box (23, 17, 138 x 100) of each tile differs from the default picture.
        const QPoint origin = form->ListViewDevice->viewport()->mapTo(
            form.get(), Tile(row).topLeft() + TDeviceTileDelegate::PictureOffset);
        int differing = 0;
        for (int y = 20; y < 115; y += 5) {
            for (int x = 30; x < 155; x += 5) {
                if (shot.pixelColor(origin + QPoint(x, y)).rgb() !=
                    defaultPicture.pixelColor(x, y).rgb())
                    ++differing;
            }
        }
        EXPECT_GT(differing, 100) << "tile " << row;
        // The picture sits where the pointer zones expect it: a row just above both labels
        // (which the grid draws over in the language of the moment) is the tile's own
        // picture, pixel for pixel.
        const QImage own = form->DeviceModel
                               ->Picture(form->DeviceModel
                                             ->data(form->DeviceModel->index(row),
                                                    TDeviceGridModel::ImageIndexRole)
                                             .toInt())
                               .convertToFormat(QImage::Format_RGB32);
        int misplaced = 0;
        for (int x = 0; x < TDeviceTileDelegate::PictureSize; ++x)
            misplaced +=
                shot.pixelColor(origin + QPoint(x, 152)).rgb() != own.pixelColor(x, 152).rgb();
        EXPECT_EQ(misplaced, 0) << "tile " << row;
        // A ticked tile shows the blue bar under its picture (its texts start further in).
        EXPECT_EQ(shot.pixelColor(origin + QPoint(3, TDeviceTileDelegate::PictureSize + 10)).rgb(),
                  QColor(30, 140, 255).rgb());
    }
}

// A click on a menu entry's text, picture or blank part runs its command once.
TEST_F(MainWindow, MenuEntryClickRunsItsCommandOnce) {
    StartCart(0);
    StartMain();
    int runs = 0;
    QObject::connect(form->ActionDeleteFile, &QAction::triggered, [&runs] { ++runs; });
    for (QWidget *target : {static_cast<QWidget *>(form->LabelDeleteFile),
                            static_cast<QWidget *>(form->ImageDeleteFile),
                            static_cast<QWidget *>(form->PanelDeleteFile)}) {
        SCOPED_TRACE(qPrintable(target->objectName()));
        runs = 0;
        // The panel's own blank part: right of the text, below the picture.
        const QPoint at =
            target == form->PanelDeleteFile ? QPoint(140, 54) : target->rect().center();
        QTest::mouseClick(target, Qt::LeftButton, {}, at);
        EXPECT_EQ(runs, 1);
    }
}

// The tile size: slider and Ctrl+wheel, kept in Config.ini, small enough for 80 tiles on a
// 1920 x 1080 screen, and the label zones still where the scaled picture shows its labels.
TEST_F(MainWindow, TileSizeScalesTheGridAndIsKept) {
    StartCart(2);
    StartMain();
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2; }));
    QSlider *slider = form->SliderTileSize;
    EXPECT_EQ(slider->value(), TDeviceTileDelegate::PictureSize);
    slider->setValue(slider->minimum());
    EXPECT_EQ(form->ListViewDevice->gridSize(),
              TDeviceTileDelegate::GridSize(TDeviceTileDelegate::MinPictureSize));
    // Ctrl+wheel one notch up and one down; without Ctrl the wheel changes nothing.
    auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(QPointF(10, 10),
                          form->ListViewDevice->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(form->ListViewDevice->viewport(), &event);
    };
    wheel(120, Qt::ControlModifier);
    EXPECT_EQ(slider->value(), slider->minimum() + slider->singleStep());
    wheel(120, Qt::NoModifier);
    EXPECT_EQ(slider->value(), slider->minimum() + slider->singleStep());
    wheel(-240, Qt::ControlModifier);
    EXPECT_EQ(slider->value(), slider->minimum());
    QFile config(program.path() + QStringLiteral("Config.ini"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_TRUE(config.readAll().contains(QByteArray("TILE_SIZE=") +
                                          QByteArray::number(slider->minimum())));
    config.close();

    // 80 tiles in a window filling a 1920 x 1080 screen, less a task bar: the last one is
    // wholly in view.
    form->resize(1920, 1040);
    form->ButtonPlaces->setChecked(false); // the tablets alone: 2 and 78 made up
    for (int i = 0; i < 78; ++i)
        form->DeviceModel->AddRow(QStringLiteral("fake-%1").arg(i), 100 + i, 0);
    QCoreApplication::processEvents();
    const QRect last = Tile(form->DeviceModel->rowCount() - 1);
    EXPECT_TRUE(form->ListViewDevice->viewport()->rect().contains(last)) << last.bottom();
    for (int i = 0; i < 78; ++i)
        form->DeviceModel->RemoveRow(QStringLiteral("fake-%1").arg(i));
    QCoreApplication::processEvents();

    // The locate label of the scaled picture still locates.
    const QRect tile = Tile(0);
    const double scale =
        double(TDeviceTileDelegate::MinPictureSize) / TDeviceTileDelegate::PictureSize;
    const QPoint locate = tile.topLeft() + TDeviceTileDelegate::PictureOffset +
                          QPoint(int(118 * scale), int(168 * scale));
    const int tablet = sim.Serial(0) == form->DeviceModel->Serial(0) ? 0 : 1;
    const bool screenBefore = sim.Tablet(tablet).IsScreenOn();
    Click(locate);
    EXPECT_TRUE(WaitFor([&] { return sim.Tablet(tablet).IsScreenOn() != screenBefore; }));
    EXPECT_TRUE(form->DeviceModel->Ticked(0));

    // The next start keeps the size.
    form.reset();
    StartMain();
    EXPECT_EQ(form->SliderTileSize->value(), TDeviceTileDelegate::MinPictureSize);
}

// Tablets of one name get their serials' tails; the battery symbol is red at 20 % and
// below, amber to 50 %.
TEST_F(MainWindow, NamesakesShowSerialTailsAndBatteryHasItsColour) {
    StartCart(3);
    StartMain();
    // Named, and the grid told so: the names reach the records on the refresh worker before
    // the grid hears of them.
    const auto named = [&] {
        if (Rows() != 3)
            return false;
        for (int row = 0; row < 3; ++row)
            for (const int role :
                 {int(TDeviceGridModel::NameRole), int(TDeviceGridModel::DistinctionRole)})
                if (form->DeviceModel->data(form->DeviceModel->index(row), role)
                        .toString()
                        .isEmpty())
                    return false;
        return true;
    };
    ASSERT_TRUE(WaitFor(named, std::chrono::seconds(40)));
    const auto data = [&](int row, int role) {
        return form->DeviceModel->data(form->DeviceModel->index(row), role);
    };
    for (int row = 0; row < 3; ++row) {
        const QString tail = data(row, TDeviceGridModel::DistinctionRole).toString();
        EXPECT_TRUE(form->DeviceModel->Serial(row).endsWith(tail));
        EXPECT_GE(tail.size(), 4);
    }
    EXPECT_EQ(data(0, TDeviceGridModel::DistinctionRole).toString().isEmpty(), false);

    const struct {
        QStringList Serials;
        QString Serial, Tail;
    } tails[] = {
        {{QStringLiteral("emulator-20001")},
         QStringLiteral("emulator-20003"),
         QStringLiteral("0003")},
        {{QStringLiteral("R52A0003")}, QStringLiteral("R52B0003"), QStringLiteral("B0003")},
        {{}, QStringLiteral("abc"), QStringLiteral("abc")},
    };
    for (const auto &c : tails)
        EXPECT_EQ(TDeviceGridModel::DistinguishingTail(c.Serial, c.Serials), c.Tail);

    const std::pair<int, QColor> levels[] = {
        {0, QColor(220, 38, 38)},   {20, QColor(220, 38, 38)}, {21, QColor(245, 158, 11)},
        {50, QColor(245, 158, 11)}, {51, QColor(76, 175, 80)}, {100, QColor(76, 175, 80)}};
    for (const auto &[level, colour] : levels)
        EXPECT_EQ(TDeviceTileDelegate::BatteryColour(level), colour) << level;

    // Drawn on the tile: a tablet at 15 % shows red where the picture's level sits.
    const int row = 0;
    const int tablet = sim.Serial(0) == form->DeviceModel->Serial(row)
                           ? 0
                           : (sim.Serial(1) == form->DeviceModel->Serial(row) ? 1 : 2);
    sim.Tablet(tablet).SetBattery(15);
    form->Device()->RequestRefresh();
    ASSERT_TRUE(WaitFor([&] { return data(row, TDeviceGridModel::BatteryRole).toInt() == 15; },
                        std::chrono::seconds(40)));
    const QImage shot = form->grab().toImage();
    const QPoint origin = form->ListViewDevice->viewport()->mapTo(
        form.get(), Tile(row).topLeft() + TDeviceTileDelegate::PictureOffset);
    EXPECT_EQ(shot.pixelColor(origin + QPoint(15, 166)).rgb(), QColor(220, 38, 38).rgb());
}

// The places view: every place of the listed root port in order, empty ones numbered, the
// tablets that wait for USB debugging or are offline at their places and not tickable; the
// toggle shows the tablets alone. It is the default only when Config.ini lists root ports.
TEST_F(MainWindow, PlacesViewShowsEveryPlaceOfTheCart) {
    std::vector<TSimTabletProfile> profiles(4);
    profiles[1].State = TSimAuthState::Unauthorized;
    profiles[2].State = TSimAuthState::Offline;
    ASSERT_TRUE(sim.Start(profiles)) << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    WriteConfig(QStringLiteral("[SYSTEM]\nLANGUAGE=EN\n[USB]\nusb1=1\n"));
    StartMain();
    TDeviceGridModel *model = form->DeviceModel;
    ASSERT_TRUE(WaitFor([&] { return Rows() == 4; }, std::chrono::seconds(40)));
    EXPECT_TRUE(form->ButtonPlaces->isChecked());
    ASSERT_EQ(model->rowCount(), 16);
    const auto lang = TTavLanguage::Current();
    const QString states[] = {QString(), lang->MAIN_TILE_UNAUTHORIZED(), lang->MAIN_TILE_OFFLINE(),
                              QString()};
    for (int row = 0; row < 16; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(model->Position(row), row + 1);
        EXPECT_EQ(model->IsEmptyPlace(row), row >= 4);
        if (row < 4) {
            EXPECT_EQ(model->Serial(row), sim.Serial(row));
            EXPECT_EQ(model->data(model->index(row), TDeviceGridModel::StateTextRole).toString(),
                      states[row]);
        }
    }
    // Only the two usable tablets are ticked; a click or "select all" ticks no other.
    EXPECT_EQ(Counter(), TTavLanguage::Format(lang->MAIN_SELECT_TABLETS(), {"2"}));
    for (int row : {1, 2, 7}) {
        Click(Tile(row).center());
        EXPECT_FALSE(model->Ticked(row)) << row;
    }
    form->ButtonSelectInvert->click();
    form->ButtonSelectInvert->click();
    EXPECT_EQ(form->CountTicked(), 2);
    TDeviceList taken = form->CollectTickedDevices();
    ASSERT_EQ(taken.size(), 2);
    EXPECT_EQ(taken[1]->Serial, sim.Serial(3));

    // The band under a tablet that cannot be used is grey, not the blue of a tick.
    const QImage shot = form->grab().toImage();
    const auto band = [&](int row) {
        return shot
            .pixelColor(form->ListViewDevice->viewport()->mapTo(
                form.get(), Tile(row).topLeft() + TDeviceTileDelegate::PictureOffset +
                                QPoint(3, TDeviceTileDelegate::PictureSize + 10)))
            .rgb();
    };
    EXPECT_EQ(band(0), QColor(30, 140, 255).rgb());
    EXPECT_EQ(band(1), QColor(225, 225, 225).rgb());

    form->ButtonPlaces->click();
    EXPECT_FALSE(form->PlacesView());
    EXPECT_EQ(model->rowCount(), 4);
    EXPECT_EQ(form->CountTicked(), 2);
    form->ButtonPlaces->click();
    EXPECT_EQ(model->rowCount(), 16);

    // The tablet allows USB debugging: its tile becomes a usable one at its place, but is
    // not ticked on its own (the operator did not choose that).
    EXPECT_FALSE(form->ActionTickWhenAllowed->isChecked());
    sim.Tablet(1).SetState(TSimAuthState::Device);
    form->Device()->RequestRefresh();
    EXPECT_TRUE(WaitFor([&] { return model->Tickable(1); }, std::chrono::seconds(40)));
    EXPECT_FALSE(model->Ticked(1));
    EXPECT_EQ(form->CountTicked(), 2);
    EXPECT_EQ(RowOfSerial(*model, sim.Serial(1)), 1);

    // Without root ports in Config.ini: the tablets alone, and nothing to toggle.
    form.reset();
    WriteConfig(QStringLiteral("[SYSTEM]\nLANGUAGE=EN\n"));
    StartMain();
    ASSERT_TRUE(WaitFor([&] { return Rows() == 4; }, std::chrono::seconds(40)));
    EXPECT_FALSE(form->PlacesView());
    EXPECT_FALSE(form->ButtonPlaces->isEnabled());
    EXPECT_EQ(form->DeviceModel->rowCount(), 4);
}

// The window comes back where it was, maximised or not; Config.ini gets the keys it lacked.
TEST_F(MainWindow, GeometryIsKeptAcrossARestart) {
    StartCart(0);
    StartMain();
    const QRect place(60, 70, 900, 640);
    form->setGeometry(place);
    QCoreApplication::processEvents();
    form.reset();
    QFile config(program.path() + QStringLiteral("Config.ini"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray text = config.readAll();
    config.close();
    for (const char *key : {"[WINDOW]", "WIDTH=900", "HEIGHT=640", "MAXIMIZED=0"})
        EXPECT_TRUE(text.contains(key)) << key;
    EXPECT_TRUE(text.contains("usb1=1")); // the rest as it was

    StartMain();
    EXPECT_EQ(form->geometry(), place);
    form->showMaximized();
    QCoreApplication::processEvents();
    form.reset();
    StartMain();
    EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(form->normalGeometry().size(), place.size());
}

// Tab reaches the grid, arrows move, Space ticks; Tab goes on to the actions, where Enter
// runs one; the shortcuts select all and open the task view.
TEST_F(MainWindow, KeyboardReachesTheGridAndTheActions) {
    StartCart(2);
    StartMain();
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2; }, std::chrono::seconds(40)));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->ListViewDevice->setFocus();
    form->ListViewDevice->setCurrentIndex(form->DeviceModel->index(0));
    QTest::keyClick(form->ListViewDevice, Qt::Key_Right);
    EXPECT_EQ(form->ListViewDevice->currentIndex().row(), 1);
    QTest::keyClick(form->ListViewDevice, Qt::Key_Space);
    EXPECT_FALSE(form->DeviceModel->Ticked(1));
    EXPECT_EQ(form->CountTicked(), 1);

    QTest::keyClick(form->ListViewDevice, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->PanelInstallApp);
    bool opened = false;
    AnswerModal([&](QWidget *window) {
        opened = qobject_cast<TFormInstallApp *>(window) != nullptr;
        QTest::keyClick(window, Qt::Key_Escape);
    });
    QTest::keyClick(form->PanelInstallApp, Qt::Key_Return);
    EXPECT_TRUE(opened);

    // Shortcuts go to the active window: the install window had that until it closed.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form->CountTicked(), 2);
    opened = false;
    AnswerModal([&](QWidget *window) {
        opened = qobject_cast<TFormTaskView *>(window) != nullptr;
        QTest::keyClick(window, Qt::Key_Escape);
    });
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(opened);
}

// No text of a window is wider than its box, in either language, each switched to while the
// program runs: the main window over a cart of 80 behind five root ports (places view,
// smallest tiles, a 1920 x 1080 screen, and 800 x 600), each page of the settings, the task
// view, the selection, detail, login and group windows, at their first and their smallest
// sizes, which fit 800 x 600 and where no widget runs over another.
TEST_F(MainWindow, NoTextIsWiderThanItsBox) {
    ASSERT_TRUE(sim.Start(80)) << qPrintable(sim.ErrorText());
    sim.WriteUsbTree();
    WriteConfig(QStringLiteral("[SYSTEM]\nLANGUAGE=CN\nTILE_SIZE=%1\n[USB]\nusb1=1\nusb2=2\n"
                               "usb3=3\nusb4=4\nusb5=5\n")
                    .arg(TDeviceTileDelegate::MinPictureSize));
    StartMain();
    ASSERT_TRUE(WaitFor([&] { return Rows() == 80; }, std::chrono::seconds(90)));
    EXPECT_TRUE(form->PlacesView());
    EXPECT_EQ(form->DeviceModel->rowCount(), 80);
    EXPECT_EQ(form->TileSize(), TDeviceTileDelegate::MinPictureSize);
    form->resize(1920, 1040);
    const TDeviceInfoPtr tablet = form->Device()->FindBySerial(sim.Serial(0));
    ASSERT_NE(tablet, nullptr);
    // The program starts in Chinese: both are live switches.
    for (QAction *language : {form->NLangEnglish, form->NLangChinese}) {
        SCOPED_TRACE(qPrintable(language->text()));
        language->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(ClippedTexts(form.get()), QStringList());
        // Also in the smallest window the layout is for.
        form->resize(800, 600);
        QCoreApplication::processEvents();
        EXPECT_EQ(ClippedTexts(form.get()), QStringList());
        form->resize(1920, 1040);
        QCoreApplication::processEvents();

        TFormSetting setting(form->AppIconDir, form.get());
        setting.show();
        for (QPushButton *entry : setting.MenuEntries) {
            entry->click();
            QCoreApplication::processEvents();
            EXPECT_EQ(ClippedTexts(&setting), QStringList()) << qPrintable(entry->text());
        }
        TFormTaskView tasks(form->Tasks(), form.get());
        TFormGroupSelect select(form.get());
        TFormGroupEdit edit(form.get());
        TFormInstallApp install(form->AppIconDir, form.get());
        TFormUninstallApp uninstall(form->AppIconDir, form.get());
        TFormSendFile send(form.get());
        TFormLogin login(form.get());
        TFormDeviceDetailed detail(tablet, form->AppIconDir, form.get());
        const QList<QWidget *> windows{&tasks,     &select, &edit,  &install,
                                       &uninstall, &send,   &login, &detail};
        for (QWidget *window : windows)
            window->show();
        ASSERT_TRUE(WaitFor([&] { return !detail.Loading(); }));
        QCoreApplication::processEvents();
        for (QWidget *window : windows)
            EXPECT_EQ(ClippedTexts(window), QStringList()) << window->metaObject()->className();
        // Made as small as they let themselves be.
        const auto smallest = [](QWidget *window) {
            window->resize(window->minimumSize().expandedTo(window->minimumSizeHint()));
            QCoreApplication::processEvents();
            const QString name = QString::fromLatin1(window->metaObject()->className());
            EXPECT_LE(window->width(), 800) << qPrintable(name);
            EXPECT_LE(window->height(), 600) << qPrintable(name);
            EXPECT_EQ(ClippedTexts(window), QStringList()) << qPrintable(name);
            EXPECT_EQ(OverlappingWidgets(window), QStringList()) << qPrintable(name);
        };
        for (QWidget *window : windows)
            smallest(window);
        for (QPushButton *entry : setting.MenuEntries) {
            entry->click();
            SCOPED_TRACE(qPrintable(entry->text()));
            smallest(&setting);
        }
    }
}

} // namespace

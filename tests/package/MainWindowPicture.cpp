// Paints the main window over a simulated cart of 80 tablets behind five root ports, logged
// in, in the places view at the smallest tile size, once in English and once in Chinese, and
// saves both: the README's pictures and the AppStream screenshot. One place is empty, one
// tablet waits for USB debugging, one is offline, and an install has just run on the others
// (one of them failed).
//   main-window-picture EN.png CN.png

#include "../support/TestSupport.h"
#include "StoreTestSupport.h"
#include "common/Global.h"
#include "jobs/JobExecutor.h"
#include "jobs/JobPlan.h"
#include "sim/testing/SimFixture.h"
#include "store/DbMain.h"
#include "store/Library.h"
#include "ui/DeviceGrid.h"
#include "ui/Login.h"
#include "ui/Main.h"
#include "ui/WidgetHandlers.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int Tablets = 80;
constexpr int Unplugged = 45; // its place stays empty
constexpr int Failing = 22;   // its install fails

int Fail(const char *what) {
    std::fprintf(stderr, "main-window-picture: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch;
    qputenv("XDG_DATA_HOME", (scratch.path() + QStringLiteral("/xdg")).toUtf8());
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: main-window-picture EN.png CN.png\n", stderr);
        return 2;
    }
    InstallWidgetHandlers();

    TTempProgramDir program;
    TSimFixture sim;
    std::vector<TSimTabletProfile> profiles(Tablets);
    profiles[9].State = TSimAuthState::Unauthorized;
    profiles[61].State = TSimAuthState::Offline;
    if (CopyDeliveredDb(program.path()).isEmpty() ||
        !QFile::copy(BinDir() + QStringLiteral("Language_EN.ini"),
                     program.path() + QStringLiteral("Language_EN.ini")) ||
        !sim.Start(profiles))
        return Fail(qPrintable(sim.ErrorText()));
    sim.WriteUsbTree();
    sim.Tablet(Unplugged).Unplug();
    QFile config(program.path() + QStringLiteral("Config.ini"));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(QStringLiteral("[SYSTEM]\nLANGUAGE=EN\nTILE_SIZE=%1\n[USB]\nusb1=1\nusb2=2\n"
                                    "usb3=3\nusb4=4\nusb5=5\n")
                         .arg(TDeviceTileDelegate::MinPictureSize)
                         .toUtf8()) < 0)
        return 1;
    config.close();

    TFormMain form(program.path());
    form.resize(1920, 1040);
    bool loggedIn = false;
    std::function<void()> answer = [&] {
        auto *login = qobject_cast<TFormLogin *>(QApplication::activeModalWidget());
        if (!login) {
            QTimer::singleShot(10, answer);
            return;
        }
        login->EditPassword->setText(QStringLiteral(SLATEHUB_DELIVERED_PASSWORD));
        QTest::keyClick(login->EditPassword, Qt::Key_Return);
        loggedIn = true;
    };
    QTimer::singleShot(0, answer);
    form.show();
    // Every usable tablet's tile shows its screen once a screenshot pass has run.
    TDeviceGridModel *model = form.DeviceModel;
    const auto ready = [&] {
        if (!loggedIn || QApplication::activeModalWidget() || model->TabletCount() != Tablets - 1)
            return false;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (!model->Tickable(row))
                continue;
            const int index =
                model->data(model->index(row), TDeviceGridModel::ImageIndexRole).toInt();
            if (model->Picture(index).convertToFormat(QImage::Format_RGB32) ==
                form.DefaultThumbnail.convertToFormat(QImage::Format_RGB32))
                return false;
        }
        return true;
    };
    if (!WaitFor(ready, std::chrono::seconds(120)))
        return Fail("the tiles did not fill");

    // An install on every usable tablet, one of which answers with a failure.
    const QString package = QStringLiteral("org.example.reader");
    const QString apk =
        BuildTestApk(sim.TempDir(), package, QStringLiteral("Reader"), QStringLiteral("1"));
    const QString name = package + QStringLiteral(".apk");
    if (apk.isEmpty() || !QFile::copy(apk, Library::LibraryApkPath(program.path(), name)) ||
        !Db.ExecSQL(QStringLiteral("INSERT INTO tav_app (group_id, apk_name, app_name, version, "
                                   "package) VALUES (0, ?, 'Reader', '1', ?)"),
                    {name, package}))
        return Fail("the library app could not be made");
    sim.Tablet(Failing).FailNextInstall(QStringLiteral("INSTALL_FAILED_INSUFFICIENT_STORAGE"));
    form.Engine()->Start(*form.Cart(),
                         form.Engine()->Plan(*form.Cart(), {TJobKind::Install, {name}},
                                             form.CollectTickedDevices()));
    form.JobStarted();
    if (!form.Jobs().Wait(std::chrono::seconds(120)) ||
        !WaitFor([&] { return !form.TimerJobStates->isActive(); }))
        return Fail("the install did not end");

    for (int i = 0; i < 2; ++i) {
        (i == 0 ? form.NLangEnglish : form.NLangChinese)->trigger();
        QCoreApplication::processEvents();
        if (!form.grab().save(QString::fromLocal8Bit(argv[1 + i]), "PNG"))
            return 1;
    }
    return 0;
}

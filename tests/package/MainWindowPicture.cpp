// Paints the main window over a simulated cart of 16 tablets, logged in, in English, and
// saves it: the README's picture and the AppStream screenshot.
//   main-window-picture OUT.png

#include "../support/TestSupport.h"
#include "StoreTestSupport.h"
#include "sim/testing/SimFixture.h"
#include "ui/DeviceGrid.h"
#include "ui/Login.h"
#include "ui/Main.h"
#include "ui/WidgetHandlers.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch;
    qputenv("XDG_DATA_HOME", (scratch.path() + QStringLiteral("/xdg")).toUtf8());
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: main-window-picture OUT.png\n", stderr);
        return 2;
    }
    InstallWidgetHandlers();

    TTempProgramDir program;
    TSimFixture sim;
    const int tablets = 16;
    if (CopyDeliveredDb(program.path()).isEmpty() ||
        !QFile::copy(BinDir() + QStringLiteral("Language_EN.ini"),
                     program.path() + QStringLiteral("Language_EN.ini")) ||
        !sim.Start(tablets)) {
        std::fprintf(stderr, "main-window-picture: %s\n", qPrintable(sim.ErrorText()));
        return 1;
    }
    sim.WriteUsbTree();
    QFile config(program.path() + QStringLiteral("Config.ini"));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write("[SYSTEM]\nLANGUAGE=EN\n[USB]\nusb1=1\n") < 0)
        return 1;
    config.close();

    TFormMain form(program.path());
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
    // Every tile shows its tablet's screen once a screenshot pass has run.
    const auto ready = [&] {
        if (!loggedIn || QApplication::activeModalWidget() ||
            form.DeviceModel->rowCount() != tablets)
            return false;
        for (int row = 0; row < tablets; ++row) {
            const int index =
                form.DeviceModel
                    ->data(form.DeviceModel->index(row), TDeviceGridModel::ImageIndexRole)
                    .toInt();
            if (form.DeviceModel->Picture(index).convertToFormat(QImage::Format_RGB32) ==
                form.DefaultThumbnail.convertToFormat(QImage::Format_RGB32))
                return false;
        }
        return true;
    };
    if (!WaitFor(ready, std::chrono::seconds(90))) {
        std::fputs("main-window-picture: the tiles did not fill\n", stderr);
        return 1;
    }
    if (!form.grab().save(QString::fromLocal8Bit(argv[1]), "PNG"))
        return 1;
    return 0;
}

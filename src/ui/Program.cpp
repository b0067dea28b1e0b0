// The slatehub program: the application object, the database, the main window, the loop.

#include "device/UsbMonitor.h"
#include "ui/Main.h"
#include "ui/WidgetHandlers.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// Failures that reach the event loop go to the diagnostic output; the program goes on.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            TFormMain::ApplicationEvents1Exception(QString::fromUtf8(e.what()));
        } catch (...) {
            TFormMain::ApplicationEvents1Exception(QStringLiteral("Unknown failure"));
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv) {
    // Answered before the application object exists: it needs no display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("slatehub %s\n", SLATEHUB_VERSION);
        return 0;
    }
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("slatehub"));
    InstallWidgetHandlers();
    // The USB change monitor exists before any window; the task list and the database
    // object Db are process-wide already. The main window opens the database.
    TUSB usb;
    TFormMain main(QString(), &usb);
    main.show();
    return QApplication::exec();
}

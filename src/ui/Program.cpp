// The slatehub program: the application object, the database, the main window, the loop.

#include "device/UsbMonitor.h"
#include "ui/Main.h"
#include "ui/WidgetHandlers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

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

// SLATEHUB_UI_PROBE=FILE, for the cart benchmark: a 10 ms timer on the UI thread. Every second
// a line "T LATE" is added to FILE: the milliseconds since the start and the longest time the
// timer came late in that second.
void StartUiProbe(QObject *owner) {
    const QString path = qEnvironmentVariable("SLATEHUB_UI_PROBE");
    if (path.isEmpty())
        return;
    auto *timer = new QTimer(owner);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, owner,
                     [=, last = qint64(0), longest = qint64(0), written = qint64(0)]() mutable {
                         const qint64 now = clock->elapsed();
                         longest = std::max(longest, now - last - 10);
                         last = now;
                         if (now - written < 1000)
                             return;
                         written = now;
                         QFile file(path);
                         if (file.open(QIODevice::WriteOnly | QIODevice::Append))
                             file.write(QByteArray::number(now) + ' ' +
                                        QByteArray::number(longest) + '\n');
                         longest = 0;
                     });
    timer->setTimerType(Qt::PreciseTimer);
    timer->start(10);
}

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
    StartUiProbe(&app);
    return QApplication::exec();
}

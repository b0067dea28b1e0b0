// The slatehub program: the application object, the database, the main window, the loop.

#include "device/UsbMonitor.h"
#include "ui/Main.h"
#include "ui/WidgetHandlers.h"

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>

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

// SLATEHUB_UI_PROBE=FILE, for the cart benchmarks: a 10 ms timer on the UI thread, started with
// the event loop once the window is up. A line "MS 0" is added to FILE then, and every second a
// line "MS LATE": the time, on the system's monotonic clock (std::chrono::steady_clock), and
// the longest time the timer came late in that second.
void StartUiProbe(QObject *owner) {
    const QString path = qEnvironmentVariable("SLATEHUB_UI_PROBE");
    if (path.isEmpty())
        return;
    const auto nowMs = [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
    const auto append = [path](qint64 at, qint64 late) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(QByteArray::number(at) + ' ' + QByteArray::number(late) + '\n');
    };
    const qint64 start = nowMs();
    append(start, 0);
    auto *timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner,
                     [=, last = start, longest = qint64(0), written = start]() mutable {
                         const qint64 now = nowMs();
                         longest = std::max(longest, now - last - 10);
                         last = now;
                         if (now - written < 1000)
                             return;
                         written = now;
                         append(now, longest);
                         longest = 0;
                     });
    timer->setTimerType(Qt::PreciseTimer);
    timer->start(10);
}

// ---- Arguments ------------------------------------------------------------------------------

const char Usage[] = "Usage: slatehub [--help] [--version] [Qt options]\n"
                     "Shows the Android tablets of a cart and runs batch work on them.\n"
                     "\n"
                     "  -h, --help     Show this help and exit.\n"
                     "  -v, --version  Show the version and exit.\n"
                     "\n"
                     "Qt's own options (-platform NAME, -style NAME, -reverse ...) go to Qt.\n";

// Qt's generic options, which the application object takes out of argv itself; the first
// group takes a value.
constexpr std::string_view QtValueOptions[] = {
    "-platform",    "-platformpluginpath", "-platformtheme", "-plugin",     "-qwindowgeometry",
    "-qwindowicon", "-qwindowtitle",       "-style",         "-stylesheet", "-session",
    "-display",     "-geometry",           "-name",          "-title",      "-qmljsdebugger"};
constexpr std::string_view QtFlagOptions[] = {"-reverse", "-widgetcount", "-nograb", "-dograb",
                                              "-sync"};

enum class TArguments { Run, Help, Version, Refused };

// Looked at before the application object exists, so that --help and --version need no
// display. Qt's options may also be spelt with two dashes, as Qt takes them.
TArguments ReadArguments(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help")
            return TArguments::Help;
        if (arg == "-v" || arg == "--version")
            return TArguments::Version;
        const std::string_view option = arg.substr(0, 2) == "--" ? arg.substr(1) : arg;
        const auto known = [option](const auto &names) {
            return std::find(std::begin(names), std::end(names), option) != std::end(names);
        };
        if (known(QtValueOptions)) {
            if (++i == argc) {
                std::fprintf(stderr, "slatehub: option %s needs a value\n", argv[i - 1]);
                return TArguments::Refused;
            }
            continue;
        }
        if (known(QtFlagOptions))
            continue;
        std::fprintf(stderr, "slatehub: %s %s\n",
                     arg.substr(0, 1) == "-" ? "unknown option" : "unexpected argument", argv[i]);
        std::fputs("Try 'slatehub --help'.\n", stderr);
        return TArguments::Refused;
    }
    return TArguments::Run;
}

// ---- Signals ----------------------------------------------------------------------------------

// SIGINT, SIGTERM and SIGHUP close the window as its close button does: jobs stop and clean
// up, the registry stops, no adb client is left. The handler only writes the signal's number
// to a pipe; the UI thread reads it through a socket notifier.
int signalPipe[2] = {-1, -1};

void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a request to close.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
    errno = saved;
}

// Installed once, before the application object: a signal during start-up is kept in the
// pipe and read once the loop runs.
bool InstallSignalHandler() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    return true;
}

// Each signal read ends every event loop, the nested ones of open dialogs as well, so that
// no dialog's caller goes on after the window has closed; main() then closes the window.
void WatchSignals(QObject *owner) {
    if (signalPipe[0] < 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        unsigned char numbers[16];
        while (::read(signalPipe[0], numbers, sizeof numbers) > 0) {
        }
        QCoreApplication::exit(0);
    });
}

} // namespace

int main(int argc, char **argv) {
    // Answered before the application object exists: they need no display.
    switch (ReadArguments(argc, argv)) {
    case TArguments::Help:
        std::fputs(Usage, stdout);
        return 0;
    case TArguments::Version:
        std::printf("slatehub %s\n", SLATEHUB_VERSION);
        return 0;
    case TArguments::Refused:
        return 2;
    case TArguments::Run:
        break;
    }
    if (!InstallSignalHandler())
        std::fprintf(stderr, "slatehub: cannot watch for signals: %s\n", std::strerror(errno));
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("slatehub"));
    InstallWidgetHandlers();
    // The USB change monitor exists before any window; the task list and the database
    // object Db are process-wide already. The main window opens the database.
    TUSB usb;
    TFormMain main(QString(), &usb);
    WatchSignals(&app);
    main.show();
    StartUiProbe(&app);
    const int code = QApplication::exec();
    // After a signal the window is still open: it closes now, out of every event loop, and
    // stops the jobs without asking.
    main.SetAskBeforeClosing(false);
    main.close();
    return code;
}

#include "cli/CliSignals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int Handled[] = {SIGINT, SIGTERM, SIGHUP};

// The handler may only do what is async-signal-safe: it hands the signal to the watcher
// through a pipe. A second one takes the default action, so a run that does not stop can
// still be ended from the keyboard.
volatile sig_atomic_t writeFd = -1;
volatile sig_atomic_t caught = 0;
struct sigaction former[std::size(Handled)];

void OnSignal(int number) {
    if (caught || writeFd < 0) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    caught = 1;
    const unsigned char byte = static_cast<unsigned char>(number);
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = ::write(writeFd, &byte, 1);
    errno = saved;
}

void DefaultAction(int number) {
    std::signal(number, SIG_DFL);
    std::raise(number);
}

} // namespace

TCliSignals::TCliSignals() {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    writeFd = pipeFds[1];
    caught = 0;
    watcher = std::thread([this] { Watch(); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(Handled); ++i)
        sigaction(Handled[i], &action, &former[i]);
}

TCliSignals::~TCliSignals() {
    if (pipeFds[1] < 0)
        return;
    for (size_t i = 0; i < std::size(Handled); ++i)
        sigaction(Handled[i], &former[i], nullptr);
    writeFd = -1;
    // A zero byte is no signal: it ends the watcher.
    const unsigned char end = 0;
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &end, 1);
    watcher.join();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

void TCliSignals::Watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(pipeFds[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == 0)
            return;
        signalNumber = byte;
        if (stoppable <= 0)
            DefaultAction(byte);
        source.request_stop();
    }
}

TCliSignals::TStoppable::TStoppable(TCliSignals &interrupts) : interrupts(interrupts) {
    ++interrupts.stoppable;
}

TCliSignals::TStoppable::~TStoppable() {
    --interrupts.stoppable;
}

TCliSignals::TNotStoppable::TNotStoppable(TCliSignals &interrupts)
    : interrupts(interrupts), former(interrupts.stoppable.exchange(0)) {}

TCliSignals::TNotStoppable::~TNotStoppable() {
    interrupts.stoppable += former;
}

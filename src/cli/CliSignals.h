#pragma once

// SIGINT, SIGTERM and SIGHUP for the whole run of slatehub-cli. While a stoppable part runs
// (a listing, the reads of the tablets, a job), a signal requests the run's stop: the adb
// commands end through their stop tokens and the command exits with 128 + the signal after
// saying so. At any other moment (the password prompt, a question, the library's own work,
// which runs no adb) the signal takes its default action. A second signal always does.

#include <atomic>
#include <stop_token>
#include <thread>

class TCliSignals {
public:
    // Installs the handlers; a thread of its own turns a signal into the stop.
    TCliSignals();
    // Puts the former handlers back.
    ~TCliSignals();
    TCliSignals(const TCliSignals &) = delete;
    TCliSignals &operator=(const TCliSignals &) = delete;

    std::stop_token Token() const { return source.get_token(); }
    // The signal that stopped the run, 0 while none did.
    int Signal() const { return signalNumber; }
    // 128 + Signal().
    int ExitCode() const { return 128 + signalNumber; }

    // While one lives, a signal stops the run instead of ending the program.
    class TStoppable {
    public:
        explicit TStoppable(TCliSignals &interrupts);
        ~TStoppable();
        TStoppable(const TStoppable &) = delete;
        TStoppable &operator=(const TStoppable &) = delete;

    private:
        TCliSignals &interrupts;
    };

    // Within a TStoppable: a question to the terminal, whose read would not end on a stop.
    class TNotStoppable {
    public:
        explicit TNotStoppable(TCliSignals &interrupts);
        ~TNotStoppable();
        TNotStoppable(const TNotStoppable &) = delete;
        TNotStoppable &operator=(const TNotStoppable &) = delete;

    private:
        TCliSignals &interrupts;
        int former;
    };

private:
    void Watch();

    std::stop_source source;
    std::atomic<int> signalNumber{0};
    std::atomic<int> stoppable{0};
    int pipeFds[2] = {-1, -1};
    std::thread watcher;
};

#pragma once

// A cart of simulated tablets for the benchmarks: the tabletsim program in a child process
// (so its CPU is not counted as ours) on the adb server of ANDROID_ADB_SERVER_PORT when that
// is set, otherwise on a free port. A server already running on that port is used and left
// running; one the cart started is stopped at the end.
//
//     bench_x --tablets 16 --profile real
//     TBenchCart cart;
//     if (!cart.Start(BenchCartOptions(parser, 16))) ...
//     cart.Serial(0); cart.Control("rate 0 30000000");

#include <QCommandLineParser>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <limits>
#include <memory>
#include <utility>

struct TBenchCartOptions {
    int Tablets = 16;
    QString Profile = QStringLiteral("instant"); // "real" or "instant"
    // Android release of every tablet; from 7 on they have toybox's df, below 5 no exec-out
    // and a pty shell's CR LF.
    QString Release = QStringLiteral("5.1.1");
    int TabletsPerRootPort = 16;
};

// --tablets N and --profile real|instant.
void AddBenchCartOptions(QCommandLineParser *parser, int defaultTablets,
                         const QString &defaultProfile = QStringLiteral("instant"));
TBenchCartOptions BenchCartOptions(const QCommandLineParser &parser);

class TBenchCart {
public:
    TBenchCart();
    ~TBenchCart();
    TBenchCart(const TBenchCart &) = delete;
    TBenchCart &operator=(const TBenchCart &) = delete;

    // Starts the server if needed and the cart, writes the USB tree (tablet k on root port
    // k / TabletsPerRootPort + 1) and sets ANDROID_ADB_SERVER_PORT and SLATEHUB_SYSFS_USB in
    // this process, then waits until adb lists every tablet as "device".
    bool Start(const TBenchCartOptions &options,
               std::chrono::milliseconds deadline = std::chrono::minutes(3));
    QString ErrorText() const { return error; }
    // How the timing of the chosen profile was had, for the printed figures.
    QString TimingNote() const { return timingNote; }

    int Count() const { return int(serials.size()); }
    QString Serial(int index) const { return serials.value(index); }
    QStringList Serials() const { return serials; }
    int ServerPort() const { return port; }
    QString AdbPath() const { return adb; }
    QString TempDir() const; // scratch folder, trailing "/"
    QString UsbTree() const { return TempDir() + QStringLiteral("usb"); }
    QString SdcardDir(int index) const; // host folder of tablet index's /sdcard, trailing "/"
    qint64 SimulatorPid() const { return sim ? sim->processId() : 0; }

    // One control line ("rate 3 30000000", "hub-rate 35000000", "max-installs").
    QString Control(const QString &line) const;
    // adb on this cart's server, standard output and error merged.
    QString Adb(const QStringList &args, int timeoutMs = 120000) const;
    bool RestartServer();
    bool WaitForCart(std::chrono::milliseconds deadline) const;

private:
    QTemporaryDir dir;
    std::unique_ptr<QProcess> sim;
    QStringList serials;
    QString adb;
    QString controlName;
    QString timingNote;
    QString error;
    int port = 0;
    int expected = 0;
    bool serverStarted = false;
};

// A loopback TCP port nobody listens on now, in [from, to); 0 when none was found.
int BenchFreePort(int from = 30000, int to = 32700);

// The median of the values (0 for none).
double Median(QList<double> values);

// A real APK of about the given size (a stored asset of random bytes), built with aapt in dir;
// package com.bench.big unless another is named. "" on failure.
QString BuildBigApk(const QString &dir, qint64 bytes,
                    const QString &package = QStringLiteral("com.bench.big"));

// The real window of a program folder on Qt's VNC platform (1600 x 1000 on a free port), its
// output in the folder's window.log, ended when this ends.
class TBenchWindow {
public:
    ~TBenchWindow() { Stop(); }
    // Starts folder's slatehub with env added to this process's environment; false when it
    // did not start.
    bool Start(const QString &folder, const QProcessEnvironment &env);
    // Types the password and Enter over VNC: the login.
    bool LogIn(const QString &password);
    QProcess &Process() { return window; }
    void Stop();

private:
    QProcess window;
    int vncPort = 0;
};

// The lines "MS LATE" of the window's SLATEHUB_UI_PROBE file.
QList<std::pair<qint64, double>> ReadUiProbe(const QString &probe);
// The longest block of the probe's seconds that end in (fromMs, toMs]; -1 when it wrote none
// there.
double LongestBlock(const QString &probe, qint64 fromMs,
                    qint64 toMs = std::numeric_limits<qint64>::max());

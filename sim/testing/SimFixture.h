#pragma once

// A private adb server with a cart of simulated tablets, for tests.
//
//     TSimFixture sim;
//     ASSERT_TRUE(sim.Start(3)) << qPrintable(sim.ErrorText());
//     // ANDROID_ADB_SERVER_PORT now names the private server: every adb the test runs
//     // (RunAndCapture, QProcess) talks to it and sees exactly these three tablets.
//     const QString serial = sim.Serial(0);            // "emulator-2xxxx"
//     sim.Adb({"-s", serial, "shell", "getprop", "ro.product.model"});
//     QFile::exists(sim.SdcardDir(0) + "syncfile/a.txt");   // what was pushed
//     sim.Tablet(0).Unplug();                          // control, see sim/TabletSim.h
//     ASSERT_TRUE(sim.WaitForState(serial, ""));       // gone from "adb devices"
//
// Start() picks a free server port (30000..32700) and free odd tablet ports above 20000,
// sets ANDROID_ADB_SERVER_PORT (and ADB_LOCAL_TRANSPORT_MAX_PORT, so the server does not
// scan 5555..5585 for a developer's emulators) in this process's environment, runs
// "adb start-server", starts the cart and waits, with a deadline, until "adb devices" lists
// every tablet in the state its profile asks for. The destructor stops the cart, runs
// "adb kill-server" on that port only and restores the environment. The server runs from
// the fixture's own copy of adb (AdbPath()), so that stopping the adb processes of a program
// folder (the refresh command) never stops it, nor the server of another test; a client
// from tools/ talks to it all the same. If the program's code stops the server, the next
// adb client starts one on the same port and the tablets register with it again at once.
// The environment names the server of the fixture started last; a fixture's own adb runs
// name its port, so two fixtures in one process (two carts) keep apart.

#include "sim/TabletSim.h"
#include "sim/testing/TestApk.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// Asks condition every 50 ms until it holds or the deadline passes (then one last time).
bool SimWaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds deadline);
// Whether nothing is bound to this loopback TCP port now.
bool SimPortIsFree(int port);
// Runs program with args (standard input empty, output merged) and gives what it printed; it
// is killed after timeoutMs.
QString SimRunProcess(const QString &program, const QStringList &args, int timeoutMs);

class TSimFixture {
public:
    TSimFixture();
    ~TSimFixture();
    TSimFixture(const TSimFixture &) = delete;
    TSimFixture &operator=(const TSimFixture &) = delete;

    bool Start(int tablets, std::chrono::milliseconds deadline = std::chrono::seconds(60));
    bool Start(const std::vector<TSimTabletProfile> &profiles,
               std::chrono::milliseconds deadline = std::chrono::seconds(60));
    QString ErrorText() const { return Error; }

    TTabletSim &Cart() { return *CartPtr; }
    TSimTablet &Tablet(int index) { return CartPtr->Tablet(index); }
    int Count() const { return CartPtr ? CartPtr->Count() : 0; }
    QString Serial(int index) const;
    QString SdcardDir(int index) const; // host folder of the tablet's /sdcard, trailing "/"
    QString StorageDir() const;         // below it one folder per tablet
    QString TempDir() const;            // a scratch folder for the test, trailing "/"
    int ServerPort() const { return Port; }
    QString AdbPath() const { return AdbExe; }

    // Runs the adb client (against the private server): stdout and stderr merged.
    QString Adb(const QStringList &args, int timeoutMs = 120000) const;
    // adb -s SERIAL args...
    QString AdbOn(int index, const QStringList &args, int timeoutMs = 120000) const;

    // "adb devices" as serial -> state ("device", "offline", "unauthorized", ...).
    QMap<QString, QString> Devices() const;
    // Waits until "adb devices" shows serial in state ("" = not listed at all).
    bool WaitForState(const QString &serial, const QString &state,
                      std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;
    // Waits until every tablet is listed in the state its profile and plug/power imply.
    bool WaitForCart(std::chrono::milliseconds deadline = std::chrono::seconds(60)) const;

    // Restarts the private server (kill-server, start-server) on the same port.
    bool RestartServer();

    // Writes the sysfs-like USB tree into TempDir()/usb and sets SLATEHUB_SYSFS_USB to it
    // (restored at the end). Returns the folder.
    QString WriteUsbTree(const TSimUsbLayout &layout = {});

private:
    QString ExpectedState(int index) const;

    QTemporaryDir Dir;
    std::unique_ptr<TTabletSim> CartPtr;
    QString AdbExe;
    int Port = 0;
    bool ServerStarted = false;
    QString Error;
    QMap<QByteArray, QByteArray> FormerEnv; // value, or "\0unset"
    void SetEnv(const char *name, const QByteArray &value);
};

// A loopback TCP port in [from, to) that nobody listens on now (0 when none was found).
int PickFreePort(int from = 30000, int to = 32700);

// A square PNG of one colour (0xRRGGBB), for icons.
bool WriteTestPng(const QString &path, int size, unsigned int rgb);

#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

// Folders of the checkout and of the built program (bin/ with tools/ and Language_EN.ini).
QString SourceDir();
QString BinDir();

// A throw-away program folder: tools/ links to the built tools, and ProgramDir points at
// it for the life of the object (the former ProgramDir comes back afterwards).
class TTempProgramDir {
public:
    TTempProgramDir();
    ~TTempProgramDir();
    TTempProgramDir(const TTempProgramDir &) = delete;
    TTempProgramDir &operator=(const TTempProgramDir &) = delete;

    // With a trailing "/".
    QString path() const;
    bool isValid() const { return dir.isValid(); }

private:
    QTemporaryDir dir;
    QString formerProgramDir;
};

// Waits until condition() holds or the deadline passes, processing Qt events meanwhile.
// Returns the last value of condition().
bool WaitFor(const std::function<bool()> &condition,
             std::chrono::milliseconds deadline = std::chrono::seconds(20));

// Makes programDir's tools/ a folder of its own whose adb is the built one, except that its
// "devices -l" gives the simulated tablets, in listing order, the USB paths usbPaths (as a
// real tablet's "usb:" token) and, where serial is given, that serial. The tablets at the
// listing places unpermitted (1 for the first) are listed as adb lists a tablet whose USB
// device the user may not open: "no permissions (...); see [...]", with no product, model or
// device field. False when it cannot.
bool UseListingAdb(const QString &programDir, const QStringList &usbPaths,
                   const QString &serial = QString(), const QList<int> &unpermitted = {});
// adb's words for a tablet in the state "no permissions", after the state.
extern const QString NoPermissionHint;
// The same with the one serial cheap tablets ship with, 0123456789ABCDEF, at 1-1.1.1,
// 1-1.1.2 ...: only adb's transport ids then tell the tablets apart.
bool UseSharedSerialAdb(const QString &programDir);

// The processes whose parent is parent, by their ids: each one's command line, read from
// /proc.
QMap<int, QStringList> ChildProcesses(qint64 parent);

// Bytes that differ per seed (the same for the same seed), for files whose copies are compared.
QByteArray TestBytes(qsizetype size, int seed = 0);

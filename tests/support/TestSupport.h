#pragma once

#include <QByteArray>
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
// "devices -l" lists every tablet under the one serial cheap tablets ship with,
// 0123456789ABCDEF, each at a USB place of its own: "usb:1-1.1.1", "usb:1-1.1.2" ... in
// listing order. Only adb's transport ids then tell the tablets apart. False when it cannot.
bool UseSharedSerialAdb(const QString &programDir);

// Bytes that differ per seed (the same for the same seed), for files whose copies are compared.
QByteArray TestBytes(qsizetype size, int seed = 0);

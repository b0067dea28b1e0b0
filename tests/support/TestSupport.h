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

// Bytes that differ per seed (the same for the same seed), for files whose copies are compared.
QByteArray TestBytes(qsizetype size, int seed = 0);

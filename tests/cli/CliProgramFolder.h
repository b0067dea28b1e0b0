#pragma once

// The built slatehub-cli run on a program folder of its own (tools/, a copy of the delivered
// database with a known password, English texts), with no tablets.

#include "../support/TestSupport.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

struct TCliRun {
    int Code = -1; // -2: crashed, -1: did not start or finish
    QString Out;
    QString Err;
};

class TCliProgramFolder {
public:
    // False (with a test failure) when the folder could not be made.
    bool SetUp();

    QString DatabasePath() const { return program.path() + QStringLiteral("data/data.db"); }
    QString Path() const { return program.path(); }

    // A started run; Finish waits for it. Several may run at once.
    std::unique_ptr<QProcess> Start(const QStringList &args) const;
    static TCliRun Finish(QProcess &process);
    TCliRun Run(const QStringList &args) const;

private:
    QTemporaryDir scratch;
    TTempProgramDir program;
    QString passwordFile;
};

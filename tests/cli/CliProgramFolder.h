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

// In the sanitizer builds the program's own reports end up on its standard error, and an
// exit code of 1 would pass for a failed task.
void ExpectNoSanitizerReport(const QString &err);

// Waits for a started slatehub-cli, after handing it input as its standard input, and gives
// what it printed; killed after deadlineMs.
TCliRun FinishCli(QProcess &process, const QByteArray &input = {}, int deadlineMs = 180000);

class TCliProgramFolder {
public:
    // False (with a test failure) when the folder could not be made.
    bool SetUp();

    QString DatabasePath() const { return program.path() + QStringLiteral("data/data.db"); }
    QString Path() const { return program.path(); }
    // Where the runs keep the app icons: the per-user folder of their own XDG_DATA_HOME.
    QString IconFolder() const {
        return scratch.filePath(QStringLiteral("xdg")) + QStringLiteral("/Slatehub/app_icon/");
    }

    // A started run; Finish waits for it. Several may run at once.
    std::unique_ptr<QProcess> Start(const QStringList &args) const;
    static TCliRun Finish(QProcess &process);
    TCliRun Run(const QStringList &args) const;

private:
    QTemporaryDir scratch;
    TTempProgramDir program;
    QString passwordFile;
};

#include "CliProgramFolder.h"

#include "StoreTestSupport.h"
#include "common/TavFunction.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

const QString Password = QStringLiteral("folder password");

bool WriteFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

} // namespace

bool TCliProgramFolder::SetUp() {
    const QString db = CopyDeliveredDb(program.path());
    bool ok = scratch.isValid() && program.isValid() && !db.isEmpty() && Db.Open(db) &&
              SetConfigValue(ConfigTypePassword, StrToMD5(Password));
    Db.Close();
    passwordFile = scratch.filePath(QStringLiteral("password"));
    ok = ok &&
         QFile::copy(BinDir() + QStringLiteral("Language_EN.ini"),
                     program.path() + QStringLiteral("Language_EN.ini")) &&
         WriteFile(program.path() + QStringLiteral("Config.ini"), "[SYSTEM]\nLANGUAGE=EN\n") &&
         WriteFile(passwordFile, Password.toUtf8() + "\n") &&
         QFile::setPermissions(passwordFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_TRUE(ok);
    return ok;
}

std::unique_ptr<QProcess> TCliProgramFolder::Start(const QStringList &args) const {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("xdg")));
    process->setProcessEnvironment(env);
    process->start(BinDir() + QStringLiteral("slatehub-cli"),
                   QStringList{QStringLiteral("--program-dir"), program.path(),
                               QStringLiteral("--password-file"), passwordFile} +
                       args);
    return process;
}

void ExpectNoSanitizerReport(const QString &err) {
    EXPECT_FALSE(err.contains(QStringLiteral("Sanitizer")) ||
                 err.contains(QStringLiteral("runtime error:")))
        << qPrintable(err);
}

TCliRun FinishCli(QProcess &process, const QByteArray &input, int deadlineMs) {
    TCliRun run;
    if (!process.waitForStarted(10000))
        return run;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(deadlineMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.Code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.Out = QString::fromUtf8(process.readAllStandardOutput());
    run.Err = QString::fromUtf8(process.readAllStandardError());
    ExpectNoSanitizerReport(run.Err);
    return run;
}

TCliRun TCliProgramFolder::Finish(QProcess &process) {
    return FinishCli(process);
}

TCliRun TCliProgramFolder::Run(const QStringList &args) const {
    const std::unique_ptr<QProcess> process = Start(args);
    return Finish(*process);
}

#pragma once

#include "../support/TestSupport.h"
#include "common/TavFunction.h"
#include "sim/testing/TestApk.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

// Copies the delivered bin/data/data.db to folder/data/data.db and gives the copy's path.
QString CopyDeliveredDb(const QString &folder);

// Bytes of a file, for "nothing changed" checks.
QByteArray FileBytes(const QString &path);

// An APK of the package with a 48 x 48 mdpi icon, built as folder/package/fileName; "" (and a
// test failure) when aapt could not build it.
QString BuildIconApk(const QString &folder, const QString &fileName, const QString &package,
                     const QString &label, const QString &version);

// Writes an executable shell script.
bool WriteScript(const QString &path, const QString &body);

// A program folder with a copy of the delivered library open in Db, its app and file folders,
// an icon and an APK source folder; message boxes are recorded and Yes/No ones answered with
// answer.
class TLibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TTempProgramDir program;
    QString iconDir;
    QString sourceDir;
    QStringList messages;
    TAnswer answer = TAnswer::Yes;
    TMessageBoxHandler formerBox;
};

// Writes of this process stop at limit bytes per file while it lives, as on a full disk:
// write(2) writes what fits, then fails with EFBIG instead of raising SIGXFSZ.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t limit) {
        formerHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &former);
        rlimit lowered = former;
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &former);
        std::signal(SIGXFSZ, formerHandler);
    }
    TFileSizeLimit(const TFileSizeLimit &) = delete;
    TFileSizeLimit &operator=(const TFileSizeLimit &) = delete;

private:
    rlimit former{};
    void (*formerHandler)(int) = nullptr;
};

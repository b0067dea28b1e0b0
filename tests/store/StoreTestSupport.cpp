#include "StoreTestSupport.h"

#include "common/Global.h"
#include "store/DbMain.h"

#include "../support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>

#include <gtest/gtest.h>

namespace {

bool WriteText(const QString &path, const QString &text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toUtf8()) >= 0;
}

} // namespace

QString CopyDeliveredDb(const QString &folder) {
    const QString target = folder + QStringLiteral("/data/data.db");
    QDir().mkpath(folder + QStringLiteral("/data"));
    QFile::remove(target);
    if (!QFile::copy(BinDir() + QStringLiteral("data/data.db"), target))
        return QString();
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

QByteArray FileBytes(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool WriteScript(const QString &path, const QString &body) {
    if (!WriteText(path, QStringLiteral("#!/bin/sh\n") + body))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString BuildIconApk(const QString &folder, const QString &fileName, const QString &package,
                     const QString &label, const QString &version) {
    TTestApk apk;
    apk.Package = package;
    apk.Label = label;
    apk.VersionName = version;
    apk.VersionCode = QStringLiteral("1");
    apk.Icons = {{QStringLiteral("mdpi"), QSize(48, 48)}};
    const QString own = folder + package;
    QDir().mkpath(own);
    const QString path = BuildTestApk(own, fileName, apk);
    EXPECT_FALSE(path.isEmpty());
    return path;
}

void TLibraryTest::SetUp() {
    ASSERT_TRUE(program.isValid());
    const QString db = CopyDeliveredDb(program.path());
    ASSERT_FALSE(db.isEmpty());
    ASSERT_TRUE(Db.Open(db));
    ASSERT_TRUE(QDir().mkpath(program.path() + SyncAppDir));
    ASSERT_TRUE(QDir().mkpath(program.path() + SyncFileDir));
    iconDir = program.path() + QStringLiteral("icons/");
    sourceDir = program.path() + QStringLiteral("source/");
    QDir().mkpath(iconDir);
    QDir().mkpath(sourceDir);
    formerBox =
        SetMessageBoxHandler([this](const QString &, const QString &text, TMessageKind kind) {
            messages.append(text);
            return kind != TMessageKind::Notice ? answer : TAnswer::Ok;
        });
}

void TLibraryTest::TearDown() {
    Db.Close();
    SetMessageBoxHandler(formerBox);
}

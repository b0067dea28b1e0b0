#pragma once

// A program folder with the delivered library, message boxes answered and recorded.

#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "StoreTestSupport.h"
#include "common/Global.h"
#include "common/TavConst.h"
#include "common/TavFunction.h"
#include "store/DbMain.h"

#include <QDir>
#include <QStringList>
#include <QTreeWidget>

#include <gtest/gtest.h>

// The texts of one column of a list, top to bottom; ticking a row.
inline QStringList Column(const QTreeWidget *list, int column) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts.append(list->topLevelItem(i)->text(column));
    return texts;
}
inline void Tick(QTreeWidget *list, int row, bool ticked = true) {
    list->topLevelItem(row)->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
}

class TLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(program.isValid());
        const QString db = CopyDeliveredDb(program.path());
        ASSERT_FALSE(db.isEmpty());
        ASSERT_TRUE(Db.Open(db));
        QDir().mkpath(program.path() + SyncAppDir);
        QDir().mkpath(program.path() + SyncFileDir);
        iconDir = program.path() + QStringLiteral("icons/");
        QDir().mkpath(iconDir);
        sourceDir = program.path() + QStringLiteral("source/");
        QDir().mkpath(sourceDir);
        formerBox = SetMessageBoxHandler(
            [this](const QString &, const QString &text, unsigned short flags) {
                messages.append(text);
                return (flags & 0xF) == Mb::YesNo ? answer : Id::Ok;
            });
    }
    void TearDown() override {
        Db.Close();
        SetMessageBoxHandler(formerBox);
    }

    // A library row written straight into the database; its id.
    QString InsertApp(const QString &groupId, const QString &apkName, const QString &label,
                      const QString &version, const QString &package) {
        EXPECT_TRUE(Db.ExecSQL(QStringLiteral("INSERT INTO tav_app (group_id, apk_name, app_name, "
                                              "version, package) VALUES (?, ?, ?, ?, ?)"),
                               {groupId, apkName, label, version, package}));
        auto table = Db.Query(QStringLiteral("SELECT max(id) AS id FROM tav_app"));
        return table ? table->FieldAsString(QStringLiteral("id")) : QString();
    }
    QString InsertGroup(const QString &name) {
        EXPECT_TRUE(Db.ExecSQL(QStringLiteral("INSERT INTO tav_app_group (group_name) VALUES (?)"),
                               {name}));
        auto table = Db.Query(QStringLiteral("SELECT max(id) AS id FROM tav_app_group"));
        return table ? table->FieldAsString(QStringLiteral("id")) : QString();
    }

    TTempProgramDir program;
    QString iconDir;
    QString sourceDir;
    QStringList messages;
    int answer = Id::Yes;
    TMessageBoxHandler formerBox;
};

#pragma once

// A program folder with the delivered library, message boxes answered and recorded.

#include "../support/PrintQt.h"
#include "../support/TestSupport.h"
#include "StoreTestSupport.h"
#include "common/Global.h"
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

// The store tests' library fixture, with rows written straight into the database.
class TSettingsLibraryTest : public TLibraryTest {
protected:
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
};

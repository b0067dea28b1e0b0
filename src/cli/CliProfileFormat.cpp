#include "cli/CliProfileFormat.h"

#include "cli/CliFormat.h"
#include "common/TavFunction.h"
#include "device/DeviceParse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

QString ToJson(const QJsonObject &object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QString YesNo(bool value) {
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

QJsonObject ProfileObject(const TProfile &profile) {
    QJsonArray apps;
    for (const TProfileApp &app : profile.Apps)
        apps.append(QJsonObject{{QStringLiteral("apk"), app.ApkName},
                                {QStringLiteral("package"), app.Package},
                                {QStringLiteral("minVersionCode"), app.MinVersionCode}});
    return QJsonObject{{QStringLiteral("name"), profile.Name},
                       {QStringLiteral("apps"), apps},
                       {QStringLiteral("files"), QJsonArray::fromStringList(profile.Files)},
                       {QStringLiteral("remove"), QJsonArray::fromStringList(profile.Remove)},
                       {QStringLiteral("grantPermissions"), profile.GrantPermissions}};
}

} // namespace

QString FormatProfilesText(const QList<TProfile> &profiles) {
    QList<QStringList> rows{{QStringLiteral("NAME"), QStringLiteral("APPS"),
                             QStringLiteral("FILES"), QStringLiteral("REMOVE"),
                             QStringLiteral("GRANT")}};
    for (const TProfile &profile : profiles)
        rows.append({profile.Name, QString::number(profile.Apps.size()),
                     QString::number(profile.Files.size()), QString::number(profile.Remove.size()),
                     YesNo(profile.GrantPermissions)});
    return FormatTable(rows);
}

QString FormatProfilesJson(const QList<TProfile> &profiles) {
    QJsonArray array;
    for (const TProfile &profile : profiles)
        array.append(ProfileObject(profile));
    return ToJson(QJsonObject{{QStringLiteral("profiles"), array}});
}

QString FormatProfileText(const TProfile &profile) {
    QString text = QStringLiteral("Profile: %1\nGrant permissions at install: %2\n")
                       .arg(ShownSafely(profile.Name), YesNo(profile.GrantPermissions));
    if (!profile.Apps.isEmpty()) {
        QList<QStringList> rows{
            {QStringLiteral("APP"), QStringLiteral("PACKAGE"), QStringLiteral("AT LEAST")}};
        for (const TProfileApp &app : profile.Apps)
            rows.append({app.ApkName, app.Package, QString::number(app.MinVersionCode)});
        text += FormatTable(rows);
    }
    for (const QString &file : profile.Files)
        text += QStringLiteral("File: %1\n").arg(ShownSafely(file));
    for (const QString &package : profile.Remove)
        text += QStringLiteral("Remove: %1\n").arg(ShownSafely(package));
    return text;
}

QString FormatProfileJson(const TProfile &profile) {
    return ToJson(QJsonObject{{QStringLiteral("profile"), ProfileObject(profile)}});
}

QString ProfileGapKindName(TProfileGapKind kind) {
    switch (kind) {
    case TProfileGapKind::Missing:
        return QStringLiteral("missing");
    case TProfileGapKind::Outdated:
        return QStringLiteral("outdated");
    case TProfileGapKind::Extra:
        return QStringLiteral("extra");
    case TProfileGapKind::FileMissing:
        return QStringLiteral("file-missing");
    case TProfileGapKind::FileSize:
        return QStringLiteral("file-size");
    }
    return QString();
}

namespace {

QString CheckState(const TCliProfileCheck &check) {
    if (!check.Read)
        return QStringLiteral("unread");
    return check.Gaps.isEmpty() ? QStringLiteral("matches") : QStringLiteral("differs");
}

} // namespace

QString FormatProfileCheckText(const QList<TCliProfileCheck> &checks) {
    QList<QStringList> rows{{QStringLiteral("POS"), QStringLiteral("SERIAL"),
                             QStringLiteral("PROFILE"), QStringLiteral("DIFFERENCES")}};
    for (const TCliProfileCheck &check : checks) {
        QStringList texts;
        for (const QString &text : check.Texts)
            texts.append(OneLine(text));
        rows.append({PositionText(check.Position), check.Serial, CheckState(check),
                     check.Read ? texts.join(QStringLiteral("; ")) : OneLine(check.Reason)});
    }
    return FormatTable(rows);
}

QString FormatProfileCheckJson(const QString &profile, const QList<TCliProfileCheck> &checks) {
    QJsonArray tablets;
    int differing = 0;
    for (const TCliProfileCheck &check : checks) {
        QJsonArray gaps;
        for (qsizetype i = 0; i < check.Gaps.size(); ++i) {
            const TProfileGap &gap = check.Gaps.at(i);
            QJsonObject object{{QStringLiteral("kind"), ProfileGapKindName(gap.Kind)},
                               {QStringLiteral("name"), gap.Name},
                               {QStringLiteral("text"), check.Texts.value(i)}};
            if (!gap.Path.isEmpty())
                object.insert(QStringLiteral("path"), gap.Path);
            if (gap.Kind == TProfileGapKind::Outdated || gap.Kind == TProfileGapKind::FileSize) {
                object.insert(QStringLiteral("have"),
                              gap.Have < 0 ? QJsonValue() : QJsonValue(gap.Have));
                object.insert(QStringLiteral("want"), gap.Want);
            }
            gaps.append(object);
        }
        const bool matches = check.Read && check.Gaps.isEmpty();
        if (!matches)
            ++differing;
        tablets.append(QJsonObject{{QStringLiteral("position"), check.Position},
                                   {QStringLiteral("serial"), check.Serial},
                                   {QStringLiteral("read"), check.Read},
                                   {QStringLiteral("reason"), check.Reason},
                                   {QStringLiteral("matches"), matches},
                                   {QStringLiteral("gaps"), gaps}});
    }
    return ToJson(QJsonObject{{QStringLiteral("command"), QStringLiteral("profile check")},
                              {QStringLiteral("profile"), profile},
                              {QStringLiteral("tablets"), tablets},
                              {QStringLiteral("differing"), differing}});
}

QString FormatInventoryText(const QList<TCliInventory> &tablets) {
    QList<QStringList> rows{{QStringLiteral("POS"), QStringLiteral("SERIAL"),
                             QStringLiteral("PACKAGE"), QStringLiteral("VERSION CODE")}};
    for (const TCliInventory &tablet : tablets) {
        const QString position = PositionText(tablet.Position);
        const TInventory &inventory = tablet.Inventory;
        if (!inventory.Read) {
            rows.append({position, tablet.Serial,
                         QStringLiteral("not read: %1").arg(OneLine(inventory.Reason))});
            continue;
        }
        if (inventory.Packages.isEmpty())
            rows.append({position, tablet.Serial, QStringLiteral("no third-party packages")});
        for (auto it = inventory.Packages.cbegin(); it != inventory.Packages.cend(); ++it)
            rows.append({position, tablet.Serial, it.key(),
                         *it < 0 ? QStringLiteral("?") : QString::number(*it)});
    }
    return FormatTable(rows);
}

QString FormatInventoryJson(const QList<TCliInventory> &tablets) {
    QJsonArray array;
    for (const TCliInventory &tablet : tablets) {
        const TInventory &inventory = tablet.Inventory;
        QJsonObject packages;
        for (auto it = inventory.Packages.cbegin(); it != inventory.Packages.cend(); ++it)
            packages.insert(it.key(), *it < 0 ? QJsonValue() : QJsonValue(*it));
        QJsonObject files;
        for (auto it = inventory.Sync.Files.cbegin(); it != inventory.Sync.Files.cend(); ++it)
            files.insert(it.key(), *it);
        array.append(QJsonObject{{QStringLiteral("position"), tablet.Position},
                                 {QStringLiteral("serial"), tablet.Serial},
                                 {QStringLiteral("cart"), tablet.Cart},
                                 {QStringLiteral("read"), inventory.Read},
                                 {QStringLiteral("reason"), inventory.Reason},
                                 {QStringLiteral("sdk"), inventory.Sdk},
                                 {QStringLiteral("packages"), packages},
                                 {QStringLiteral("syncFolder"), inventory.Sync.Exists},
                                 {QStringLiteral("syncFiles"), files}});
    }
    return ToJson(QJsonObject{{QStringLiteral("command"), QStringLiteral("inventory")},
                              {QStringLiteral("tablets"), array}});
}

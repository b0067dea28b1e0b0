#include "cli/CliFormat.h"

#include "common/TavFunction.h"
#include "device/CartConfig.h"
#include "device/Device.h"
#include "device/DeviceParse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <limits>
#include <tuple>

namespace {

QString ToJson(const QJsonObject &object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

bool IsWide(char32_t c) {
    // The East Asian wide and fullwidth blocks a tablet name or task text may hold.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

} // namespace

namespace {

// Numbered places first, in their order; those without a number after them, as the window
// shows them.
int PlaceOrder(int position) {
    return position > 0 ? position : std::numeric_limits<int>::max();
}

} // namespace

void SortDevices(QList<TCliDevice> *devices) {
    std::stable_sort(devices->begin(), devices->end(),
                     [](const TCliDevice &a, const TCliDevice &b) {
                         if (a.Cart != b.Cart)
                             return a.Cart < b.Cart;
                         if (a.Position != b.Position)
                             return PlaceOrder(a.Position) < PlaceOrder(b.Position);
                         return a.Serial < b.Serial;
                     });
}

QList<TCliTask> SortedTasks(QList<TCliTask> tasks) {
    // The job's own failures, which belong to no tablet, come first; a tablet's tasks keep
    // the order it runs them in.
    auto key = [](const TCliTask &task) {
        return std::make_tuple(task.Tablet.isEmpty() ? 0 : 1, task.Cart, PlaceOrder(task.Position),
                               task.Serial, task.Tablet);
    };
    std::stable_sort(tasks.begin(), tasks.end(),
                     [&](const TCliTask &a, const TCliTask &b) { return key(a) < key(b); });
    return tasks;
}

QString FormatDevicesText(const QList<TCliDevice> &devices, const TCliPlaces &places) {
    // One cart of this PC reads as it always did.
    const bool carts = std::any_of(devices.begin(), devices.end(), [](const TCliDevice &device) {
        return !device.Cart.isEmpty() && device.Cart != LocalCartName;
    });
    QList<QStringList> rows;
    rows.append({QStringLiteral("POS"), QStringLiteral("SERIAL"), QStringLiteral("STATE"),
                 QStringLiteral("NAME"), QStringLiteral("ANDROID"), QStringLiteral("BATTERY"),
                 QStringLiteral("STORAGE")});
    if (carts)
        rows.last().prepend(QStringLiteral("CART"));
    for (const TCliDevice &device : devices) {
        rows.append({PositionText(device.Position), device.Serial, device.State, device.Name,
                     device.AndroidVersion.trimmed(),
                     device.Battery.isEmpty() ? QString() : device.Battery + QLatin1Char('%'),
                     device.Storage});
        if (carts)
            rows.last().prepend(device.Cart);
    }
    QString text = FormatTable(rows);
    for (const QString &problem : places.Problems)
        text += ShownSafely(problem) + u'\n';
    if (!places.UnlistedRootPorts.isEmpty())
        text += QStringLiteral("Tablets on root port(s) %1 have no position: Config.ini [USB] "
                               "does not list the port.\n")
                    .arg(places.UnlistedRootPorts.join(QStringLiteral(", ")));
    return text;
}

QString FormatDevicesJson(const QList<TCliDevice> &devices, const TCliPlaces &places) {
    QJsonArray array;
    for (const TCliDevice &device : devices) {
        array.append(QJsonObject{
            {QStringLiteral("cart"), device.Cart},
            {QStringLiteral("position"), device.Position},
            {QStringLiteral("serial"), device.Serial},
            {QStringLiteral("transport_id"), device.TransportId},
            {QStringLiteral("usb_path"), device.UsbPath},
            {QStringLiteral("root_port"), device.RootPort},
            {QStringLiteral("place_reason"), device.PlaceReason},
            {QStringLiteral("state"), device.State},
            {QStringLiteral("name"), device.Name},
            {QStringLiteral("model"), device.Model},
            {QStringLiteral("vendor"), device.Vendor},
            {QStringLiteral("android"), device.AndroidVersion.trimmed()},
            {QStringLiteral("battery"), device.Battery},
            {QStringLiteral("storage"), device.Storage},
        });
    }
    return ToJson(QJsonObject{
        {QStringLiteral("devices"), array},
        {QStringLiteral("unlistedRootPorts"), QJsonArray::fromStringList(places.UnlistedRootPorts)},
        {QStringLiteral("placeProblems"), QJsonArray::fromStringList(places.Problems)}});
}

namespace {

// "1 tablet at position 3 has no USB permission: (user in plugdev group; ...)"
QString NoPermissionText(const QList<TCliDevice> &tablets, const QString &where) {
    const QString subject = tablets.size() == 1 ? QStringLiteral("1 tablet%1 has")
                                                : QStringLiteral("%2 tablets%1 have");
    QString text = subject.arg(where.isEmpty() ? QString() : u' ' + where).arg(tablets.size()) +
                   QStringLiteral(" no USB permission");
    const QString hint = tablets.front().StateHint.trimmed();
    if (!hint.isEmpty())
        text += QStringLiteral(": ") + hint;
    return ShownSafely(text);
}

} // namespace

QList<TCliDevice> SelectDevices(const QList<TCliDevice> &devices, const QStringList &serials,
                                const QList<int> &positions, QStringList *missing,
                                QStringList *ambiguous, QStringList *noPermission) {
    auto attached = [](const TCliDevice &device) {
        return device.State == QLatin1String("device");
    };
    auto unpermitted = [](const TCliDevice &device) {
        return device.State == QLatin1String("no permissions");
    };
    // The tablets without permission that match, told instead of "missing".
    auto tellUnpermitted = [&](const std::function<bool(const TCliDevice &)> &matches,
                               const QString &where) {
        QList<TCliDevice> there;
        for (const TCliDevice &device : devices)
            if (unpermitted(device) && matches(device))
                there.append(device);
        if (there.isEmpty())
            return false;
        if (noPermission)
            noPermission->append(NoPermissionText(there, where));
        return true;
    };
    QList<TCliDevice> chosen;
    if (serials.isEmpty() && positions.isEmpty()) {
        for (const TCliDevice &device : devices) {
            if (attached(device))
                chosen.append(device);
        }
        tellUnpermitted([](const TCliDevice &) { return true; }, QString());
        return chosen;
    }
    for (const QString &serial : serials) {
        const bool found = std::any_of(devices.begin(), devices.end(), [&](const auto &device) {
            return attached(device) && device.Serial == serial;
        });
        if (found)
            continue;
        const QString where = QStringLiteral("with serial %1").arg(serial);
        if (!tellUnpermitted([&](const TCliDevice &d) { return d.Serial == serial; }, where) &&
            missing)
            missing->append(QStringLiteral("serial %1").arg(serial));
    }
    for (int position : positions) {
        QStringList there;
        for (const TCliDevice &device : devices)
            if (attached(device) && device.Position == position)
                there.append(device.Serial);
        if (there.isEmpty() &&
            !tellUnpermitted([&](const TCliDevice &d) { return d.Position == position; },
                             QStringLiteral("at position %1").arg(position)) &&
            missing)
            missing->append(QStringLiteral("position %1").arg(position));
        if (there.size() > 1 && ambiguous)
            ambiguous->append(QStringLiteral("position %1: %2")
                                  .arg(position)
                                  .arg(there.join(QStringLiteral(", "))));
    }
    for (const TCliDevice &device : devices) {
        if (attached(device) &&
            (serials.contains(device.Serial) || positions.contains(device.Position)))
            chosen.append(device);
    }
    return chosen;
}

QString ScreenshotFileName(int position, const QString &serial) {
    QString name = serial;
    for (QChar &c : name) {
        if (c == u'/' || c.category() == QChar::Other_Control)
            c = u'_';
    }
    if (name.isEmpty() || name.startsWith(u'.'))
        name.prepend(u'_');
    const QString place = position > 0 ? QString::number(position) : QStringLiteral("none");
    return place + u'-' + name + QStringLiteral(".png");
}

QString FormatScreenshotsText(const QList<TCliScreenshot> &shots) {
    QList<QStringList> rows;
    for (const TCliScreenshot &shot : shots) {
        rows.append({shot.Saved ? QStringLiteral("saved") : QStringLiteral("failed"),
                     PositionText(shot.Position), shot.Serial,
                     shot.Saved ? shot.Path : OneLine(shot.Reason)});
    }
    return FormatTable(rows);
}

QString FormatScreenshotsJson(const QList<TCliScreenshot> &shots) {
    QJsonArray array;
    int failed = 0;
    for (const TCliScreenshot &shot : shots) {
        if (!shot.Saved)
            ++failed;
        array.append(QJsonObject{
            {QStringLiteral("position"), shot.Position},
            {QStringLiteral("serial"), shot.Serial},
            {QStringLiteral("saved"), shot.Saved},
            {QStringLiteral("path"), shot.Saved ? shot.Path : QString()},
            {QStringLiteral("reason"), shot.Reason},
        });
    }
    return ToJson(QJsonObject{{QStringLiteral("command"), QStringLiteral("screenshot")},
                              {QStringLiteral("screenshots"), array},
                              {QStringLiteral("failed"), failed}});
}

QString FormatTasksText(const QList<TCliTask> &tasks) {
    const bool carts = std::any_of(tasks.begin(), tasks.end(), [](const TCliTask &task) {
        return !task.Cart.isEmpty() && task.Cart != LocalCartName;
    });
    QList<QStringList> rows;
    rows.append({QStringLiteral("FILE"), QStringLiteral("TASK"), QStringLiteral("STATE"),
                 QStringLiteral("RESULT"), QStringLiteral("REASON")});
    if (carts)
        rows.last().prepend(QStringLiteral("CART"));
    for (const TCliTask &task : SortedTasks(tasks)) {
        rows.append({OneLine(task.File), OneLine(task.Name), task.State, task.Result,
                     OneLine(task.Reason)});
        if (carts)
            rows.last().prepend(task.Cart);
    }
    return FormatTable(rows);
}

QString FormatTasksJson(const QString &command, const QList<TCliTask> &tasks) {
    QJsonArray array;
    int succeeded = 0;
    int failed = 0;
    for (const TCliTask &task : SortedTasks(tasks)) {
        if (task.Finished && task.Succeeded)
            ++succeeded;
        else
            ++failed;
        array.append(QJsonObject{
            {QStringLiteral("cart"), task.Cart},
            {QStringLiteral("file"), task.File},
            {QStringLiteral("name"), task.Name},
            {QStringLiteral("state"), task.State},
            {QStringLiteral("result"), task.Result},
            {QStringLiteral("reason"), task.Reason},
            {QStringLiteral("finished"), task.Finished},
            {QStringLiteral("succeeded"), task.Finished && task.Succeeded},
        });
    }
    return ToJson(QJsonObject{{QStringLiteral("command"), command},
                              {QStringLiteral("tasks"), array},
                              {QStringLiteral("succeeded"), succeeded},
                              {QStringLiteral("failed"), failed}});
}

QString FormatProgress(const QList<TCliTask> &tasks, int expectedTotal) {
    int finished = 0;
    int failed = 0;
    for (const TCliTask &task : tasks) {
        if (!task.Finished)
            continue;
        ++finished;
        if (!task.Succeeded)
            ++failed;
    }
    const int all = std::max<int>(expectedTotal, int(tasks.size()));
    return QStringLiteral("[%1/%2] finished, %3 failed").arg(finished).arg(all).arg(failed);
}

int ExitCodeForTasks(const QList<TCliTask> &tasks) {
    if (tasks.isEmpty())
        return 1;
    for (const TCliTask &task : tasks) {
        if (!task.Finished || !task.Succeeded)
            return 1;
    }
    return 0;
}

QString FormatAppsText(const QList<TApkInfo> &apps) {
    QList<QStringList> rows;
    rows.append({QStringLiteral("ID"), QStringLiteral("APK"), QStringLiteral("LABEL"),
                 QStringLiteral("PACKAGE"), QStringLiteral("VERSION"), QStringLiteral("GROUP")});
    for (const TApkInfo &app : apps)
        rows.append({app.Id, app.ApkName, app.App.AppName, app.App.PackageName, app.App.Version,
                     app.GroupName});
    return FormatTable(rows);
}

QString FormatAppsJson(const QList<TApkInfo> &apps) {
    QJsonArray array;
    for (const TApkInfo &app : apps) {
        array.append(QJsonObject{
            {QStringLiteral("id"), app.Id},
            {QStringLiteral("apk"), app.ApkName},
            {QStringLiteral("label"), app.App.AppName},
            {QStringLiteral("package"), app.App.PackageName},
            {QStringLiteral("version"), app.App.Version},
            {QStringLiteral("groupId"), app.GroupId},
            {QStringLiteral("group"), app.GroupName},
        });
    }
    return ToJson(QJsonObject{{QStringLiteral("apps"), array}});
}

QString FormatGroupsText(const QList<TGroupInfo> &groups) {
    QList<QStringList> rows;
    rows.append({QStringLiteral("ID"), QStringLiteral("GROUP")});
    for (const TGroupInfo &group : groups)
        rows.append({group.Id, group.GroupName});
    return FormatTable(rows);
}

QString FormatGroupsJson(const QList<TGroupInfo> &groups) {
    QJsonArray array;
    for (const TGroupInfo &group : groups)
        array.append(QJsonObject{{QStringLiteral("id"), group.Id},
                                 {QStringLiteral("name"), group.GroupName}});
    return ToJson(QJsonObject{{QStringLiteral("groups"), array}});
}

QString FormatFilesText(const QList<TFileInfo> &files) {
    QList<QStringList> rows;
    rows.append({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("SIZE")});
    for (const TFileInfo &file : files)
        rows.append({file.Id, file.FileName, file.FileSize});
    return FormatTable(rows);
}

QString FormatFilesJson(const QList<TFileInfo> &files) {
    QJsonArray array;
    for (const TFileInfo &file : files)
        array.append(QJsonObject{{QStringLiteral("id"), file.Id},
                                 {QStringLiteral("name"), file.FileName},
                                 {QStringLiteral("size"), file.FileSize}});
    return ToJson(QJsonObject{{QStringLiteral("files"), array}});
}

QString FormatImportsText(const QList<TImportResult> &results) {
    QString text;
    for (const TImportResult &result : results) {
        const QString path = ShownSafely(result.Path);
        if (result.Succeeded)
            text += QStringLiteral("imported %1 as %2\n").arg(path, ShownSafely(result.StoredName));
        else
            text += QStringLiteral("failed   %1: %2\n").arg(path, OneLine(result.Reason));
        for (const QString &skipped : result.Skipped)
            text += QStringLiteral("skipped  %1\n").arg(OneLine(skipped));
    }
    return text;
}

QString FormatImportsJson(const QList<TImportResult> &results) {
    QJsonArray array;
    for (const TImportResult &result : results)
        array.append(
            QJsonObject{{QStringLiteral("path"), result.Path},
                        {QStringLiteral("stored"), result.StoredName},
                        {QStringLiteral("succeeded"), result.Succeeded},
                        {QStringLiteral("reason"), result.Reason},
                        {QStringLiteral("skipped"), QJsonArray::fromStringList(result.Skipped)}});
    return ToJson(QJsonObject{{QStringLiteral("imports"), array}});
}

namespace {

QString MismatchKindName(TMismatchKind kind) {
    switch (kind) {
    case TMismatchKind::RowWithoutFile:
        return QStringLiteral("row-without-file");
    case TMismatchKind::FileWithoutRow:
        return QStringLiteral("file-without-row");
    case TMismatchKind::SharedFile:
        return QStringLiteral("shared-file");
    }
    return QString();
}

} // namespace

QString FormatCheckText(const QList<TLibraryMismatch> &mismatches) {
    if (mismatches.isEmpty())
        return QStringLiteral("The library and its files match.\n");
    QList<QStringList> rows{{QStringLiteral("MISMATCH"), QStringLiteral("PART"),
                             QStringLiteral("ID"), QStringLiteral("NAME")}};
    for (const TLibraryMismatch &mismatch : mismatches)
        rows.append({MismatchKindName(mismatch.Kind),
                     mismatch.IsApp ? QStringLiteral("app") : QStringLiteral("file"), mismatch.Id,
                     OneLine(mismatch.Name)});
    return FormatTable(rows);
}

QString FormatCheckJson(const QList<TLibraryMismatch> &mismatches, bool repaired) {
    QJsonArray array;
    for (const TLibraryMismatch &mismatch : mismatches)
        array.append(QJsonObject{{QStringLiteral("kind"), MismatchKindName(mismatch.Kind)},
                                 {QStringLiteral("part"),
                                  mismatch.IsApp ? QStringLiteral("app") : QStringLiteral("file")},
                                 {QStringLiteral("id"), mismatch.Id},
                                 {QStringLiteral("name"), mismatch.Name}});
    return ToJson(
        QJsonObject{{QStringLiteral("mismatches"), array}, {QStringLiteral("repaired"), repaired}});
}

int DisplayWidth(const QString &text) {
    int width = 0;
    for (char32_t c : text.toUcs4())
        width += IsWide(c) ? 2 : 1;
    return width;
}

QString FormatTable(const QList<QStringList> &cells) {
    QList<QStringList> rows = cells;
    for (QStringList &row : rows) {
        for (QString &cell : row)
            cell = ShownSafely(cell);
    }
    QList<int> widths;
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
        }
    }
    QString text;
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line += QString(widths[i] - DisplayWidth(row[i]) + 2, QLatin1Char(' '));
        }
        // A row whose last cells are empty would end in blanks.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        text += line + QLatin1Char('\n');
    }
    return text;
}

QString OneLine(const QString &text) {
    QString line;
    bool pendingBlank = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t')) {
            pendingBlank = true;
            continue;
        }
        if (pendingBlank && !line.isEmpty() && !line.endsWith(QLatin1Char(' ')))
            line += QLatin1Char(' ');
        pendingBlank = false;
        line += c;
    }
    return ShownSafely(line.trimmed());
}

#include "device/Inventory.h"

#include "common/Log.h"
#include "common/TavLanguage.h"
#include "device/DeviceParse.h"
#include "store/Profiles.h"

#include <QRegularExpression>
#include <QSet>

QStringList SplitInventoryAnswers(const QString &output, int count) {
    QStringList answers;
    QString current;
    // Cut at LF only and trim each line, so LF, CR LF and CR CR LF tablets read alike.
    for (const QStringView line : QStringView(output).split(u'\n')) {
        if (line.trimmed() == InventorySeparator) {
            answers.append(current);
            current.clear();
            if (answers.size() == count)
                return answers;
            continue;
        }
        current += line;
        current += u'\n';
    }
    return QStringList();
}

std::optional<QMap<QString, qint64>> ParseVersionedPackages(const QString &output) {
    static const QRegularExpression form(QStringLiteral("^package:(\\S+)\\s+versionCode:(\\d+)$"));
    QMap<QString, qint64> packages;
    for (const QString &line : OutputLines(output)) {
        const QString text = line.trimmed();
        if (text.isEmpty())
            continue;
        const QRegularExpressionMatch match = form.match(text);
        if (!match.hasMatch())
            return std::nullopt;
        bool ok = false;
        const qint64 code = match.captured(2).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        packages.insert(match.captured(1), code);
    }
    return packages;
}

QStringList ParsePackageNames(const QString &output) {
    static const QRegularExpression form(QStringLiteral("^package:(\\S+)$"));
    QStringList names;
    for (const QString &line : OutputLines(output)) {
        const QRegularExpressionMatch match = form.match(line.trimmed());
        if (match.hasMatch())
            names.append(match.captured(1));
    }
    return names;
}

std::optional<qint64> ParseDumpsysVersionCode(const QString &output, const QString &package) {
    static const QRegularExpression code(QStringLiteral("(?:^|\\s)versionCode=(\\d+)"));
    const QString head = QStringLiteral("Package [") + package + u']';
    bool inBlock = false;
    for (const QString &line : OutputLines(output)) {
        const QString text = line.trimmed();
        if (text.startsWith(QLatin1String("Package ["))) {
            // An updated system app has a second block under "Hidden system packages:",
            // with the code of the copy it replaced: only the first counts.
            if (inBlock)
                return std::nullopt;
            inBlock = text.startsWith(head);
            continue;
        }
        if (!inBlock)
            continue;
        const QRegularExpressionMatch match = code.match(text);
        if (match.hasMatch()) {
            bool ok = false;
            const qint64 value = match.captured(1).toLongLong(&ok);
            return ok ? std::optional<qint64>(value) : std::nullopt;
        }
    }
    return std::nullopt;
}

TSyncListing ParseSyncListing(const QString &output, const QString &folder) {
    // Mode, then owner, group and (files only) size, then "YYYY-MM-DD HH:MM" and the name
    // after one blank; toybox puts a link count after the mode.
    static const QRegularExpression entry(
        QStringLiteral("^([-dlcbsp?])[-rwxsStT]{9}\\S*\\s+(.*?)\\s+(\\d{4}-\\d{2}-\\d{2})\\s+(\\d{"
                       "2}:\\d{2}) (.+)$"));
    TSyncListing listing;
    listing.Exists = true;
    const QString root = folder.endsWith(u'/') ? folder.chopped(1) : folder;
    QString below; // "" in the folder itself, else "sub/dir/"
    for (const QString &line : OutputLines(output)) {
        const QString text = line.trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1String("total ")))
            continue;
        if (text.startsWith(u'/') && text.endsWith(u':')) {
            const QString path = text.chopped(1);
            if (path == root)
                below.clear();
            else if (path.startsWith(root + u'/'))
                below = path.mid(root.size() + 1) + u'/';
            continue;
        }
        const QRegularExpressionMatch match = entry.match(line);
        if (!match.hasMatch()) {
            if (text.contains(QLatin1String("No such file or directory")) && text.contains(root)) {
                listing.Exists = false;
                listing.Files.clear();
                return listing;
            }
            continue;
        }
        if (match.captured(1) != QLatin1String("-"))
            continue;
        const QStringList fields = match.captured(2).split(u' ', Qt::SkipEmptyParts);
        const QString size = fields.isEmpty() ? QString() : fields.last();
        bool ok = false;
        const qint64 bytes = size.toLongLong(&ok);
        if (ok)
            listing.Files.insert(below + match.captured(5), bytes);
    }
    return listing;
}

namespace {

QString ReasonOf(const TAdbAnswer &answer) {
    const auto language = TTavLanguage::Current();
    if (answer.Stopped)
        return language->SYSTEM_TASK_REASON_STOPPED();
    if (answer.TimedOut)
        return language->SYSTEM_TASK_REASON_TIMED_OUT();
    if (answer.TooLarge)
        return language->SYSTEM_TASK_REASON_TOO_LARGE();
    const QString error = AdbErrorLine(answer.Output);
    if (!error.isEmpty())
        return error;
    return language->SYSTEM_TASK_REASON_NO_ANSWER();
}

} // namespace

TInventory ReadInventory(const TTabletAddress &tablet, const QString &syncName,
                         std::stop_token stop) {
    TInventory inventory;
    if (!Adb::Addressable(tablet)) {
        inventory.Reason = TTavLanguage::Format(
            TTavLanguage::Current()->SYSTEM_TASK_REASON_UNUSABLE_VALUE(), {tablet.Serial});
        return inventory;
    }
    const QString folder = QStringLiteral("/sdcard/") + syncName;
    const TAdbAnswer answer = Adb::ReadInventory(tablet, folder, stop);
    const QStringList answers =
        answer.Ended() ? QStringList() : SplitInventoryAnswers(answer.Output, 4);
    if (answers.isEmpty()) {
        inventory.Reason = ReasonOf(answer);
        LogWarning(lcDevice(),
                   QStringLiteral("Device: %1 read inventory failed!").arg(tablet.Serial));
        return inventory;
    }
    inventory.Sdk = FirstLine(answers.at(0)).trimmed().toInt();
    const QStringList names = ParsePackageNames(answers.at(1));
    const std::optional<QMap<QString, qint64>> versioned = ParseVersionedPackages(answers.at(2));
    const QSet<QString> named(names.begin(), names.end());
    if (versioned && QSet<QString>(versioned->keyBegin(), versioned->keyEnd()) == named) {
        inventory.Packages = *versioned;
    } else {
        // A release without --show-versioncode: its dumpsys says it, package by package.
        QStringList asked;
        for (const QString &name : names) {
            inventory.Packages.insert(name, -1);
            if (Profiles::IsPackageName(name))
                asked.append(name);
        }
        if (!asked.isEmpty()) {
            const TAdbAnswer dumped = Adb::DumpsysPackages(tablet, asked, stop);
            const QStringList dumps = dumped.Ended()
                                          ? QStringList()
                                          : SplitInventoryAnswers(dumped.Output, int(asked.size()));
            if (dumps.isEmpty()) {
                inventory.Reason = ReasonOf(dumped);
                return inventory;
            }
            for (qsizetype i = 0; i < asked.size(); ++i)
                inventory.Packages.insert(
                    asked.at(i), ParseDumpsysVersionCode(dumps.at(i), asked.at(i)).value_or(-1));
        }
    }
    inventory.Sync = ParseSyncListing(answers.at(3), folder);
    inventory.Read = true;
    return inventory;
}

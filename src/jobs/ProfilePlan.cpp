#include "jobs/ProfilePlan.h"

#include "common/TavLanguage.h"
#include "jobs/TaskInfo.h"
#include "store/Library.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// pm install -g came with runtime permissions, in Android 6.0.
constexpr int GrantSdk = 23;

QString WithReason(const QString &name, const QString &reason, const TTavLanguage &language) {
    return TTavLanguage::Format(language.PROFILE_TASK_WITH_REASON(), {name, reason});
}

// The texts of an entry's gaps, the first few of them.
QString EntryReason(const QList<TProfileGap> &gaps, const TTavLanguage &language) {
    constexpr int Shown = 3;
    QStringList texts;
    for (qsizetype i = 0; i < gaps.size() && i < Shown; ++i)
        texts.append(GapText(gaps.at(i), language));
    if (gaps.size() > Shown)
        texts.append(QStringLiteral("…"));
    return texts.join(QStringLiteral("; "));
}

TJobStep UnreadStep(const QString &deviceName, const QString &reason,
                    const TTavLanguage &language) {
    TJobStep step;
    step.File = deviceName;
    step.Name = TTavLanguage::Format(language.PROFILE_READ_TABLET(), {deviceName});
    step.Kind = TStepKind::Shell;
    const QString why = TTavLanguage::Format(language.PROFILE_REASON_UNREAD(), {reason});
    step.Run = [why](const TStepRun &run) -> std::optional<TStepResult> {
        run.Started();
        return TStepResult{false, why};
    };
    return step;
}

} // namespace

QList<TWantedEntry> WantedEntries(const QString &programFolder, const QStringList &names) {
    QList<TWantedEntry> entries;
    for (const QString &name : names) {
        TWantedEntry entry;
        entry.Name = name;
        const QString path = Library::LibraryFilePath(programFolder, name);
        const QFileInfo info(path);
        if (Library::IsPlainEntryName(name) && !info.isSymLink()) {
            if (info.isFile()) {
                entry.Found = true;
                entry.Files.insert(name, info.size());
            } else if (info.isDir()) {
                entry.Found = true;
                QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System,
                                QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    const QFileInfo file(it.next());
                    if (!file.isSymLink() && file.isFile())
                        entry.Files.insert(name + u'/' +
                                               QDir(path).relativeFilePath(file.filePath()),
                                           file.size());
                }
            }
        }
        entries.append(entry);
    }
    return entries;
}

QList<TProfileGap> ProfileGaps(const TProfile &profile, const QList<TWantedEntry> &wanted,
                               const TInventory &inventory) {
    QList<TProfileGap> gaps;
    for (const TProfileApp &app : profile.Apps) {
        const auto installed = inventory.Packages.constFind(app.Package);
        if (installed == inventory.Packages.cend())
            gaps.append({TProfileGapKind::Missing, app.Package, {}, 0, app.MinVersionCode});
        else if (*installed < app.MinVersionCode || *installed < 0)
            gaps.append(
                {TProfileGapKind::Outdated, app.Package, {}, *installed, app.MinVersionCode});
    }
    for (const QString &package : profile.Remove) {
        const bool kept =
            std::any_of(profile.Apps.begin(), profile.Apps.end(),
                        [&](const TProfileApp &app) { return app.Package == package; });
        if (!kept && inventory.Packages.contains(package))
            gaps.append({TProfileGapKind::Extra, package, {}, 0, 0});
    }
    for (const TWantedEntry &entry : wanted) {
        if (!entry.Found)
            continue;
        for (auto file = entry.Files.cbegin(); file != entry.Files.cend(); ++file) {
            const auto there = inventory.Sync.Files.constFind(file.key());
            if (there == inventory.Sync.Files.cend())
                gaps.append(
                    {TProfileGapKind::FileMissing, entry.Name, file.key(), 0, file.value()});
            else if (*there != file.value())
                gaps.append(
                    {TProfileGapKind::FileSize, entry.Name, file.key(), *there, file.value()});
        }
    }
    return gaps;
}

QString GapText(const TProfileGap &gap, const TTavLanguage &language) {
    switch (gap.Kind) {
    case TProfileGapKind::Missing:
        return language.PROFILE_REASON_MISSING();
    case TProfileGapKind::Outdated:
        if (gap.Have < 0)
            return language.PROFILE_REASON_VERSION_UNKNOWN();
        return TTavLanguage::Format(language.PROFILE_REASON_OUTDATED(),
                                    {QString::number(gap.Have), QString::number(gap.Want)});
    case TProfileGapKind::Extra:
        return language.PROFILE_REASON_EXTRA();
    case TProfileGapKind::FileMissing:
        return TTavLanguage::Format(language.PROFILE_REASON_FILE_MISSING(), {gap.Path});
    case TProfileGapKind::FileSize:
        return TTavLanguage::Format(
            language.PROFILE_REASON_FILE_SIZE(),
            {gap.Path, QString::number(gap.Have), QString::number(gap.Want)});
    }
    return QString();
}

TJobPlan MakeProfilePlan(const TProfile &profile, const QList<TProfileTablet> &tablets,
                         const TPlanContext &context) {
    const auto language = TTavLanguage::Current();
    TJobPlan plan;
    // Kind says nothing to the executor; a profile's plan holds steps of several kinds.
    plan.Kind = TJobKind::Install;
    QSet<QString> lackingApps;
    for (const TProfileApp &app : profile.Apps) {
        if (QFileInfo(Library::LibraryApkPath(context.ProgramFolder, app.ApkName)).isFile())
            continue;
        lackingApps.insert(app.Package);
        plan.Failures.append(
            {app.ApkName,
             TTavLanguage::Format(language->SYSTEM_PROMPT_DETECT_APK_EXISTS(), {app.ApkName}),
             TTavLanguage::Format(language->SYSTEM_TASK_REASON_NOT_IN_LIBRARY(), {app.ApkName})});
    }
    const QList<TWantedEntry> wanted = WantedEntries(context.ProgramFolder, profile.Files);
    for (const TWantedEntry &entry : wanted)
        if (!entry.Found)
            plan.Failures.append(
                {entry.Name,
                 TTavLanguage::Format(language->SYSTEM_PROMPT_DETECT_FILE_EXISTS(), {entry.Name}),
                 TTavLanguage::Format(language->SYSTEM_TASK_REASON_NOT_IN_LIBRARY(),
                                      {entry.Name})});

    for (const TProfileTablet &item : tablets) {
        const TDeviceInfoPtr &device = item.Device;
        if (!device)
            continue;
        TTabletPlan tablet;
        tablet.Device = device;
        tablet.Tablet = device->Key();
        const QString deviceName = device->Get(&TDeviceInfo::Name);
        if (!item.Inventory.Read) {
            tablet.Steps.append(UnreadStep(deviceName, item.Inventory.Reason, *language));
        } else {
            const QList<TProfileGap> gaps = ProfileGaps(profile, wanted, item.Inventory);
            const bool grant = profile.GrantPermissions && item.Inventory.Sdk >= GrantSdk;
            QMap<QString, QList<TProfileGap>> byEntry;
            for (const TProfileGap &gap : gaps) {
                if (gap.Kind == TProfileGapKind::Missing || gap.Kind == TProfileGapKind::Outdated) {
                    if (lackingApps.contains(gap.Name))
                        continue;
                    const auto app =
                        std::find_if(profile.Apps.begin(), profile.Apps.end(),
                                     [&](const TProfileApp &a) { return a.Package == gap.Name; });
                    TJobStep step =
                        JobSteps::Install(app->ApkName, deviceName, context, *language, grant);
                    step.Name = WithReason(step.Name, GapText(gap, *language), *language);
                    tablet.Steps.append(step);
                } else if (gap.Kind == TProfileGapKind::Extra) {
                    TJobStep step = JobSteps::Uninstall(gap.Name, deviceName, *language);
                    step.Name = WithReason(step.Name, GapText(gap, *language), *language);
                    tablet.Steps.append(step);
                } else {
                    byEntry[gap.Name].append(gap);
                }
            }
            if (!byEntry.isEmpty() && !item.Inventory.Sync.Exists) {
                TJobStep step = JobSteps::SyncFolder(deviceName, context, *language);
                step.Name =
                    WithReason(step.Name, language->PROFILE_REASON_NO_SYNC_FOLDER(), *language);
                tablet.Steps.append(step);
            }
            // In the profile's order of entries.
            for (const TWantedEntry &entry : wanted) {
                if (!byEntry.contains(entry.Name))
                    continue;
                TJobStep step = JobSteps::Send(entry.Name, deviceName, context, *language);
                step.Name = WithReason(step.Name, EntryReason(byEntry.value(entry.Name), *language),
                                       *language);
                tablet.Steps.append(step);
            }
        }
        if (tablet.Steps.isEmpty())
            continue;
        const QString prefix = PositionPrefix(device->Position);
        for (TJobStep &step : tablet.Steps)
            step.Name.prepend(prefix);
        plan.Tablets.append(std::move(tablet));
    }
    return plan;
}

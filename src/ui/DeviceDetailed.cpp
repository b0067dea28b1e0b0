#include "ui/DeviceDetailed.h"
#include "device/DeviceCommands.h"
#include "device/DeviceParse.h"
#include "jobs/TaskLog.h"

#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "common/UiQueue.h"
#include "store/ApkSet.h"
#include "store/AppBusiness.h"
#include "ui/Artwork.h"
#include "ui/DeviceGrid.h"
#include "ui/WidgetHelpers.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The job of a row whose app is being removed, 0 for any other row.
constexpr int JobRole = Qt::UserRole + 1;

QFrame *NewLine(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: silver;"));
    return line;
}

} // namespace

TFormDeviceDetailed::TFormDeviceDetailed(TDeviceInfoPtr device, const QString &iconFolder,
                                         QWidget *parent)
    : QDialog(parent), DeviceInfo(std::move(device)), IconFolder(iconFolder) {
    QVBoxLayout *outer = FrameTitledWindow(this, PanelTitle);
    resize(794, 571);
    setMinimumSize(600, 420);
    QFont font = this->font();
    font.setFamily(QStringLiteral("微软雅黑"));
    setFont(font);
    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    outer->addLayout(body, 1);

    auto *left = new QWidget(this);
    left->setFixedWidth(160);
    left->setObjectName(QStringLiteral("PanelLeft"));
    left->setStyleSheet(QStringLiteral("#PanelLeft { background-color: #f2f5f8; }"));
    auto *leftColumn = new QVBoxLayout(left);
    MemoDeviceName = new QPlainTextEdit(left);
    MemoDeviceName->setReadOnly(true);
    MemoDeviceName->setFrameShape(QFrame::NoFrame);
    MemoDeviceName->setFixedSize(129, 61);
    leftColumn->addWidget(MemoDeviceName);
    leftColumn->addWidget(NewLine(left));
    QFont small = font;
    small.setPixelSize(12);
    for (QLabel **label :
         {&LabelVendor, &LabelRelease, &LabelBattery, &LabelStorage, &LabelProfile}) {
        *label = new QLabel(left);
        (*label)->setFont(small);
        (*label)->setWordWrap(true);
        leftColumn->addWidget(*label);
    }
    leftColumn->addWidget(NewLine(left));
    auto *entry = new QHBoxLayout;
    auto *picture = new QLabel(left);
    picture->setPixmap(Artwork::DefaultAppPicture(48));
    LabelAppManage = new QLabel(left);
    LabelAppManage->setStyleSheet(QStringLiteral("color: #1e78d2; font-weight: bold;"));
    entry->addWidget(picture);
    entry->addWidget(LabelAppManage, 1);
    leftColumn->addLayout(entry);
    leftColumn->addStretch(1);
    body->addWidget(left);

    auto *right = new QVBoxLayout;
    right->setSpacing(0);
    right->addLayout(NewListHeader(this, PanelAllApp, CheckBoxSlectAllApp));
    ListViewApp = NewReportList({360, 70, 0, 160}, true, this);
    right->addWidget(ListViewApp, 1);
    ButtonUninstallApp = new QPushButton(this);
    ButtonUninstallApp->setFixedHeight(37);
    right->addWidget(ButtonUninstallApp);
    body->addLayout(right, 1);

    BindSelectAll(ListViewApp, CheckBoxSlectAllApp,
                  [] { return TTavLanguage::Current()->DEVICE_DETAILED_SELECT_APP_COUNT(); });
    connect(ButtonUninstallApp, &QPushButton::clicked, this,
            &TFormDeviceDetailed::ActionUninstallAppExecute);
    ApplyLanguage();
}

void TFormDeviceDetailed::SetUninstaller(TStartUninstall start, std::shared_ptr<TTaskLog> tasks) {
    if (uninstallTasks)
        disconnect(uninstallTasks.get(), nullptr, this, nullptr);
    startUninstall = std::move(start);
    uninstallTasks = std::move(tasks);
    // Changed comes from the job's workers: queued to this thread.
    if (uninstallTasks)
        connect(uninstallTasks.get(), &TTaskLog::Changed, this,
                &TFormDeviceDetailed::FollowUninstalls, Qt::QueuedConnection);
}

bool TFormDeviceDetailed::Removing(const QTreeWidgetItem *row) {
    return row && row->data(ColPackage, JobRole).toULongLong() != 0;
}

void TFormDeviceDetailed::ApplyLanguage() {
    auto lang = TTavLanguage::Current();
    LabelAppManage->setText(lang->DEVICE_DETAILED_APP_MANAGE());
    PanelAllApp->setText(lang->DEVICE_DETAILED_ALL_APP());
    CheckBoxSlectAllApp->setText(FormatCount(lang->DEVICE_DETAILED_SELECT_APP_COUNT(), 0));
    ListViewApp->setHeaderLabels(
        {lang->DEVICE_DETAILED_COL_APP_NAME(), lang->DEVICE_DETAILED_COL_VERSION(),
         lang->DEVICE_DETAILED_COL_PACKAGE_NAME(), lang->DEVICE_DETAILED_COL_STATE()});
    ButtonUninstallApp->setText(lang->DEVICE_DETAILED_BTN_UNINSTALL_APP());
    ShowDetails();
}

void TFormDeviceDetailed::ShowDetails() {
    if (!DeviceInfo) {
        PanelTitle->setText(TTavLanguage::Current()->DEVICE_DETAILED_TITLE());
        setWindowTitle(PanelTitle->text());
        return;
    }
    auto lang = TTavLanguage::Current();
    // Which tablet the window is about: its place on the cart, its name once read, its serial.
    const QString name = DeviceInfo->Get(&TDeviceInfo::Name);
    const QString place = PositionText(DeviceInfo->Position);
    const QString title = name.isEmpty()
                              ? TTavLanguage::Format(lang->DEVICE_DETAILED_TITLE_TABLET(),
                                                     {place, DeviceInfo->Serial})
                              : TTavLanguage::Format(lang->DEVICE_DETAILED_TITLE_NAMED_TABLET(),
                                                     {place, name, DeviceInfo->Serial});
    PanelTitle->setText(title);
    setWindowTitle(title);
    MemoDeviceName->setPlainText(name);
    // The built-in texts carry no placeholder; FormatEntry then shows the text and the value.
    LabelVendor->setText(
        FormatEntry(lang->DEVICE_DETAILED_VENDOR(), DeviceInfo->Get(&TDeviceInfo::Vendor)));
    LabelRelease->setText(FormatEntry(lang->DEVICE_DETAILED_RELEASE(),
                                      DeviceInfo->Get(&TDeviceInfo::AndroidVersion)));
    const QString battery = DeviceInfo->Get(&TDeviceInfo::Battery);
    LabelBattery->setText(
        FormatEntry(lang->DEVICE_DETAILED_BATTERY(), battery.isEmpty() ? battery : battery + u'%'));
    LabelStorage->setText(
        FormatEntry(lang->DEVICE_DETAILED_STORAGE(), DeviceInfo->Get(&TDeviceInfo::Storage)));
    const QString profile =
        TDeviceGridModel::ProfileText(DeviceInfo->Get(&TDeviceInfo::ProfileState));
    const QString gaps = DeviceInfo->Get(&TDeviceInfo::ProfileGaps);
    LabelProfile->setText(gaps.isEmpty() ? profile : profile + u'\n' + gaps);
    LabelProfile->setVisible(!profile.isEmpty());
}

void TFormDeviceDetailed::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    ShowDetails();
    if (shown)
        return;
    shown = true;
    StartLoadingApps();
}

void TFormDeviceDetailed::StartLoadingApps() {
    if (!DeviceInfo)
        return;
    loading = true;
    ListViewApp->clear();
    // A row that says the list is coming; it has no check box and leaves with the answer.
    auto *wait = new QTreeWidgetItem({QStringLiteral("…")});
    wait->setFlags(Qt::NoItemFlags);
    ListViewApp->addTopLevelItem(wait);
    ButtonUninstallApp->setEnabled(false);
    CheckBoxSlectAllApp->setEnabled(false);
    // Off the UI thread; closing the window stops the listing and its adb.
    listing.Start([this, tablet = DeviceInfo->Address()](std::stop_token stop) {
        const QList<TAppInfo> apps = DeviceCommands::GetAppList(tablet, stop);
        // Of the library's split APK sets, the splits the tablet has ("pm path").
        QSet<QString> sets;
        for (const TApkInfo &entry : GetApps(QStringLiteral("0")))
            if (IsApkSetName(entry.ApkName))
                sets.insert(entry.App.PackageName);
        QHash<QString, QStringList> splits;
        for (const TAppInfo &app : apps)
            if (sets.contains(app.PackageName) && !stop.stop_requested())
                splits.insert(app.PackageName,
                              DeviceCommands::InstalledSplits(tablet, app.PackageName, stop));
        if (!stop.stop_requested())
            uiQueue->Post([this, apps, splits] { FillApps(apps, splits); });
    });
}

void TFormDeviceDetailed::FillApps(const QList<TAppInfo> &apps,
                                   const QHash<QString, QStringList> &splits) {
    loading = false;
    ButtonUninstallApp->setEnabled(true);
    CheckBoxSlectAllApp->setEnabled(true);
    ResetSelectAll(CheckBoxSlectAllApp,
                   TTavLanguage::Current()->DEVICE_DETAILED_SELECT_APP_COUNT());
    // The library read once, not once per package of the tablet. Of a package imported
    // twice the latest import wins.
    QHash<QString, TApkInfo> library;
    for (const TApkInfo &entry : GetApps(QStringLiteral("0"))) {
        const auto found = library.constFind(entry.App.PackageName);
        if (found == library.constEnd() || found->Id.toLongLong() < entry.Id.toLongLong())
            library.insert(entry.App.PackageName, entry);
    }
    const QSignalBlocker block(ListViewApp);
    ListViewApp->clear();
    for (const TAppInfo &app : apps) {
        const TApkInfo known = library.value(app.PackageName);
        const QIcon icon = AppIcon(IconFolder, app.PackageName);
        const QString caption = known.App.AppName.isEmpty() ? app.PackageName : known.App.AppName;
        AddCheckRow(ListViewApp, {caption, known.App.Version, app.PackageName},
                    icon.isNull() ? DefaultAppIcon() : icon);
        if (!splits.value(app.PackageName).isEmpty())
            ListViewApp->topLevelItem(ListViewApp->topLevelItemCount() - 1)
                ->setToolTip(0, TTavLanguage::Format(
                                    TTavLanguage::Current()->DEVICE_DETAILED_INSTALLED_SPLITS(),
                                    {splits.value(app.PackageName).join(QStringLiteral(", "))}));
        if (const quint64 job = removing.value(app.PackageName))
            MarkRemoving(ListViewApp->topLevelItem(ListViewApp->topLevelItemCount() - 1), job);
    }
}

void TFormDeviceDetailed::ActionUninstallAppExecute() {
    auto lang = TTavLanguage::Current();
    SelectedNames.clear();
    const QList<QTreeWidgetItem *> ticked = CheckedItems(ListViewApp);
    for (QTreeWidgetItem *item : ticked)
        SelectedNames.append(item->text(ColPackage));
    if (SelectedNames.isEmpty()) {
        ShowMessageBox(lang->DEVICE_DETAILED_PROMPT_PLEASE_SELECT_UNINSTALL_APP(),
                       TMessageKind::Notice);
        return;
    }
    if (ShowMessageBox(lang->DEVICE_DETAILED_PROMPT_SURE_UNINSTALL_APP(),
                       TMessageKind::CautiousQuestion) != TAnswer::Yes)
        return;
    const quint64 job = startUninstall ? startUninstall(DeviceInfo, SelectedNames) : 0;
    if (job == 0)
        return;
    // The rows stay until their tasks end: the app is on the tablet until then.
    for (QTreeWidgetItem *item : ticked) {
        removing.insert(item->text(ColPackage), job);
        MarkRemoving(item, job);
    }
}

void TFormDeviceDetailed::MarkRemoving(QTreeWidgetItem *row, quint64 job) {
    // No tick while it is under way, so neither a second request nor select-all takes it.
    row->setCheckState(0, Qt::Unchecked);
    row->setFlags(row->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
    row->setData(ColPackage, JobRole, job);
    row->setText(ColState, TTavLanguage::Current()->DEVICE_DETAILED_STATE_REMOVING());
    for (int column = 0; column < ListViewApp->columnCount(); ++column)
        row->setToolTip(column, QString());
}

void TFormDeviceDetailed::MarkNotRemoved(QTreeWidgetItem *row, const QString &reason) {
    row->setData(ColPackage, JobRole, QVariant());
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    const QString text =
        FormatEntry(TTavLanguage::Current()->DEVICE_DETAILED_STATE_NOT_REMOVED(), reason);
    row->setText(ColState, text);
    for (int column = 0; column < ListViewApp->columnCount(); ++column)
        row->setToolTip(column, text);
}

void TFormDeviceDetailed::FollowUninstalls() {
    if (removing.isEmpty() || !uninstallTasks)
        return;
    const QList<TTaskInfo> tasks = uninstallTasks->Copy();
    const QString tablet = DeviceInfo ? DeviceInfo->Key() : QString();
    bool readAgain = false;
    for (auto it = removing.begin(); it != removing.end();) {
        const TTaskInfo *task = nullptr;
        for (const TTaskInfo &candidate : tasks)
            if (candidate.Job == it.value() && candidate.TaskFile == it.key() &&
                candidate.Tablet == tablet)
                task = &candidate;
        if (task && !task->Finished()) {
            ++it;
            continue;
        }
        QTreeWidgetItem *row = nullptr;
        for (int i = 0; i < ListViewApp->topLevelItemCount() && !row; ++i)
            if (ListViewApp->topLevelItem(i)->text(ColPackage) == it.key())
                row = ListViewApp->topLevelItem(i);
        if (!task) {
            // Its task left the log (the task view cleared it) before it was seen: the
            // tablet's own list tells how it ended.
            readAgain = true;
        } else if (row && task->Succeeded) {
            const QSignalBlocker block(ListViewApp);
            delete row;
        } else if (row) {
            MarkNotRemoved(row, task->TaskReason.isEmpty() ? task->TaskResult : task->TaskReason);
        }
        it = removing.erase(it);
    }
    if (readAgain && !loading)
        StartLoadingApps();
}

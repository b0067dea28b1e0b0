#include "ui/DeviceDetailed.h"
#include "device/DeviceCommands.h"
#include "device/DeviceParse.h"

#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "common/UiQueue.h"
#include "store/ApkSet.h"
#include "store/AppBusiness.h"
#include "ui/Artwork.h"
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
    for (QLabel **label : {&LabelVendor, &LabelRelease, &LabelBattery, &LabelStorage}) {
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
    ListViewApp = NewReportList({550, 70, 0}, true, this);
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

void TFormDeviceDetailed::ApplyLanguage() {
    auto lang = TTavLanguage::Current();
    // Which tablet the window is about: its place on the cart and its serial.
    const QString title =
        DeviceInfo ? TTavLanguage::Format(lang->DEVICE_DETAILED_TITLE_TABLET(),
                                          {PositionText(DeviceInfo->Position), DeviceInfo->Serial})
                   : lang->DEVICE_DETAILED_TITLE();
    PanelTitle->setText(title);
    setWindowTitle(title);
    LabelAppManage->setText(lang->DEVICE_DETAILED_APP_MANAGE());
    PanelAllApp->setText(lang->DEVICE_DETAILED_ALL_APP());
    CheckBoxSlectAllApp->setText(FormatCount(lang->DEVICE_DETAILED_SELECT_APP_COUNT(), 0));
    ListViewApp->setHeaderLabels({lang->DEVICE_DETAILED_COL_APP_NAME(),
                                  lang->DEVICE_DETAILED_COL_VERSION(),
                                  lang->DEVICE_DETAILED_COL_PACKAGE_NAME()});
    ButtonUninstallApp->setText(lang->DEVICE_DETAILED_BTN_UNINSTALL_APP());
    ShowDetails();
}

void TFormDeviceDetailed::ShowDetails() {
    if (!DeviceInfo)
        return;
    auto lang = TTavLanguage::Current();
    MemoDeviceName->setPlainText(DeviceInfo->Get(&TDeviceInfo::Name));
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
    {
        const QSignalBlocker block(ListViewApp);
        for (qsizetype i = ticked.size() - 1; i >= 0; --i)
            delete ticked[i];
    }
    const int count = CheckedCount(ListViewApp);
    CheckBoxSlectAllApp->setChecked(count == ListViewApp->topLevelItemCount());
    CheckBoxSlectAllApp->setText(FormatCount(lang->DEVICE_DETAILED_SELECT_APP_COUNT(), count));
    emit UninstallRequested(DeviceInfo, SelectedNames);
}

#include "ui/SysSetting.h"
#include "common/Log.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "store/ApkSet.h"
#include "store/AppBusiness.h"
#include "store/Library.h"
#include "ui/Artwork.h"
#include "ui/GroupEdit.h"
#include "ui/GroupSelect.h"
#include "ui/ProfileSettings.h"
#include "ui/WidgetHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

// ---- Replaceable dialogs -----------------------------------------------------------------

static TOpenFilesHandler &OpenFilesHandler() {
    static TOpenFilesHandler handler;
    return handler;
}
static TGroupPickHandler &GroupPickHandler() {
    static TGroupPickHandler handler;
    return handler;
}
static TGroupEditHandler &GroupEditHandler() {
    static TGroupEditHandler handler;
    return handler;
}

TOpenFilesHandler SetOpenFilesHandler(TOpenFilesHandler handler) {
    return std::exchange(OpenFilesHandler(), std::move(handler));
}
TGroupPickHandler SetGroupPickHandler(TGroupPickHandler handler) {
    return std::exchange(GroupPickHandler(), std::move(handler));
}
TGroupEditHandler SetGroupEditHandler(TGroupEditHandler handler) {
    return std::exchange(GroupEditHandler(), std::move(handler));
}

QStringList AskOpenFileNames(const QString &filter) {
    if (OpenFilesHandler())
        return OpenFilesHandler()(filter);
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(filter);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

static bool PickGroup(QString *groupId, QString *groupName);
static bool EditGroup(const QString &groupId, QString *groupName);

static bool AskGroup(QString *groupId, QString *groupName) {
    if (GroupPickHandler())
        return GroupPickHandler()(groupId, groupName);
    return PickGroup(groupId, groupName);
}

static bool AskGroupName(const QString &groupId, QString *groupName) {
    if (GroupEditHandler())
        return GroupEditHandler()(groupId, groupName);
    return EditGroup(groupId, groupName);
}

// ---- Layout ------------------------------------------------------------------------------

static QPushButton *NewEntry(QWidget *parent, int height) {
    auto *entry = new QPushButton(parent);
    entry->setFlat(true);
    entry->setCheckable(true);
    entry->setAutoExclusive(false);
    entry->setFixedHeight(height);
    // Blue under the mouse, black otherwise; the current entry carries the highlight block.
    entry->setStyleSheet(QStringLiteral(
        "QPushButton { color: black; text-align: left; padding-left: 12px;"
        " border: none; border-bottom: 1px solid silver; font-family: \"微软雅黑\";"
        " font-size: 16px; }"
        "QPushButton:hover { color: rgb(0, 0, 255); }"
        "QPushButton:checked { background-color: #d6e8fa; border-left: 4px solid #1e78d2; }"));
    return entry;
}

// A white title-panel picture in the menu's blue, for the light menu column.
static QIcon MenuIcon(QPixmap picture) {
    QPainter painter(&picture);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(picture.rect(), QColor(30, 120, 210));
    painter.end();
    return QIcon(picture);
}

static QWidget *NewHeader(QWidget *parent, QLabel **label, QCheckBox **box) {
    auto *header = new QWidget(parent);
    header->setFixedHeight(39);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(8, 0, 8, 0);
    *label = new QLabel(header);
    *box = new QCheckBox(header);
    row->addWidget(*label, 1);
    row->addWidget(*box);
    return header;
}

static QHBoxLayout *NewButtonBar(const QList<QPushButton **> &buttons, QWidget *parent) {
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 8, 4);
    for (QPushButton **button : buttons) {
        *button = new QPushButton(parent);
        bar->addWidget(*button);
    }
    bar->addStretch(1);
    return bar;
}

TFormSetting::TFormSetting(const QString &iconFolder, QWidget *parent)
    : QDialog(parent), IconFolder(iconFolder) {
    QVBoxLayout *outer = FrameTitledWindow(this, PanelTitle);
    resize(634, 451);
    setMinimumSize(600, 420);
    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    outer->addLayout(body, 1);

    auto *menu = new QWidget(this);
    menu->setObjectName(QStringLiteral("PanelMenu"));
    menu->setFixedWidth(161);
    menu->setStyleSheet(QStringLiteral("#PanelMenu { background-color: #f2f5f8; }"));
    auto *menuColumn = new QVBoxLayout(menu);
    menuColumn->setContentsMargins(0, 8, 0, 0);
    menuColumn->setSpacing(0);
    const QIcon menuIcons[5] = {
        QIcon(Artwork::MenuPicture(Artwork::TMenuPicture::Install, 48)),
        MenuIcon(Artwork::TitleIcon(Artwork::TTitleIcon::TaskView, 48)),
        QIcon(Artwork::MenuPicture(Artwork::TMenuPicture::Send, 48)),
        MenuIcon(Artwork::TitleIcon(Artwork::TTitleIcon::Settings, 48)),
        MenuIcon(Artwork::Logo(48)),
    };
    for (int i = 0; i < 5; ++i) {
        MenuEntries[i] = NewEntry(menu, 59);
        MenuEntries[i]->setIcon(menuIcons[i]);
        MenuEntries[i]->setIconSize(QSize(48, 48));
        menuColumn->addWidget(MenuEntries[i]);
    }
    menuColumn->addStretch(1);
    body->addWidget(menu);

    PageControl1 = new QStackedWidget(this);
    body->addWidget(PageControl1, 1);

    // Page 0: apps.
    auto *apps = new QWidget(PageControl1);
    auto *appsColumn = new QVBoxLayout(apps);
    appsColumn->setContentsMargins(0, 0, 0, 0);
    appsColumn->addWidget(NewHeader(apps, &PanelAllApp, &CheckBoxSlectAllApp));
    ListViewApp = NewReportList({375, 80, 0, 0}, true, apps);
    appsColumn->addWidget(ListViewApp, 1);
    appsColumn->addLayout(NewButtonBar({&ButtonImportApp, &ButtonDeleteApp}, apps));
    PageControl1->addWidget(apps);

    // Page 1: groups.
    auto *groups = new QWidget(PageControl1);
    auto *groupsRow = new QHBoxLayout(groups);
    groupsRow->setContentsMargins(0, 0, 0, 0);
    groupsRow->setSpacing(0);
    auto *groupColumn = new QVBoxLayout;
    groupColumn->setSpacing(0);
    LabelAllApp = NewEntry(groups, 45);
    LabelAppGroup = NewEntry(groups, 45);
    LabelAllApp->setChecked(true);
    ListViewGroup = NewReportList({126, 0}, false, groups);
    ListViewGroup->setHeaderHidden(true);
    ListViewGroup->setFixedWidth(129);
    groupColumn->addWidget(LabelAllApp);
    groupColumn->addWidget(LabelAppGroup);
    groupColumn->addWidget(ListViewGroup, 1);
    groupsRow->addLayout(groupColumn);
    auto *groupApps = new QVBoxLayout;
    groupApps->setSpacing(0);
    groupApps->addWidget(NewHeader(groups, &PanelGroupAppTitle, &CheckBoxSlectAllGroupApp));
    ListViewGroupApp = NewReportList({240, 80, 0, 0}, true, groups);
    groupApps->addWidget(ListViewGroupApp, 1);
    PanelAppGroup = new QWidget(groups);
    // Two rows: the English captions of five buttons do not fit beside each other.
    auto *groupButtons = new QVBoxLayout(PanelAppGroup);
    groupButtons->setContentsMargins(0, 0, 0, 0);
    groupButtons->setSpacing(0);
    groupButtons->addLayout(
        NewButtonBar({&ButtonCreateGroup, &ButtonDeleteGroup, &ButtonUpdateGroup}, PanelAppGroup));
    groupButtons->addLayout(
        NewButtonBar({&ButtonAppAddToGroup, &ButtonAppDeleteFromGroup}, PanelAppGroup));
    groupApps->addWidget(PanelAppGroup);
    groupsRow->addLayout(groupApps, 1);
    PageControl1->addWidget(groups);

    // Page 2: files.
    auto *files = new QWidget(PageControl1);
    auto *filesColumn = new QVBoxLayout(files);
    filesColumn->setContentsMargins(0, 0, 0, 0);
    filesColumn->addWidget(NewHeader(files, &PanelAllFile, &CheckBoxSlectAllFile));
    ListViewFile = NewReportList({375, 80, 0}, true, files);
    ListViewFile->setIconSize(QSize(16, 16));
    filesColumn->addWidget(ListViewFile, 1);
    filesColumn->addLayout(
        NewButtonBar({&ButtonImportFile, &ButtonDeleteFile, &ButtonImportPath}, files));
    PageControl1->addWidget(files);

    // Page 3: basic settings.
    auto *setting = new QWidget(PageControl1);
    auto *settingGrid = new QGridLayout(setting);
    LabelThredCount = new QLabel(setting);
    SpinEditThreadCount = new QSpinBox(setting);
    SpinEditThreadCount->setRange(3, 100);
    SpinEditThreadCount->setSingleStep(1);
    SpinEditThreadCount->setValue(10);
    LabelThreadRange = new QLabel(setting);
    ButtonSettingOk = new QPushButton(setting);
    settingGrid->addWidget(LabelThredCount, 0, 0);
    settingGrid->addWidget(SpinEditThreadCount, 0, 1);
    settingGrid->addWidget(LabelThreadRange, 1, 1);
    settingGrid->addWidget(ButtonSettingOk, 2, 1);
    GroupProfiles = new TProfileSettings(setting);
    settingGrid->addWidget(GroupProfiles, 3, 0, 1, 2);
    settingGrid->setRowStretch(3, 1);
    PageControl1->addWidget(setting);

    // Page 4: password.
    auto *password = new QWidget(PageControl1);
    auto *passwordGrid = new QGridLayout(password);
    LabelOriginalPwd = new QLabel(password);
    LabelNewPwd = new QLabel(password);
    LabelConfirmPwd = new QLabel(password);
    PasswordEditOriginal = new QLineEdit(password);
    PasswordEditNew = new QLineEdit(password);
    PasswordEditConfirm = new QLineEdit(password);
    ButtonModifyPassword = new QPushButton(password);
    int row = 0;
    for (auto [label, edit] : {std::pair{LabelOriginalPwd, PasswordEditOriginal},
                               std::pair{LabelNewPwd, PasswordEditNew},
                               std::pair{LabelConfirmPwd, PasswordEditConfirm}}) {
        edit->setEchoMode(QLineEdit::Password);
        passwordGrid->addWidget(label, row, 0);
        passwordGrid->addWidget(edit, row++, 1);
    }
    passwordGrid->addWidget(ButtonModifyPassword, row, 1);
    passwordGrid->setRowStretch(row + 1, 1);
    PageControl1->addWidget(password);

    // Handlers.
    connect(MenuEntries[PageApps], &QPushButton::clicked, this,
            &TFormSetting::ActionAppManageExecute);
    connect(MenuEntries[PageGroups], &QPushButton::clicked, this,
            &TFormSetting::ActionGroupManageExecute);
    connect(MenuEntries[PageFiles], &QPushButton::clicked, this,
            &TFormSetting::ActionFileManageExecute);
    connect(MenuEntries[PageSetting], &QPushButton::clicked, this,
            &TFormSetting::ActionSettingExecute);
    connect(MenuEntries[PagePassword], &QPushButton::clicked, this,
            &TFormSetting::ActionModifyPasswordExecute);
    connect(ButtonImportApp, &QPushButton::clicked, this, &TFormSetting::ActionImportNewAppExecute);
    connect(ButtonDeleteApp, &QPushButton::clicked, this, &TFormSetting::ActionDeleteAppExecute);
    connect(LabelAllApp, &QPushButton::clicked, this, &TFormSetting::ActionAllAppExecute);
    connect(LabelAppGroup, &QPushButton::clicked, this, &TFormSetting::ActionAppGroupExecute);
    connect(ListViewGroup, &QTreeWidget::itemSelectionChanged, this,
            &TFormSetting::BsSkinListViewGroupSelectItem);
    connect(ButtonCreateGroup, &QPushButton::clicked, this, &TFormSetting::ActionNewGroupExecute);
    connect(ButtonUpdateGroup, &QPushButton::clicked, this,
            &TFormSetting::ActionUpdateGroupExecute);
    connect(ButtonDeleteGroup, &QPushButton::clicked, this,
            &TFormSetting::ActionDeleteGroupExecute);
    connect(ButtonAppAddToGroup, &QPushButton::clicked, this,
            &TFormSetting::ActionAddToGroupExecute);
    connect(ButtonAppDeleteFromGroup, &QPushButton::clicked, this,
            &TFormSetting::ActionAppDeleteFromGroupExecute);
    connect(ButtonImportFile, &QPushButton::clicked, this, &TFormSetting::ActionImportFileExecute);
    connect(ButtonImportPath, &QPushButton::clicked, this, &TFormSetting::ActionImportPathExecute);
    connect(ButtonDeleteFile, &QPushButton::clicked, this, &TFormSetting::ActionDeleteFileExecute);
    connect(SpinEditThreadCount, &QSpinBox::valueChanged, ButtonSettingOk,
            [this] { ButtonSettingOk->setEnabled(true); });
    // A count outside the range cannot be stored: OK waits, and the range says why.
    connect(SpinEditThreadCount, &QSpinBox::textChanged, LabelThreadRange, [this] {
        const bool acceptable = SpinEditThreadCount->hasAcceptableInput();
        LabelThreadRange->setStyleSheet(acceptable ? QString() : QStringLiteral("color: red;"));
        if (!acceptable)
            ButtonSettingOk->setEnabled(false);
    });
    connect(ButtonSettingOk, &QPushButton::clicked, this, &TFormSetting::ButtonSettingOkClick);
    connect(ButtonModifyPassword, &QPushButton::clicked, this,
            &TFormSetting::ButtonModifyPasswordClick);
    // Enter does the work of the page shown: on the password page it changes the password,
    // on the general page it stores the count; elsewhere no button takes it.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(false);
    connect(PageControl1, &QStackedWidget::currentChanged, this, [this](int page) {
        ButtonModifyPassword->setDefault(page == PagePassword);
        ButtonSettingOk->setDefault(page == PageSetting);
    });
    BindSelectAll(ListViewApp, CheckBoxSlectAllApp,
                  [] { return TTavLanguage::Current()->SYS_SETTING_SELECT_APP_COUNT(); });
    BindSelectAll(ListViewGroupApp, CheckBoxSlectAllGroupApp,
                  [] { return TTavLanguage::Current()->SYS_SETTING_SELECT_GROUP_APP_COUNT(); });
    BindSelectAll(ListViewFile, CheckBoxSlectAllFile,
                  [] { return TTavLanguage::Current()->SYS_SETTING_SELECT_FILE_COUNT(); });

    ApplyLanguage();
    SelectMenu(PageApps);
}

void TFormSetting::ApplyLanguage() {
    auto lang = TTavLanguage::Current();
    PanelTitle->setText(lang->SYS_SETTING_TITLE());
    setWindowTitle(lang->SYS_SETTING_TITLE());
    MenuEntries[PageApps]->setText(lang->SYS_SETTING_MENU_APP_MANAGE());
    MenuEntries[PageGroups]->setText(lang->SYS_SETTING_MENU_GROUP_MANAGE());
    MenuEntries[PageFiles]->setText(lang->SYS_SETTING_MENU_FILE_MANAGE());
    MenuEntries[PageSetting]->setText(lang->SYS_SETTING_MENU_SETTING());
    MenuEntries[PagePassword]->setText(lang->SYS_SETTING_MENU_MODIFY_PASSWORD());
    GroupProfiles->ApplyLanguage();
    PanelAllApp->setText(lang->SYS_SETTING_ALL_APP());
    CheckBoxSlectAllApp->setText(FormatCount(lang->SYS_SETTING_SELECT_APP_COUNT(), 0));
    ListViewApp->setHeaderLabels(
        {lang->SYS_SETTING_COL_APP_NAME_TAB1(), lang->SYS_SETTING_COL_APP_GROUP_TAB1(),
         lang->SYS_SETTING_COL_GROUP_ID_TAB1(), lang->SYS_SETTING_COL_APP_ID_TAB1()});
    ButtonImportApp->setText(lang->SYS_SETTING_BTN_IMPORT_APP());
    ButtonDeleteApp->setText(lang->SYS_SETTING_BTN_DELETE_FROM_LIBRARY());
    LabelAllApp->setText(lang->SYS_SETTING_MENU_ALL_APP());
    LabelAppGroup->setText(lang->SYS_SETTING_MENU_APP_GROUP());
    PanelGroupAppTitle->setText(lang->SYS_SETTING_GROUP_APP_TITLE());
    CheckBoxSlectAllGroupApp->setText(FormatCount(lang->SYS_SETTING_SELECT_GROUP_APP_COUNT(), 0));
    ListViewGroupApp->setHeaderLabels(
        {lang->SYS_SETTING_COL_APP_NAME_TAB2(), lang->SYS_SETTING_COL_APP_GROUP_TAB2(),
         lang->SYS_SETTING_COL_GROUP_ID_TAB2(), lang->SYS_SETTING_COL_APP_ID_TAB2()});
    ButtonCreateGroup->setText(lang->SYS_SETTING_BTN_CREAE_GROUP());
    ButtonDeleteGroup->setText(lang->SYS_SETTING_BTN_DEL_GROUP());
    ButtonUpdateGroup->setText(lang->SYS_SETTING_BTN_UPDATE_GROUP());
    ButtonAppAddToGroup->setText(lang->SYS_SETTING_BTN_APP_ADD_TO_GROUP());
    ButtonAppDeleteFromGroup->setText(lang->SYS_SETTING_BTN_APP_DEL_FROM_GROUP());
    PanelAllFile->setText(lang->SYS_SETTING_ALL_FILE());
    CheckBoxSlectAllFile->setText(FormatCount(lang->SYS_SETTING_SELECT_FILE_COUNT(), 0));
    ListViewFile->setHeaderLabels({lang->SYS_SETTING_COL_FILE_NAME(),
                                   lang->SYS_SETTING_COL_FILE_SIZE(),
                                   lang->SYS_SETTING_COL_FILE_ID()});
    ButtonImportFile->setText(lang->SYS_SETTING_BTN_IMPORT_FILE());
    ButtonImportPath->setText(lang->SYS_SETTING_BTN_IMPORT_PATH());
    ButtonDeleteFile->setText(lang->SYS_SETTING_BTN_DEL_FILE());
    LabelOriginalPwd->setText(lang->SYS_SETTING_ORIGINAL_PWD());
    LabelNewPwd->setText(lang->SYS_SETTING_NEW_PWD());
    LabelConfirmPwd->setText(lang->SYS_SETTING_CONFIRM_PWD());
    ButtonModifyPassword->setText(lang->SYS_SETTING_MODIFY_PWD());
    ButtonSettingOk->setText(lang->SYS_SETTING_MODIFY_PWD());
    LabelThredCount->setText(lang->SYS_SETTING_PROMPT_SETTING_THREAD_COUNT());
    FitMenuEntries();
    LabelThreadRange->setText(TTavLanguage::Format(
        lang->SYS_SETTING_THREAD_COUNT_RANGE(), {QString::number(SpinEditThreadCount->minimum()),
                                                 QString::number(SpinEditThreadCount->maximum())}));
}

void TFormSetting::FitMenuEntries() {
    // One face for every entry: 16 pixels where each caption fits beside its picture,
    // smaller where the longest (an English one) would be cut off.
    int pixels = 16;
    for (; pixels > 11; --pixels) {
        QFont font(QStringLiteral("微软雅黑"));
        font.setPixelSize(pixels);
        const QFontMetrics metrics(font);
        if (std::all_of(std::begin(MenuEntries), std::end(MenuEntries), [&](QPushButton *entry) {
                return metrics.horizontalAdvance(entry->text()) + 48 + 4 + 12 + 8 <=
                       161; // the menu column
            }))
            break;
    }
    for (QPushButton *entry : MenuEntries)
        entry->setStyleSheet(
            entry->styleSheet().replace(QRegularExpression(QStringLiteral("font-size: \\d+px;")),
                                        QStringLiteral("font-size: %1px;").arg(pixels)));
}

void TFormSetting::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (shown)
        return;
    shown = true;
    LoadAppList(ListViewApp, CheckBoxSlectAllApp,
                TTavLanguage::Current()->SYS_SETTING_SELECT_APP_COUNT(), QStringLiteral("0"));
    LoadThreadCount();
    GroupProfiles->Load();
    // An import or deletion cut short (a crash, a full disk) may have left a row without its
    // file or a file without its row; the operator hears of it here, where it can be mended.
    const TLibraryCheck check = Library::CheckLibrary();
    if (check.Read && !check.Mismatches.isEmpty())
        ShowMessageBox(TTavLanguage::Current()->SYS_SETTING_PROMPT_LIBRARY_MISMATCH() + u'\n' +
                           Library::MismatchTexts(check.Mismatches).join(u'\n'),
                       TMessageKind::Notice);
}

void TFormSetting::SelectMenu(int index) {
    for (int i = 0; i < 5; ++i)
        MenuEntries[i]->setChecked(i == index);
    PageControl1->setCurrentIndex(index);
}

// ---- Lists -------------------------------------------------------------------------------

void TFormSetting::LoadAppList(QTreeWidget *list, QCheckBox *box, const QString &counterEntry,
                               const QString &groupId) {
    LoadAppRows(list, box, counterEntry, IconFolder, groupId, [](const TApkInfo &app) {
        return QStringList{app.ApkName, app.GroupName, app.GroupId, app.Id};
    });
    // A split APK set is one row; its splits and OBB size show on it.
    const QHash<QString, TAppSetInfo> sets = GetAppSets();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = list->topLevelItem(i);
        const auto set = sets.constFind(item->text(0));
        if (set != sets.constEnd())
            item->setToolTip(
                0, TTavLanguage::Format(
                       TTavLanguage::Current()->SYS_SETTING_SET_SUMMARY(),
                       {QString::number(set->SplitCount), FormatFileSize(set->ObbBytes)}));
    }
}

void TFormSetting::LoadGroupList() {
    LoadGroupRows(ListViewGroup);
}

void TFormSetting::LoadFileList() {
    ResetSelectAll(CheckBoxSlectAllFile, TTavLanguage::Current()->SYS_SETTING_SELECT_FILE_COUNT());
    {
        const QSignalBlocker block(ListViewFile);
        ListViewFile->clear();
    }
    LoadFileRows(ListViewFile, [](const TFileInfo &file) {
        return QStringList{file.FileName, file.FileSize, file.Id};
    });
}

void TFormSetting::SetCart(const QString &cart, std::function<void()> changed) {
    GroupProfiles->SetCart(cart, std::move(changed));
}

void TFormSetting::LoadThreadCount() {
    // A stored text that is no number leaves the spin box at its default.
    if (const std::optional<int> count = GetThreadCount())
        SpinEditThreadCount->setValue(*count);
    ButtonSettingOk->setEnabled(false);
}

// ---- Menu --------------------------------------------------------------------------------

void TFormSetting::ActionAppManageExecute() {
    SelectMenu(PageApps);
    LoadAppList(ListViewApp, CheckBoxSlectAllApp,
                TTavLanguage::Current()->SYS_SETTING_SELECT_APP_COUNT(), QStringLiteral("0"));
}

void TFormSetting::ActionGroupManageExecute() {
    SelectMenu(PageGroups);
    LoadGroupList();
    LoadAppList(ListViewGroupApp, CheckBoxSlectAllGroupApp,
                TTavLanguage::Current()->SYS_SETTING_SELECT_GROUP_APP_COUNT(), QStringLiteral("0"));
}

void TFormSetting::ActionFileManageExecute() {
    SelectMenu(PageFiles);
    LoadFileList();
}

void TFormSetting::ActionSettingExecute() {
    SelectMenu(PageSetting);
}
void TFormSetting::ActionModifyPasswordExecute() {
    SelectMenu(PagePassword);
}

// ---- Apps --------------------------------------------------------------------------------

// Tells what an import left out and why; a path refused for a reason that is no operator text
// is shown with the import's own failure message.
static void ReportImport(const QList<TImportResult> &results, const QString &importFailed) {
    QStringList lines;
    bool failed = false;
    for (const TImportResult &result : results) {
        if (!result.Succeeded) {
            failed = true;
            lines.append(QFileInfo(result.Path).fileName() + QStringLiteral(": ") +
                         (result.ReasonForOperator ? result.Reason : importFailed));
        }
        lines.append(result.Skipped);
    }
    const bool toldWhy = std::any_of(results.cbegin(), results.cend(), [](const auto &result) {
        return result.ReasonForOperator || !result.Skipped.isEmpty();
    });
    if (toldWhy)
        ShowMessageBox(TTavLanguage::Current()->SYS_SETTING_PROMPT_IMPORT_NOT_ALL() + u'\n' +
                           lines.join(u'\n'),
                       TMessageKind::Notice);
    else if (failed)
        ShowMessageBox(importFailed, TMessageKind::Notice);
}

void TFormSetting::ActionImportNewAppExecute() {
    const QStringList chosen = AskOpenFileNames(QStringLiteral("*.apk *.apks *.xapk *.apkm"));
    if (chosen.isEmpty())
        return;
    ReportImport(Library::ImportApks(chosen, IconFolder),
                 TTavLanguage::Current()->SYS_SETTING_PROMPT_IMPORT_APP_FAILED());
    LoadAppList(ListViewApp, CheckBoxSlectAllApp,
                TTavLanguage::Current()->SYS_SETTING_SELECT_APP_COUNT(), QStringLiteral("0"));
}

void TFormSetting::DeleteTickedApps(QTreeWidget *list, bool fromGroupPage) {
    const QList<QTreeWidgetItem *> ticked = CheckedItems(list);
    for (qsizetype i = ticked.size() - 1; i >= 0; --i) {
        QTreeWidgetItem *item = ticked[i];
        if (!Library::RemoveApp(item->text(ColAppId), item->text(ColAppName))) {
            LogWarning(lcUi(),
                       fromGroupPage
                           ? QStringLiteral("Delete app: %1 failed!").arg(item->text(0))
                           : QStringLiteral("Delete app: %1 failed").arg(item->text(ColGroupId)));
            continue;
        }
        const QSignalBlocker block(list);
        delete item;
    }
}

void TFormSetting::ActionDeleteAppExecute() {
    if (CheckedCount(ListViewApp) == 0)
        return;
    if (ShowMessageBox(TTavLanguage::Current()->SYS_SETTING_PROMPT_CONFIRM_DEL_APP(),
                       TMessageKind::Question) != TAnswer::Yes)
        return;
    DeleteTickedApps(ListViewApp, false);
}

// ---- Groups ------------------------------------------------------------------------------

void TFormSetting::ActionAllAppExecute() {
    LabelAllApp->setChecked(true);
    LabelAppGroup->setChecked(false);
    PanelGroupAppTitle->setText(TTavLanguage::Current()->SYS_SETTING_GROUP_APP_TITLE());
    LoadAppList(ListViewGroupApp, CheckBoxSlectAllGroupApp,
                TTavLanguage::Current()->SYS_SETTING_SELECT_GROUP_APP_COUNT(), QStringLiteral("0"));
}

void TFormSetting::ActionAppGroupExecute() {
    LabelAllApp->setChecked(false);
    LabelAppGroup->setChecked(true);
    PanelAppGroup->show();
}

void TFormSetting::BsSkinListViewGroupSelectItem() {
    const QList<QTreeWidgetItem *> selected = ListViewGroup->selectedItems();
    if (selected.isEmpty())
        return;
    const QString counter = TTavLanguage::Current()->SYS_SETTING_SELECT_GROUP_APP_COUNT();
    ResetSelectAll(CheckBoxSlectAllGroupApp, counter);
    PanelGroupAppTitle->setText(selected.first()->text(0));
    ActionAppGroupExecute();
    LoadAppList(ListViewGroupApp, CheckBoxSlectAllGroupApp, counter, selected.first()->text(1));
}

void TFormSetting::ActionNewGroupExecute() {
    QString name;
    if (AskGroupName(QString(), &name))
        LoadGroupList();
}

void TFormSetting::ActionUpdateGroupExecute() {
    const QList<QTreeWidgetItem *> selected = ListViewGroup->selectedItems();
    if (selected.isEmpty())
        return;
    QString name = selected.first()->text(0);
    const QString id = selected.first()->text(1);
    if (!AskGroupName(id, &name))
        return;
    selected.first()->setText(0, name);
    // The group's apps shown beside it carry the new name too, and so does their title.
    if (LabelAppGroup->isChecked())
        PanelGroupAppTitle->setText(name);
    for (int i = 0; i < ListViewGroupApp->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = ListViewGroupApp->topLevelItem(i);
        if (item->text(ColGroupId) == id) {
            const QSignalBlocker block(ListViewGroupApp);
            item->setText(ColGroupName, name);
        }
    }
}

void TFormSetting::ActionDeleteGroupExecute() {
    const QList<QTreeWidgetItem *> selected = ListViewGroup->selectedItems();
    if (selected.isEmpty())
        return;
    auto lang = TTavLanguage::Current();
    const QString id = selected.first()->text(1);
    // The group's apps leave the library with it, and their stored files with them.
    const QList<TApkInfo> apps = GetApps(id);
    const auto files = std::count_if(apps.begin(), apps.end(), [](const TApkInfo &app) {
        return QFile::exists(Library::AppFolder() + Library::StoredApkName(app.ApkName));
    });
    const QString question =
        apps.isEmpty()
            ? lang->SYS_SETTING_PROMPT_CONFIRM_DEL_GROUP()
            : TTavLanguage::Format(lang->SYS_SETTING_PROMPT_CONFIRM_DEL_GROUP_CONTENTS(),
                                   {selected.first()->text(0), QString::number(apps.size()),
                                    QString::number(files)});
    if (ShowMessageBox(question, TMessageKind::Question) != TAnswer::Yes)
        return;
    if (!DeleteGroup(id)) {
        ShowMessageBox(lang->SYS_SETTING_PROMPT_DEL_GROUP_FAILED(), TMessageKind::Notice);
        return;
    }
    if (!Library::RemoveGroupApps(id)) {
        ShowMessageBox(lang->SYS_SETTING_PROMPT_DEL_APP_FAILED(), TMessageKind::Notice);
        return;
    }
    const QSignalBlocker block(ListViewGroup);
    delete selected.first();
}

void TFormSetting::ActionAddToGroupExecute() {
    const QList<QTreeWidgetItem *> ticked = CheckedItems(ListViewGroupApp);
    if (ticked.isEmpty())
        return;
    QString groupId, groupName;
    if (!AskGroup(&groupId, &groupName))
        return;
    const QSignalBlocker block(ListViewGroupApp);
    for (qsizetype i = ticked.size() - 1; i >= 0; --i) {
        QTreeWidgetItem *item = ticked[i];
        if (SetAppGroup(item->text(ColAppId), groupId)) {
            item->setText(ColGroupName, groupName);
            item->setText(ColGroupId, groupId);
        } else {
            LogWarning(lcUi(), QStringLiteral("Update app: %1 group: %2 failed!")
                                   .arg(item->text(ColAppName), item->text(ColGroupId)));
        }
    }
}

void TFormSetting::ActionAppDeleteFromGroupExecute() {
    if (CheckedCount(ListViewGroupApp) == 0)
        return;
    if (ShowMessageBox(TTavLanguage::Current()->SYS_SETTING_PROMPT_CONFIRM_DEL_APP_FROM_GROUP(),
                       TMessageKind::Question) != TAnswer::Yes)
        return;
    DeleteTickedApps(ListViewGroupApp, true);
}

// ---- Files -------------------------------------------------------------------------------

void TFormSetting::ActionImportFileExecute() {
    const QStringList chosen = AskOpenFileNames(QStringLiteral("*.*"));
    if (chosen.isEmpty())
        return;
    ReportImport(Library::ImportFiles(chosen),
                 TTavLanguage::Current()->SYS_SETTING_PROMPT_IMPORT_FILE_FAILED());
    LoadFileList();
}

void TFormSetting::ActionImportPathExecute() {
    const QString folder = SelectFolder(QString());
    if (folder.isEmpty())
        return;
    ReportImport({Library::ImportFolder(folder)},
                 TTavLanguage::Current()->SYS_SETTING_PROMPT_IMPORT_PATH_FAILED());
    LoadFileList();
}

void TFormSetting::ActionDeleteFileExecute() {
    const QList<QTreeWidgetItem *> ticked = CheckedItems(ListViewFile);
    if (ticked.isEmpty())
        return;
    if (ShowMessageBox(TTavLanguage::Current()->SYS_SETTING_PROMPT_CONFIRM_DEL_FILE(),
                       TMessageKind::Question) != TAnswer::Yes)
        return;
    for (qsizetype i = ticked.size() - 1; i >= 0; --i) {
        QTreeWidgetItem *item = ticked[i];
        if (!Library::RemoveFile(item->text(ColFileId), item->text(ColFileName))) {
            LogWarning(lcUi(), QStringLiteral("Delete file: %1 failed").arg(item->text(ColFileId)));
            continue;
        }
        const QSignalBlocker block(ListViewFile);
        delete item;
    }
}

// ---- Thread count and password -----------------------------------------------------------

void TFormSetting::ButtonSettingOkClick() {
    Library::StoreThreadCount(SpinEditThreadCount->value());
    ButtonSettingOk->setEnabled(false);
}

void TFormSetting::ButtonModifyPasswordClick() {
    auto lang = TTavLanguage::Current();
    if (PasswordEditOriginal->text().isEmpty()) {
        ShowMessageBox(lang->SYS_SETTING_PROMPT_ENTER_ORIGINAL_PWD(), TMessageKind::Notice);
        PasswordEditOriginal->setFocus();
        return;
    }
    if (PasswordEditNew->text().isEmpty()) {
        ShowMessageBox(lang->SYS_SETTING_PROMPT_ENTER_NEW_PWD(), TMessageKind::Notice);
        PasswordEditNew->setFocus();
        return;
    }
    if (PasswordEditNew->text() != PasswordEditConfirm->text()) {
        ShowMessageBox(lang->SYS_SETTING_PROMPT_PWD_NOT_EQUAL(), TMessageKind::Notice);
        PasswordEditNew->setFocus();
        return;
    }
    if (ChangePassword(PasswordEditOriginal->text(), PasswordEditNew->text()))
        ShowMessageBox(lang->SYS_SETTING_PROMPT_MODIFY_PWD_SUCCESSED(), TMessageKind::Notice);
    else
        ShowMessageBox(lang->SYS_SETTING_PROMPT_MODIFY_PWD_FAILED(), TMessageKind::Notice);
    PasswordEditOriginal->clear();
    PasswordEditNew->clear();
    PasswordEditConfirm->clear();
}

// ---- The group dialogs -------------------------------------------------------------------

static bool PickGroup(QString *groupId, QString *groupName) {
    TFormGroupSelect dialog(QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *groupId = dialog.SelectedGroupId;
    *groupName = dialog.SelectedGroupName;
    return true;
}

static bool EditGroup(const QString &groupId, QString *groupName) {
    TFormGroupEdit dialog(QApplication::activeWindow());
    dialog.EditGroupId = groupId;
    dialog.ApplyLanguage();
    dialog.bsSkinEditGroupName->setText(*groupName);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *groupName = dialog.bsSkinEditGroupName->text();
    return true;
}

#include "ui/Main.h"

#include "common/Config.h"
#include "common/Global.h"
#include "common/Ini.h"
#include "common/TavConst.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "common/Worker.h"
#include "device/Adb.h"
#include "device/Device.h"
#include "device/DeviceView.h"
#include "device/UsbMonitor.h"
#include "jobs/JobThread.h"
#include "jobs/TaskInfo.h"
#include "store/DbMain.h"
#include "ui/Artwork.h"
#include "ui/ClickLabel.h"
#include "ui/DeviceGrid.h"
#include "ui/Login.h"
#include "ui/MainCommands.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {

constexpr int ClientWidth = 1059;
constexpr int ClientHeight = 664;
constexpr int TitleHeight = 46;
constexpr int MenuWidth = 145;
constexpr int MenuEntryHeight = 59;
constexpr int StatusHeight = 29;
constexpr int ToolbarHeight = 49;

QFont YaHei(int pixels, bool bold = false) {
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QWidget *Panel(QWidget *parent, const char *name, const QString &style) {
    auto *panel = new QWidget(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("#%1 { %2 }").arg(QString::fromLatin1(name), style));
    return panel;
}

// A menu label keeps its 16-pixel face where the text fits its entry; a longer text (the
// English ones) gets a smaller face, down to 11 pixels, instead of being cut off.
void FitMenuLabel(QLabel *label) {
    QFont font = label->font();
    for (int pixels = 16; pixels >= 11; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).horizontalAdvance(label->text()) <= label->width())
            break;
    }
    label->setFont(font);
}

} // namespace

// The view the registry reaches the grid through: every call arrives on the UI thread.
class TDeviceGridView : public IDeviceView {
public:
    explicit TDeviceGridView(TFormMain *form) : form(form) {}

    void AddRow(const QString &serial, int position, int imageIndex) override {
        form->DeviceModel->AddRow(serial, position, imageIndex);
    }
    void RemoveRow(const QString &serial) override { form->DeviceModel->RemoveRow(serial); }
    void SortRows() override { form->DeviceModel->Sort(); }
    void RedrawRow(const QString &serial) override { form->DeviceModel->RedrawRow(serial); }
    int AppendThumbnail(const QImage &picture) override {
        return form->DeviceModel->AppendPicture(picture);
    }
    void ReplaceThumbnail(int index, const QImage &thumbnail) override {
        form->DeviceModel->ReplacePicture(index, thumbnail);
    }
    void DeviceListChanged() override { form->DeviceListChanged(); }

private:
    TFormMain *form;
};

TFormMain::TFormMain(const QString &programDir, TUSB *usb, QWidget *parent)
    : QWidget(parent), usb(usb) {
    setObjectName(QStringLiteral("FormMain"));
    BuildComponents();
    FormCreate(programDir);
}

TFormMain::~TFormMain() {
    FormClose();
}

void TFormMain::BuildComponents() {
    setAttribute(Qt::WA_StyledBackground);
    setFont(YaHei(16));
    resize(ClientWidth, ClientHeight);

    // Title panel: logo and caption at the left, three icons at the right.
    PanelTitle = Panel(this, "PanelTitle", QStringLiteral("background: rgb(14, 110, 184);"));
    ImageLogo = new QLabel(PanelTitle);
    ImageLogo->setObjectName(QStringLiteral("ImageLogo"));
    ImageLogo->setPixmap(Artwork::Logo(32));
    ImageLogo->setGeometry(10, 7, 32, 32);
    LabelTitle = new QLabel(PanelTitle);
    LabelTitle->setObjectName(QStringLiteral("LabelTitle"));
    LabelTitle->setFont(YaHei(18, true));
    LabelTitle->setStyleSheet(QStringLiteral("color: white;"));
    LabelTitle->setGeometry(50, 0, 600, TitleHeight);
    auto titleIcon = [this](const char *name, Artwork::TTitleIcon kind) {
        auto *icon = new TClickLabel(PanelTitle);
        icon->setObjectName(QString::fromLatin1(name));
        icon->setPixmap(Artwork::TitleIcon(kind, 32));
        icon->resize(32, 32);
        return icon;
    };
    ImageSysSetting = titleIcon("ImageSysSetting", Artwork::TTitleIcon::Settings);
    ImageTaskView = titleIcon("ImageTaskView", Artwork::TTitleIcon::TaskView);
    ImageLanguage = titleIcon("ImageLanguage", Artwork::TTitleIcon::Language);

    // Menu panel: five entries and the refresh button at the bottom.
    PanelMenu = Panel(this, "PanelMenu", QStringLiteral("background: rgb(225, 235, 249);"));
    struct TEntry {
        QWidget **Panel;
        TClickLabel **Image;
        TClickLabel **Label;
        const char *Name;
        Artwork::TMenuPicture Picture;
    };
    const TEntry entries[] = {
        {&PanelInstallApp, &ImageInstallApp, &LabelInstallApp, "InstallApp",
         Artwork::TMenuPicture::Install},
        {&PanelUninstallApp, &ImageUninstallApp, &LabelUninstallApp, "UninstallApp",
         Artwork::TMenuPicture::Uninstall},
        {&PanelSendFile, &ImageSendFile, &LabelSendFile, "SendFile", Artwork::TMenuPicture::Send},
        {&PanelDeleteFile, &ImageDeleteFile, &LabelDeleteFile, "DeleteFile",
         Artwork::TMenuPicture::Recycle},
        {&PanelShutdown, &ImageShutdown, &LabelShutdown, "Shutdown",
         Artwork::TMenuPicture::Shutdown},
    };
    int top = 0;
    for (const TEntry &e : entries) {
        const QString name = QString::fromLatin1(e.Name);
        auto *entry = new TClickLabel(PanelMenu);
        entry->setObjectName(QStringLiteral("Panel") + name);
        entry->setGeometry(0, top, MenuWidth, MenuEntryHeight);
        // The 1-pixel silver line along the entry's bottom edge.
        auto *line = new QFrame(entry);
        line->setGeometry(0, MenuEntryHeight - 1, MenuWidth, 1);
        line->setStyleSheet(QStringLiteral("background: silver;"));
        *e.Panel = entry;
        auto *image = new TClickLabel(entry);
        image->setObjectName(QStringLiteral("Image") + name);
        image->setPixmap(Artwork::MenuPicture(e.Picture, 48));
        image->setGeometry(10, 4, 48, 48);
        *e.Image = image;
        auto *label = new TClickLabel(entry);
        label->setObjectName(QStringLiteral("Label") + name);
        label->setGeometry(62, 17, MenuWidth - 62, 24);
        label->setFont(YaHei(16));
        *e.Label = label;
        top += MenuEntryHeight;
    }
    MainCommands::BindMenuLabelColours(
        {LabelInstallApp, LabelUninstallApp, LabelSendFile, LabelDeleteFile, LabelShutdown});
    ButtonRefreshDevice = new QPushButton(QStringLiteral(" 刷新"), PanelMenu);
    ButtonRefreshDevice->setObjectName(QStringLiteral("ButtonRefreshDevice"));
    ButtonRefreshDevice->resize(125, 31);

    // Client panel: the grid, the task hint, the empty-grid notice and the tick toolbar.
    PanelClient = Panel(this, "PanelClient",
                        QStringLiteral("background: white; border-left: 1px solid silver;"));
    ListViewDevice = new QListView(PanelClient);
    ListViewDevice->setObjectName(QStringLiteral("ListViewDevice"));
    ListViewDevice->setFrameShape(QFrame::NoFrame);
    ListViewDevice->setViewMode(QListView::IconMode);
    ListViewDevice->setMovement(QListView::Static);
    ListViewDevice->setFlow(QListView::LeftToRight);
    ListViewDevice->setWrapping(true);
    ListViewDevice->setResizeMode(QListView::Adjust);
    ListViewDevice->setWordWrap(false);
    ListViewDevice->setUniformItemSizes(true);
    ListViewDevice->setGridSize(QSize(210, 210));
    ListViewDevice->setIconSize(QSize(180, 180));
    ListViewDevice->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewDevice->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewDevice->setMouseTracking(true);
    QFont song(QStringLiteral("宋体"));
    song.setPixelSize(12);
    ListViewDevice->setFont(song);
    ListViewDevice->setStyleSheet(QStringLiteral("QListView { background: white; }"));
    DeviceModel = new TDeviceGridModel(this);
    ListViewDevice->setModel(DeviceModel);
    ListViewDevice->setItemDelegate(new TDeviceTileDelegate(ListViewDevice));
    ListViewDevice->viewport()->installEventFilter(this);
    connect(DeviceModel, &TDeviceGridModel::TickChanged, this,
            &TFormMain::ListViewDeviceItemChecked);

    PanelTaskHint = new QWidget(PanelClient);
    PanelTaskHint->setObjectName(QStringLiteral("PanelTaskHint"));
    PanelTaskHint->resize(194, 94);
    ImageTaskHint = new QLabel(PanelTaskHint);
    ImageTaskHint->setObjectName(QStringLiteral("ImageTaskHint"));
    ImageTaskHint->setPixmap(Artwork::TaskHintBubble());
    ImageTaskHint->setGeometry(0, 0, 194, 94);
    LabelTaskHint = new QLabel(PanelTaskHint);
    LabelTaskHint->setObjectName(QStringLiteral("LabelTaskHint"));
    LabelTaskHint->setGeometry(26, 44, 160, 24);
    LabelTaskHint->setFont(YaHei(14));
    PanelTaskHint->hide();

    LabelNotDetectedDevice = new QLabel(PanelClient);
    LabelNotDetectedDevice->setObjectName(QStringLiteral("LabelNotDetectedDevice"));
    LabelNotDetectedDevice->resize(497, 55);
    LabelNotDetectedDevice->setAlignment(Qt::AlignCenter);
    LabelNotDetectedDevice->setFont(YaHei(29));
    LabelNotDetectedDevice->setStyleSheet(QStringLiteral("background: white; color: silver;"));

    PanelSelect = Panel(PanelClient, "PanelSelect", QStringLiteral("background: white;"));
    ButtonSelectAll = new QPushButton(PanelSelect);
    ButtonSelectAll->setObjectName(QStringLiteral("ButtonSelectAll"));
    ButtonSelectInvert = new QPushButton(PanelSelect);
    ButtonSelectInvert->setObjectName(QStringLiteral("ButtonSelectInvert"));
    ButtonSelectCancel = new QPushButton(PanelSelect);
    ButtonSelectCancel->setObjectName(QStringLiteral("ButtonSelectCancel"));
    PanelSelect->hide();

    // Status line.
    PanelStatus = Panel(this, "PanelStatus", QStringLiteral("background: black;"));
    LabelSelectCount = new QLabel(QStringLiteral("已经选择0个设备"), PanelStatus);
    LabelSelectCount->setObjectName(QStringLiteral("LabelSelectCount"));
    LabelSelectCount->setFont(YaHei(15));
    LabelSelectCount->setStyleSheet(QStringLiteral("color: white;"));
    LabelNotice = new QLabel(PanelStatus);
    LabelNotice->setObjectName(QStringLiteral("LabelNotice"));
    LabelNotice->setFont(YaHei(14));
    LabelNotice->setStyleSheet(QStringLiteral("color: white;"));
    LabelNotice->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // Language menu.
    PopupMenuLanguage = new QMenu(this);
    PopupMenuLanguage->setObjectName(QStringLiteral("PopupMenuLanguage"));
    NLangChinese = PopupMenuLanguage->addAction(QStringLiteral("中文"));
    NLangChinese->setObjectName(QStringLiteral("NLangChinese"));
    NLangChinese->setCheckable(true);
    NLangEnglish = PopupMenuLanguage->addAction(QStringLiteral("English"));
    NLangEnglish->setObjectName(QStringLiteral("NLangEnglish"));
    NLangEnglish->setCheckable(true);
    connect(NLangChinese, &QAction::triggered, this, &TFormMain::NLangChineseClick);
    connect(NLangEnglish, &QAction::triggered, this, &TFormMain::NLangEnglishClick);

    // Actions and what starts them.
    auto action = [this](const char *name, void (TFormMain::*slot)()) {
        auto *a = new QAction(this);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    ActionInstallApp = action("ActionInstallApp", &TFormMain::ActionInstallAppExecute);
    ActionUninstallApp = action("ActionUninstallApp", &TFormMain::ActionUninstallAppExecute);
    ActionSendFile = action("ActionSendFile", &TFormMain::ActionSendFileExecute);
    ActionDeleteFile = action("ActionDeleteFile", &TFormMain::ActionDeleteFileExecute);
    ActionShutdown = action("ActionShutdown", &TFormMain::ActionShutdownExecute);
    ActionDeviceLocation = action("ActionDeviceLocation", &TFormMain::ActionDeviceLocationExecute);
    ActionDeviceDetailed = action("ActionDeviceDetailed", &TFormMain::ActionDeviceDetailedExecute);
    ActionRefreshDevice = action("ActionRefreshDevice", &TFormMain::ActionRefreshDeviceExecute);
    ActionSysSetting = action("ActionSysSetting", &TFormMain::ActionSysSettingExecute);
    ActionTaskView = action("ActionTaskView", &TFormMain::ActionTaskViewExecute);
    ActionLanguage = action("ActionLanguage", &TFormMain::ActionLanguageExecute);
    ActionSelectAll = action("ActionSelectAll", &TFormMain::ActionSelectAllExecute);
    ActionSelectCancel = action("ActionSelectCancel", &TFormMain::ActionSelectCancelExecute);
    ActionSelectInvert = action("ActionSelectInvert", &TFormMain::ActionSelectInvertExecute);

    const std::pair<QAction *, QList<TClickLabel *>> clickable[] = {
        {ActionInstallApp,
         {static_cast<TClickLabel *>(PanelInstallApp), ImageInstallApp, LabelInstallApp}},
        {ActionUninstallApp,
         {static_cast<TClickLabel *>(PanelUninstallApp), ImageUninstallApp, LabelUninstallApp}},
        {ActionSendFile, {static_cast<TClickLabel *>(PanelSendFile), ImageSendFile, LabelSendFile}},
        {ActionDeleteFile,
         {static_cast<TClickLabel *>(PanelDeleteFile), ImageDeleteFile, LabelDeleteFile}},
        {ActionShutdown, {static_cast<TClickLabel *>(PanelShutdown), ImageShutdown, LabelShutdown}},
        {ActionSysSetting, {ImageSysSetting}},
        {ActionTaskView, {ImageTaskView}},
        {ActionLanguage, {ImageLanguage}},
    };
    for (const auto &[a, labels] : clickable) {
        for (TClickLabel *l : labels)
            connect(l, &TClickLabel::clicked, a, &QAction::trigger);
    }
    connect(ButtonRefreshDevice, &QPushButton::clicked, ActionRefreshDevice, &QAction::trigger);
    connect(ButtonSelectAll, &QPushButton::clicked, ActionSelectAll, &QAction::trigger);
    connect(ButtonSelectInvert, &QPushButton::clicked, ActionSelectInvert, &QAction::trigger);
    connect(ButtonSelectCancel, &QPushButton::clicked, ActionSelectCancel, &QAction::trigger);

    TimerHideHint = new QTimer(this);
    TimerHideHint->setObjectName(QStringLiteral("TimerHideHint"));
    TimerHideHint->setInterval(3000);
    MainCommands::BindTaskHint(PanelTaskHint, TimerHideHint);

    for (int kind = 0; kind < FileKindCount; ++kind)
        ImageListFile.append(Artwork::FileKindPicture(kind, 32));

    locateWorkers = std::make_unique<TWorkerGroup>(QStringLiteral("Locate work thread"));
}

void TFormMain::FormCreate(const QString &programDir) {
    // Process-wide folders, the closing flag, and the window's own folders.
    SetProcessFolders(programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir);
    ThumbnailDir = TempDir + QStringLiteral("device_thumb/");
    AppIconDir = UserDataDir + QStringLiteral("app_icon/");

    // The tile pictures of both languages and the zones of a tile that take clicks.
    DefaultThumbnailCN = TDevice::DefaultDevicePicture(QStringLiteral("CN"));
    DefaultThumbnailEN = TDevice::DefaultDevicePicture(QStringLiteral("EN"));
    DefaultThumbnail = DefaultThumbnailCN;
    LocateZone = QRect(QPoint(99, 158), QPoint(151 - 1, 180 - 1));
    DetailZone = QRect(QPoint(155, 158), QPoint(207 - 1, 180 - 1));

    // The sync folder name, the library folders, an empty thumbnail folder.
    config = std::make_unique<TConfig>(ProgramDir);
    SetSyncName(config->ReadPathName());
    for (const QString &folder :
         {UserDataDir, ThumbnailDir, AppIconDir, ProgramDir + SyncAppDir, ProgramDir + SyncFileDir})
        QDir().mkpath(folder);
    DeletePath(ThumbnailDir + QStringLiteral("*.*"));

    // The result is not examined: without a database the library is simply empty.
    Db.Open(ProgramDir + QStringLiteral("data/data.db"));

    // The registry, with the grid as its view.
    device = std::make_unique<TDevice>(ThumbnailDir, usb);
    gridView = std::make_unique<TDeviceGridView>(this);
    device->SetView(gridView.get());
    device->SetDefaultThumbnail(DefaultThumbnail);

    // Settings and language.
    language = std::make_shared<TTavLanguage>(ProgramDir);
    TTavLanguage::SetCurrent(language);
    language->SetLanguage(config->ReadLanguage());

    // The USB tree and the root-port mapping.
    device->BuildUsbTree();
    device->LoadUsbMapping(ProgramDir + QStringLiteral("Config.ini"));

    setWindowTitle(QString());
    SetApplicationTitle(language->SYSTEM_TITLE());
    QGuiApplication::setApplicationDisplayName(QString());
    LabelTitle->setText(ApplicationTitle());

    LanguageSwitch(config->ReadLanguage());

    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TFormMain::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!shownOnce) {
        shownOnce = true;
        // Once the window is on the screen: the login runs from the event loop.
        QMetaObject::invokeMethod(this, &TFormMain::FormShow, Qt::QueuedConnection);
    }
}

void TFormMain::FormShow() {
    auto login = std::make_unique<TFormLogin>(this);
    const bool ok = login->exec() == QDialog::Accepted;
    login.reset();
    if (!ok) {
        // Ends the program before any device work has started.
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
        return;
    }
    StartCycles();
    setWindowTitle(language->MAIN_TITLE());
}

void TFormMain::LanguageSwitch(const QString &code) {
    // A settings file that cannot be written (a read-only program folder) must not end the
    // program at start-up nor leave the window without texts: the failure goes to the
    // diagnostic output and the language read back (the former one) is applied.
    try {
        config->WriteLanguage(code);
    } catch (const TIniWriteError &e) {
        ApplicationEvents1Exception(QString::fromUtf8(e.what()));
    }
    const QString read = config->ReadLanguage();
    language->SetLanguage(read);
    NLangChinese->setChecked(false);
    NLangEnglish->setChecked(false);
    if (read == QLatin1String("CN")) {
        NLangChinese->setChecked(true);
        DefaultThumbnail = DefaultThumbnailCN;
    } else if (read == QLatin1String("EN")) {
        NLangEnglish->setChecked(true);
        DefaultThumbnail = DefaultThumbnailEN;
    }
    // Tiles added from now on start from this picture; the others change with the next
    // screenshot pass.
    device->SetDefaultThumbnail(DefaultThumbnail);
    QMetaObject::invokeMethod(this, &TFormMain::ApplyTexts, Qt::QueuedConnection);
}

void TFormMain::NLangChineseClick() {
    LanguageSwitch(QStringLiteral("CN"));
}
void TFormMain::NLangEnglishClick() {
    LanguageSwitch(QStringLiteral("EN"));
}

void TFormMain::ApplyTexts() {
    ApplyTaskTexts(*language);
    const QString title = language->MAIN_TITLE();
    setWindowTitle(title);
    LabelTitle->setText(title);
    LabelInstallApp->setText(language->MAIN_MENU_INSTALL_APP());
    LabelUninstallApp->setText(language->MAIN_MENU_UNINSTALL_APP());
    LabelSendFile->setText(language->MAIN_MENU_SEND_FILE());
    LabelDeleteFile->setText(language->MAIN_MENU_DELETE_FILE());
    LabelShutdown->setText(language->MAIN_MENU_SHUTDOWN());
    for (QLabel *label :
         {LabelInstallApp, LabelUninstallApp, LabelSendFile, LabelDeleteFile, LabelShutdown})
        FitMenuLabel(label);
    LabelTaskHint->setText(language->MAIN_TASK_HINT());
    LabelNotDetectedDevice->setText(language->MAIN_NOT_DETECTED_DEVICE());
    ActionSelectAll->setText(language->MAIN_BTN_SELECT_ALL());
    ActionSelectInvert->setText(language->MAIN_BTN_SELECT_INVERT());
    ActionSelectCancel->setText(language->MAIN_BTN_SELECT_CANCEL());
    ButtonSelectAll->setText(ActionSelectAll->text());
    ButtonSelectInvert->setText(ActionSelectInvert->text());
    ButtonSelectCancel->setText(ActionSelectCancel->text());
    RefreshTickCounter();
    ImageLanguage->setToolTip(language->MAIN_HINT_LANGUAGE());
    ImageTaskView->setToolTip(language->MAIN_HINT_TASK_DETAIL());
    ImageSysSetting->setToolTip(language->MAIN_HINT_SYS_SET());
    LabelNotice->setText(StatusNotice());
}

QString TFormMain::StatusNotice() const {
    const QString port = Adb::ServerPort();
    const bool english = language && language->LanguageFile().endsWith(
                                         QStringLiteral("Language_EN.ini"), Qt::CaseInsensitive);
    return english
               ? QStringLiteral("Program folder: %1    adb server port: %2  ").arg(ProgramDir, port)
               : QStringLiteral("程序目录：%1    adb 服务端口：%2  ").arg(ProgramDir, port);
}

void TFormMain::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    PlaceComponents();
    FormResize();
}

void TFormMain::PlaceComponents() {
    const int w = width();
    const int h = height();
    PanelTitle->setGeometry(0, 0, w, TitleHeight);
    // The icons keep their distance from the right edge (1012, 966, 912 at full width).
    ImageSysSetting->move(w - (ClientWidth - 1012), 8);
    ImageTaskView->move(w - (ClientWidth - 966), 8);
    ImageLanguage->move(w - (ClientWidth - 912), 8);

    const int middle = h - TitleHeight - StatusHeight;
    PanelMenu->setGeometry(0, TitleHeight, MenuWidth, middle);
    ButtonRefreshDevice->move(10, middle - 31 - 10);

    PanelClient->setGeometry(MenuWidth, TitleHeight, w - MenuWidth, middle);
    const int cw = PanelClient->width();
    const int ch = PanelClient->height();
    const int toolbar = PanelSelect->isVisibleTo(PanelClient) ? ToolbarHeight : 0;
    ListViewDevice->setGeometry(1, 0, cw - 1, ch - toolbar);
    PanelSelect->setGeometry(1, ch - ToolbarHeight, cw - 1, ToolbarHeight);
    const int bw = PanelSelect->width();
    ButtonSelectAll->setGeometry(0, 0, 266, ToolbarHeight);
    ButtonSelectCancel->setGeometry(bw - 266, 0, 266, ToolbarHeight);
    ButtonSelectInvert->setGeometry(266, 0, bw - 2 * 266, ToolbarHeight);
    PanelTaskHint->move(cw - PanelTaskHint->width(), 0);

    PanelStatus->setGeometry(0, h - StatusHeight, w, StatusHeight);
    LabelSelectCount->setGeometry(10, 0, 300, StatusHeight);
    LabelNotice->setGeometry(310, 0, w - 320, StatusHeight);
}

void TFormMain::FormResize() {
    // Centred in the client area, both divisions truncating toward zero.
    LabelNotDetectedDevice->move((PanelClient->width() - LabelNotDetectedDevice->width()) / 2,
                                 (PanelClient->height() - LabelNotDetectedDevice->height()) / 2);
}

void TFormMain::DeviceListChanged() {
    const bool empty = DeviceModel->rowCount() == 0;
    LabelNotDetectedDevice->setVisible(empty);
    PanelSelect->setVisible(!empty);
    PlaceComponents();
    RefreshTickCounter();
}

int TFormMain::CountTicked() const {
    return DeviceModel->CountTicked();
}

void TFormMain::RefreshTickCounter() {
    // The count replaces "%d" of the text; a language file cannot make it read anything else.
    QString text =
        language ? language->MAIN_SELECT_DEVICE_COUNT() : QStringLiteral("已经选择%d个设备");
    LabelSelectCount->setText(text.replace(QStringLiteral("%d"), QString::number(CountTicked())));
}

void TFormMain::ListViewDeviceItemChecked() {
    RefreshTickCounter();
}

void TFormMain::ActionSelectAllExecute() {
    for (int row = 0; row < DeviceModel->rowCount(); ++row)
        DeviceModel->SetTicked(row, true);
}

void TFormMain::ActionSelectCancelExecute() {
    for (int row = 0; row < DeviceModel->rowCount(); ++row)
        DeviceModel->SetTicked(row, false);
}

void TFormMain::ActionSelectInvertExecute() {
    for (int row = 0; row < DeviceModel->rowCount(); ++row)
        DeviceModel->SetTicked(row, !DeviceModel->Ticked(row));
}

bool TFormMain::InZone(const QRect &zone, const QPoint &offset) {
    return zone.contains(offset); // edges included
}

bool TFormMain::eventFilter(QObject *watched, QEvent *event) {
    if (ListViewDevice && watched == ListViewDevice->viewport()) {
        // A press on empty ground clears the selection, as a list view does, so that the
        // release there flips no tick.
        if (event->type() == QEvent::MouseButtonPress &&
            !ListViewDevice->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint())
                 .isValid())
            ListViewDevice->clearSelection();
        if (event->type() == QEvent::MouseMove)
            ListViewDeviceMouseMove(static_cast<QMouseEvent *>(event)->position().toPoint());
        else if (event->type() == QEvent::MouseButtonRelease)
            ListViewDeviceMouseUp(static_cast<QMouseEvent *>(event)->position().toPoint());
    }
    return QWidget::eventFilter(watched, event);
}

void TFormMain::ListViewDeviceMouseMove(const QPoint &pos) {
    const QModelIndex index = ListViewDevice->indexAt(pos);
    if (!index.isValid()) {
        ListViewDevice->viewport()->unsetCursor();
        return;
    }
    ListViewDevice->setCurrentIndex(index);
    const QModelIndexList selected = ListViewDevice->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    HoverItemRect = ListViewDevice->visualRect(selected.first());
    if (!HoverItemRect.isValid())
        return;
    const QPoint offset = pos - HoverItemRect.topLeft();
    if (InZone(LocateZone, offset) || InZone(DetailZone, offset))
        ListViewDevice->viewport()->setCursor(Qt::PointingHandCursor);
    else
        ListViewDevice->viewport()->unsetCursor();
}

void TFormMain::ListViewDeviceMouseUp(const QPoint &pos) {
    const QPoint offset = pos - HoverItemRect.topLeft();
    if (InZone(LocateZone, offset)) {
        ActionDeviceLocation->trigger();
        return;
    }
    if (InZone(DetailZone, offset)) {
        ActionDeviceDetailed->trigger();
        return;
    }
    const QModelIndexList selected = ListViewDevice->selectionModel()->selectedIndexes();
    if (!selected.isEmpty()) {
        const int row = selected.first().row();
        DeviceModel->SetTicked(row, !DeviceModel->Ticked(row));
    }
}

QString TFormMain::SelectedSerial() const {
    const QModelIndexList selected = ListViewDevice->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QString() : DeviceModel->Serial(selected.first().row());
}

TDeviceList TFormMain::CollectTickedDevices() {
    TDeviceList list;
    for (int row = 0; row < DeviceModel->rowCount(); ++row) {
        if (!DeviceModel->Ticked(row))
            continue;
        // A row whose tablet a running pass has just dropped has no record any more.
        if (TDeviceInfoPtr record = device->FindDevice(DeviceModel->Serial(row)))
            list.append(record);
    }
    return list;
}

void TFormMain::ActionDeviceLocationExecute() {
    const QString serial = SelectedSerial();
    if (serial.isEmpty())
        return;
    // adb may take long on a tablet that does not answer: never on the UI thread.
    locateWorkers->Start([serial](std::stop_token stop) { TDevice::PressPowerKey(serial, stop); });
}

// The batch commands, the detail window, refresh, settings, task view (ui/MainCommands).
static TCommandContext CommandContext(TFormMain *main, const QString &selectedSerial = {}) {
    TCommandContext context;
    context.Parent = main;
    context.IconFolder = main->AppIconDir;
    context.CollectTickedDevices = [main] { return main->CollectTickedDevices(); };
    TDevice *registry = main->Device();
    context.SelectedDevice = [registry, selectedSerial] {
        return registry && !selectedSerial.isEmpty() ? registry->FindDevice(selectedSerial)
                                                     : TDeviceInfoPtr();
    };
    context.RequestRefresh = [registry] {
        if (registry)
            registry->RequestRefresh();
    };
    context.TaskHint = main->PanelTaskHint;
    context.TimerHideHint = main->TimerHideHint;
    return context;
}

void TFormMain::ActionInstallAppExecute() {
    MainCommands::InstallApp(CommandContext(this));
}
void TFormMain::ActionUninstallAppExecute() {
    MainCommands::UninstallApp(CommandContext(this));
}
void TFormMain::ActionSendFileExecute() {
    MainCommands::SendFile(CommandContext(this));
}
void TFormMain::ActionDeleteFileExecute() {
    MainCommands::DeleteFile(CommandContext(this));
}
void TFormMain::ActionShutdownExecute() {
    MainCommands::Shutdown(CommandContext(this));
}
void TFormMain::ActionDeviceDetailedExecute() {
    MainCommands::DeviceDetailed(CommandContext(this, SelectedSerial()));
}
void TFormMain::ActionRefreshDeviceExecute() {
    MainCommands::RefreshDevice(CommandContext(this));
}
void TFormMain::ActionSysSettingExecute() {
    MainCommands::SysSetting(CommandContext(this));
}
void TFormMain::ActionTaskViewExecute() {
    MainCommands::TaskView(CommandContext(this));
}

void TFormMain::ActionLanguageExecute() {
    PopupMenuLanguage->popup(ImageLanguage->mapToGlobal(QPoint(0, ImageLanguage->height())));
}

void TFormMain::closeEvent(QCloseEvent *event) {
    FormClose();
    event->accept();
}

void TFormMain::FormClose() {
    if (closed)
        return;
    closed = true;
    // Workers stop before their next element; wait until they have got there.
    AppClosing = true;
    if (device) {
        device->Stop();
        device->SetView(nullptr);
    }
    locateWorkers->RequestStop();
    TWorkerThread::CloseWorkers(std::chrono::seconds(10));
    locateWorkers->Wait(std::chrono::seconds(10));
    // Then the registry, the settings and the database, in that order.
    device.reset();
    gridView.reset();
    config.reset();
    language.reset();
    Db.Close();
}

void TFormMain::ApplicationEvents1Exception(const QString &message) {
    OutputDebugString(message);
}

void TFormMain::StartCycles() {
    device->StartCycles();
}

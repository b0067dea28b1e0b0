#include "ui/Main.h"

#include "common/TavConst.h"
#include "ui/Artwork.h"
#include "ui/ClickLabel.h"
#include "ui/DeviceGrid.h"
#include "ui/MainCommands.h"

#include <QAction>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

// The main window's widgets: what they are, and where they go as the window resizes.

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

} // namespace

void TFormMain::BuildComponents() {
    setAttribute(Qt::WA_StyledBackground);
    setFont(YaHei(16));
    resize(ClientWidth, ClientHeight);
    setWindowIcon(Artwork::ApplicationIcon());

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
        // Tab reaches the five actions; Enter or Space runs the one with the focus.
        entry->setFocusPolicy(Qt::StrongFocus);
        entry->setStyleSheet(
            QStringLiteral("#Panel%1:focus { background: rgb(196, 214, 242); }").arg(name));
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
    // The tile size, above the refresh button.
    LabelTileSize = new QLabel(PanelMenu);
    LabelTileSize->setObjectName(QStringLiteral("LabelTileSize"));
    LabelTileSize->setFont(YaHei(13));
    LabelTileSize->resize(125, 20);
    SliderTileSize = new QSlider(Qt::Horizontal, PanelMenu);
    SliderTileSize->setObjectName(QStringLiteral("SliderTileSize"));
    SliderTileSize->setRange(TDeviceTileDelegate::MinPictureSize, TDeviceTileDelegate::PictureSize);
    SliderTileSize->setSingleStep(4);
    SliderTileSize->setPageStep(12);
    SliderTileSize->setValue(TDeviceTileDelegate::PictureSize);
    SliderTileSize->resize(125, 22);
    ButtonPlaces = new QPushButton(PanelMenu);
    ButtonPlaces->setObjectName(QStringLiteral("ButtonPlaces"));
    ButtonPlaces->setCheckable(true);
    ButtonPlaces->setFont(YaHei(13));
    ButtonPlaces->resize(125, 28);
    // The cart against its profile, above the view's own buttons.
    for (auto [button, name] : {std::pair{&ButtonTickDiffering, "ButtonTickDiffering"},
                                std::pair{&ButtonExportInventory, "ButtonExportInventory"}}) {
        *button = new QPushButton(PanelMenu);
        (*button)->setObjectName(QLatin1String(name));
        (*button)->setFont(YaHei(13));
        (*button)->resize(125, 28);
    }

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
    DeviceModel->SetLookup(
        [this](const QString &key) { return device ? device->FindDevice(key) : TDeviceInfoPtr(); });
    connect(SliderTileSize, &QSlider::valueChanged, this, &TFormMain::SetTileSize);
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
    ButtonTickFailed = new QPushButton(PanelSelect);
    ButtonTickFailed->setObjectName(QStringLiteral("ButtonTickFailed"));
    ButtonTickFailed->setEnabled(false);
    ButtonClearResults = new QPushButton(PanelSelect);
    ButtonClearResults->setObjectName(QStringLiteral("ButtonClearResults"));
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
    LabelJobProgress = new QLabel(PanelStatus);
    LabelJobProgress->setObjectName(QStringLiteral("LabelJobProgress"));
    LabelJobProgress->setFont(YaHei(14));
    LabelJobProgress->setStyleSheet(QStringLiteral("color: white;"));
    LabelJobProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LabelJobProgress->hide();
    ButtonStopJobs = new QPushButton(PanelStatus);
    ButtonStopJobs->setObjectName(QStringLiteral("ButtonStopJobs"));
    ButtonStopJobs->setFont(YaHei(13));
    ButtonStopJobs->hide();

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
    ActionTickFailed = action("ActionTickFailed", &TFormMain::ActionTickFailedExecute);
    ActionClearResults = action("ActionClearResults", &TFormMain::ActionClearResultsExecute);
    ActionStopJobs = action("ActionStopJobs", &TFormMain::ActionStopJobsExecute);
    ActionTickDiffering = action("ActionTickDiffering", &TFormMain::ActionTickDifferingExecute);
    ActionExportInventory =
        action("ActionExportInventory", &TFormMain::ActionExportInventoryExecute);
    ActionTickWhenAllowed = new QAction(this);
    ActionTickWhenAllowed->setObjectName(QStringLiteral("ActionTickWhenAllowed"));
    ActionTickWhenAllowed->setCheckable(true);
    connect(ActionTickWhenAllowed, &QAction::toggled, this,
            &TFormMain::ActionTickWhenAllowedToggled);
    // The grid's own menu (right button, or the menu key with the grid in focus).
    ListViewDevice->setContextMenuPolicy(Qt::ActionsContextMenu);
    ListViewDevice->addAction(ActionTickWhenAllowed);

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
    connect(ButtonTickFailed, &QPushButton::clicked, ActionTickFailed, &QAction::trigger);
    connect(ButtonClearResults, &QPushButton::clicked, ActionClearResults, &QAction::trigger);
    connect(ButtonTickDiffering, &QPushButton::clicked, ActionTickDiffering, &QAction::trigger);
    connect(ButtonExportInventory, &QPushButton::clicked, ActionExportInventory, &QAction::trigger);
    connect(ButtonStopJobs, &QPushButton::clicked, ActionStopJobs, &QAction::trigger);
    connect(ButtonPlaces, &QPushButton::toggled, this, &TFormMain::SetPlacesView);

    TimerHideHint = new QTimer(this);
    TimerHideHint->setObjectName(QStringLiteral("TimerHideHint"));
    TimerHideHint->setInterval(3000);
    MainCommands::BindTaskHint(PanelTaskHint, TimerHideHint);
    TimerJobStates = new QTimer(this);
    TimerJobStates->setObjectName(QStringLiteral("TimerJobStates"));
    TimerJobStates->setInterval(1000);
    connect(TimerJobStates, &QTimer::timeout, this, &TFormMain::UpdateJobStates);

    BindKeyboard();

    for (int kind = 0; kind < FileKindCount; ++kind)
        ImageListFile.append(Artwork::FileKindPicture(kind, 32));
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
    SliderTileSize->move(10, middle - 31 - 10 - 12 - 22);
    LabelTileSize->move(10, SliderTileSize->y() - 20);
    ButtonPlaces->move(10, LabelTileSize->y() - 8 - ButtonPlaces->height());
    ButtonTickDiffering->move(10, ButtonPlaces->y() - 8 - ButtonTickDiffering->height());
    ButtonExportInventory->move(10, ButtonTickDiffering->y() - 8 - ButtonExportInventory->height());

    PanelClient->setGeometry(MenuWidth, TitleHeight, w - MenuWidth, middle);
    const int cw = PanelClient->width();
    const int ch = PanelClient->height();
    const int toolbar = PanelSelect->isVisibleTo(PanelClient) ? ToolbarHeight : 0;
    ListViewDevice->setGeometry(1, 0, cw - 1, ch - toolbar);
    PlaceBands(cw, ch - toolbar);
    PanelSelect->setGeometry(1, ch - ToolbarHeight, cw - 1, ToolbarHeight);
    const int bw = PanelSelect->width();
    // Five equal buttons: all, invert, none, the failed ones, clear the results.
    const int fifth = bw / 5;
    ButtonSelectAll->setGeometry(0, 0, fifth, ToolbarHeight);
    ButtonSelectInvert->setGeometry(fifth, 0, fifth, ToolbarHeight);
    ButtonSelectCancel->setGeometry(2 * fifth, 0, fifth, ToolbarHeight);
    ButtonTickFailed->setGeometry(3 * fifth, 0, fifth, ToolbarHeight);
    ButtonClearResults->setGeometry(4 * fifth, 0, bw - 4 * fifth, ToolbarHeight);
    PanelTaskHint->move(cw - PanelTaskHint->width(), 0);

    PanelStatus->setGeometry(0, h - StatusHeight, w, StatusHeight);
    LabelSelectCount->setGeometry(10, 0, 300, StatusHeight);
    LabelNotice->setGeometry(310, 0, w - 320, StatusHeight);
    ShowNotice(LabelNotice->toolTip());
    // While jobs run (or a refresh waits for them) their progress and the stop take the
    // notice's place.
    const int stopWidth = qMax(70, ButtonStopJobs->sizeHint().width());
    ButtonStopJobs->setGeometry(w - 10 - stopWidth, 3, stopWidth, StatusHeight - 6);
    LabelJobProgress->setGeometry(310, 0, w - 330 - stopWidth, StatusHeight);
}

void TFormMain::BindKeyboard() {
    // Tab goes through the grid (arrows move, Space ticks) and the five actions.
    ListViewDevice->setFocusPolicy(Qt::StrongFocus);
    ListViewDevice->installEventFilter(this);
    setTabOrder(ListViewDevice, PanelInstallApp);
    setTabOrder(PanelInstallApp, PanelUninstallApp);
    setTabOrder(PanelUninstallApp, PanelSendFile);
    setTabOrder(PanelSendFile, PanelDeleteFile);
    setTabOrder(PanelDeleteFile, PanelShutdown);
    const std::pair<QAction *, QKeySequence> shortcuts[] = {
        {ActionSelectAll, QKeySequence::SelectAll},
        {ActionRefreshDevice, QKeySequence(Qt::Key_F5)},
        {ActionTaskView, QKeySequence(Qt::CTRL | Qt::Key_T)},
        {ActionSysSetting, QKeySequence(Qt::CTRL | Qt::Key_Comma)},
    };
    for (const auto &[a, keys] : shortcuts) {
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }
}

void TFormMain::FormResize() {
    // Centred in the client area, both divisions truncating toward zero.
    LabelNotDetectedDevice->move((PanelClient->width() - LabelNotDetectedDevice->width()) / 2,
                                 (PanelClient->height() - LabelNotDetectedDevice->height()) / 2);
}

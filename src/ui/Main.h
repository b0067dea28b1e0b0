#pragma once

#include "common/Worker.h"
#include "device/Device.h"
#include "device/DeviceRegistry.h"
#include "engine/Engine.h"

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QSlider;
class QTranslator;
class QTimer;
class TClickLabel;
struct TCartBand;
class TConfig;
class TDeviceRegistry;
class TDeviceGridModel;
class TDeviceGridView;
class TJobExecutor;
class TTaskLog;
class TTurnScheduler;
class TTavLanguage;
class TUSB;
class TUiQueue;
struct TSshTunnelOptions;

// The main window: start-up and shutdown of the whole program, the grid of tablet tiles and
// the entry points of the operator's commands.
class TFormMain : public QWidget {
    Q_OBJECT
public:
    // programDir: the program folder; the executable's folder when empty.
    // usb: the process's USB change monitor, handed to the registry (none in tests).
    explicit TFormMain(const QString &programDir = QString(), TUSB *usb = nullptr,
                       QWidget *parent = nullptr);
    // tunnel: what the tunnels of remote carts start from (tests give their own keys).
    TFormMain(const QString &programDir, const TSshTunnelOptions &tunnel, TUSB *usb = nullptr,
              QWidget *parent = nullptr);
    ~TFormMain() override;

    // ---- Components, named as the operator's manual names them -----------------------
    QWidget *PanelTitle = nullptr;
    QLabel *ImageLogo = nullptr;
    QLabel *LabelTitle = nullptr;
    TClickLabel *ImageSysSetting = nullptr;
    TClickLabel *ImageTaskView = nullptr;
    TClickLabel *ImageLanguage = nullptr;

    QWidget *PanelMenu = nullptr;
    QWidget *PanelInstallApp = nullptr, *PanelUninstallApp = nullptr, *PanelSendFile = nullptr,
            *PanelDeleteFile = nullptr, *PanelShutdown = nullptr;
    TClickLabel *ImageInstallApp = nullptr, *ImageUninstallApp = nullptr, *ImageSendFile = nullptr,
                *ImageDeleteFile = nullptr, *ImageShutdown = nullptr;
    TClickLabel *LabelInstallApp = nullptr, *LabelUninstallApp = nullptr, *LabelSendFile = nullptr,
                *LabelDeleteFile = nullptr, *LabelShutdown = nullptr;
    QPushButton *ButtonRefreshDevice = nullptr;
    QLabel *LabelTileSize = nullptr;
    QSlider *SliderTileSize = nullptr;   // the side of a tile's picture; Ctrl+wheel too
    QPushButton *ButtonPlaces = nullptr; // pressed: every place of the cart, else tablets only

    QWidget *PanelClient = nullptr;
    QListView *ListViewDevice = nullptr;
    TDeviceGridModel *DeviceModel = nullptr;
    QWidget *PanelTaskHint = nullptr;
    QLabel *ImageTaskHint = nullptr;
    QLabel *LabelTaskHint = nullptr;
    QLabel *LabelNotDetectedDevice = nullptr;
    QWidget *PanelSelect = nullptr;
    QPushButton *ButtonSelectAll = nullptr, *ButtonSelectInvert = nullptr,
                *ButtonSelectCancel = nullptr, *ButtonTickFailed = nullptr,
                *ButtonClearResults = nullptr;
    // The tablets that differ from the cart's profile (or could not be read against it), and
    // the cart's inventory as CSV.
    QPushButton *ButtonTickDiffering = nullptr, *ButtonExportInventory = nullptr;

    QWidget *PanelStatus = nullptr;
    QLabel *LabelSelectCount = nullptr;
    QLabel *LabelNotice = nullptr;
    // The current job's progress, and the stop of the running jobs, while any run.
    QLabel *LabelJobProgress = nullptr;
    QPushButton *ButtonStopJobs = nullptr;

    QMenu *PopupMenuLanguage = nullptr;
    QAction *NLangChinese = nullptr;
    QAction *NLangEnglish = nullptr;

    QAction *ActionInstallApp = nullptr, *ActionUninstallApp = nullptr, *ActionSendFile = nullptr,
            *ActionDeleteFile = nullptr, *ActionShutdown = nullptr, *ActionDeviceLocation = nullptr,
            *ActionDeviceDetailed = nullptr, *ActionRefreshDevice = nullptr,
            *ActionSysSetting = nullptr, *ActionTaskView = nullptr, *ActionLanguage = nullptr,
            *ActionSelectAll = nullptr, *ActionSelectCancel = nullptr,
            *ActionSelectInvert = nullptr, *ActionTickFailed = nullptr,
            *ActionClearResults = nullptr, *ActionStopJobs = nullptr,
            *ActionTickWhenAllowed = nullptr; // checkable, kept in Config.ini
    QAction *ActionTickDiffering = nullptr, *ActionExportInventory = nullptr;

    QTimer *TimerHideHint = nullptr;
    // Reads the task list once a second while a job of this window may still run, and
    // redraws the tiles whose job state changed.
    QTimer *TimerJobStates = nullptr;

    // The 32 x 32 file-kind pictures, indexed by TFileKind, for the settings and send windows.
    QList<QPixmap> ImageListFile;
    // The two default device pictures, Chinese and English.
    QImage DefaultThumbnailCN;
    QImage DefaultThumbnailEN;

    // ---- Fields -------------------------------------------------------------------------
    QImage DefaultThumbnail;
    QString ThumbnailDir;
    QString AppIconDir;
    QRect LocateZone;
    QRect DetailZone;
    QRect HoverItemRect;

    TDeviceRegistry *Device() const { return device; }
    TEngine *Engine() const { return engine.get(); }
    TCart *Cart() const { return cart; }
    TConfig *Config() const { return config.get(); }
    // The executor of the jobs, the cart's task log.
    TJobExecutor &Jobs() const { return engine->Jobs(); }
    const std::shared_ptr<TTaskLog> &Tasks() const { return cart->Tasks(); }

    // One band per cart of the engine, in Config.ini's order; the first is the window's own
    // ListViewDevice and DeviceModel.
    int BandCount() const { return int(bands.size()); }
    TCartBand &Band(int index) const { return *bands.at(std::size_t(index)); }
    // The band of the last tile under the pointer (the first band until then).
    TCartBand *HoveredBand() const { return hoverBand; }

    // ---- Operations offered to the commands -------------------------------------------
    TDeviceList CollectTickedDevices();
    // The ticked tablets of each cart that has some, in band order.
    std::vector<std::pair<TCart *, TDeviceList>> CollectTickedByCart();
    int CountTicked() const;
    void RefreshTickCounter();

    // The side of the tiles' pictures, kept within the slider's range and in Config.ini.
    void SetTileSize(int size);
    int TileSize() const;

    // The places view (every place of Config.ini's root ports, 16 each) or the tablets only.
    void SetPlacesView(bool places);
    bool PlacesView() const;
    int CartPlaces() const { return cartPlaces; }

    // A job was started: its tasks are followed on the tiles until every task has finished.
    void JobStarted();
    void UpdateJobStates();

    // The language switch with "CN" or "EN" (or whatever code the settings file holds).
    void LanguageSwitch(const QString &code);

    // True while a point (relative to a tile's top-left corner) lies in the zone; the right
    // and bottom edges are outside.
    static bool InZone(const QRect &zone, const QPoint &offset);

    // The right-hand notice of the status line, in the current language.
    QString StatusNotice() const;

    // Closing while jobs run asks first (stop and quit, or keep running); a close the
    // program itself decides on (a signal) does not.
    void SetAskBeforeClosing(bool ask) { askBeforeClosing = ask; }
    // A refresh that waits for the running jobs says so, and its button cancels it.
    void ShowRefreshWaiting(bool waiting);

    // Failures that reach the UI thread's event loop: written to the diagnostic output.
    static void ApplicationEvents1Exception(const QString &message);

public slots:
    void FormShow();
    void NLangChineseClick();
    void NLangEnglishClick();
    void ApplyTexts();        // WM_USER+1001
    void DeviceListChanged(); // WM_USER+1002

    void ListViewDeviceMouseMove(const QPoint &pos);
    void ListViewDeviceMouseUp(const QPoint &pos);
    void ListViewDeviceItemChecked();
    void ActionSelectAllExecute();
    void ActionSelectCancelExecute();
    void ActionSelectInvertExecute();
    void ActionTickFailedExecute();
    void ActionClearResultsExecute();
    void ActionStopJobsExecute();
    void ActionTickWhenAllowedToggled(bool tick);
    void ActionTickDifferingExecute();
    // Asks for a file (SetSaveFileHandler), reads every tablet on a worker and writes the
    // table there; a notice tells how it went.
    void ActionExportInventoryExecute();

    // The commands (menu entries, tile labels, title icons, refresh button).
    void ActionInstallAppExecute();
    void ActionUninstallAppExecute();
    void ActionSendFileExecute();
    void ActionDeleteFileExecute();
    void ActionShutdownExecute();
    void ActionDeviceLocationExecute();
    void ActionDeviceDetailedExecute();
    void ActionRefreshDeviceExecute();
    void ActionSysSettingExecute();
    void ActionTaskViewExecute();
    void ActionLanguageExecute();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate(const QString &programDir, const TSshTunnelOptions &tunnel);
    // The bands of the carts after the first, their headers and their state changes
    // (ui/CartBand.cpp).
    void MakeBands();
    void PlaceBands(int width, int height);
    void UpdateBandHeaders();
    void ConnectCarts();
    TCartBand *BandOf(const QObject *viewOrViewport) const;
    TDeviceGridModel *HoverModel() const;
    QListView *HoverView() const;
    void BandMouseMove(TCartBand &band, const QPoint &pos);
    void BandMouseUp(TCartBand &band, const QPoint &pos);
    void StartCycles();
    void FormClose();
    QString SelectedKey() const;

    // The widgets, their places and the resize steps (ui/MainWidgets.cpp).
    void BuildComponents();
    void PlaceComponents();
    void FormResize();
    void LoadQtTranslations(const QString &code);
    void RestoreWindowPlace();
    void ShowNotice(const QString &notice);
    void SaveWindowPlace();
    void BindKeyboard();
    // The cart's profile watch: told of arriving tablets, redrawing their tiles
    // (ui/MainProfile.cpp).
    void WireProfileWatch();

    std::unique_ptr<TEngine> engine;
    std::vector<std::unique_ptr<TCartBand>> bands;
    TCartBand *hoverBand = nullptr;    // the band of the last tile under the pointer
    TUiQueue *cartQueue = nullptr;     // the remote carts' state changes
    TCart *cart = nullptr;             // the engine's local cart
    TDeviceRegistry *device = nullptr; // its registry
    std::unique_ptr<TConfig> config;
    std::shared_ptr<TTavLanguage> language;
    std::unique_ptr<TDeviceGridView> gridView;
    TUSB *usb = nullptr;
    std::unique_ptr<TWorkerGroup> locateWorkers; // the locate command's adb runs
    std::unique_ptr<QTranslator> qtTranslator;   // Qt's own texts in the current language
    int cartPlaces = 0;                          // 16 per root port Config.ini lists
    bool shownOnce = false;
    bool closed = false;
    bool askBeforeClosing = true;
    bool refreshWaiting = false;
};

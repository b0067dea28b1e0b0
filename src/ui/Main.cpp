#include "ui/Main.h"
#include "common/Log.h"

#include "common/Config.h"
#include "common/Global.h"
#include "common/Ini.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "common/Worker.h"
#include "device/Adb.h"
#include "device/Device.h"
#include "device/DeviceCommands.h"
#include "device/DeviceParse.h"
#include "device/DeviceRegistry.h"
#include "device/Turns.h"
#include "device/UsbMonitor.h"
#include "jobs/JobExecutor.h"
#include "jobs/TaskInfo.h"
#include "jobs/TaskLog.h"
#include "store/DbMain.h"
#include "store/Library.h"
#include "ui/CartBand.h"
#include "ui/ClickLabel.h"
#include "ui/DeviceGrid.h"
#include "ui/DeviceGridView.h"
#include "ui/Login.h"
#include "ui/MainCommands.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLibraryInfo>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QTranslator>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>

namespace {

// SLATEHUB_LIST_PROBE=FILE, for the carts benchmark: a line "MS TABLETS" whenever the number of
// tablets listed in all bands changes, MS on the system's monotonic clock
// (std::chrono::steady_clock), which the benchmark reads too.
void ProbeListed(int tablets) {
    static const QString path = qEnvironmentVariable("SLATEHUB_LIST_PROBE");
    static int last = -1;
    if (path.isEmpty() || tablets == last)
        return;
    last = tablets;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QByteArray::number(qint64(now.count())) + ' ' + QByteArray::number(tablets) +
                   '\n');
}

// The menu labels share one face: 16 pixels where every text fits its entry, smaller (down
// to 11 pixels) where the longest one (an English one) would be cut off.
void FitMenuLabels(const QList<QLabel *> &labels) {
    QFont font = labels.first()->font();
    for (int pixels = 16; pixels >= 11; --pixels) {
        font.setPixelSize(pixels);
        const QFontMetrics metrics(font);
        if (std::all_of(labels.begin(), labels.end(), [&](const QLabel *label) {
                return metrics.horizontalAdvance(label->text()) <= label->width();
            }))
            break;
    }
    for (QLabel *label : labels)
        label->setFont(font);
}

} // namespace

namespace {

// The tunnels follow ssh's own configuration, or the file SLATEHUB_SSH_CONFIG names (an
// ssh_config of the program's own, with its key and known hosts; the demo's second cart).
TSshTunnelOptions DefaultTunnelOptions() {
    TSshTunnelOptions tunnel;
    const QString config = qEnvironmentVariable("SLATEHUB_SSH_CONFIG");
    if (QDir::isAbsolutePath(config))
        tunnel.Ssh.ConfigFile = config;
    return tunnel;
}

} // namespace

TFormMain::TFormMain(const QString &programDir, TUSB *usb, QWidget *parent)
    : TFormMain(programDir, DefaultTunnelOptions(), usb, parent) {}

TFormMain::TFormMain(const QString &programDir, const TSshTunnelOptions &tunnel, TUSB *usb,
                     QWidget *parent)
    : QWidget(parent), usb(usb) {
    setObjectName(QStringLiteral("FormMain"));
    BuildComponents();
    // Presses the power key of a tile's tablet, away from the UI thread.
    locateWorkers = std::make_unique<TWorkerGroup>(QStringLiteral("Locate work thread"), lcUi);
    FormCreate(programDir, tunnel);
}

TFormMain::~TFormMain() {
    FormClose();
}

void TFormMain::FormCreate(const QString &programDir, const TSshTunnelOptions &tunnel) {
    // The engine: the program folder, its library folders and the language of Config.ini,
    // the cart and the executor of its jobs; then the window's own folders.
    const QString folder =
        programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    TEngineOptions options;
    options.ProgramFolder = folder;
    options.Tunnel = tunnel;
    engine = std::make_unique<TEngine>(options);
    std::shared_ptr<TTavLanguage> startLanguage = engine->Language();
    if (!engine->Error().isEmpty()) {
        // Not to be expected of the running program's own folder; the window opens all the same.
        LogWarning(lcUi(), engine->Error());
        SetProcessFolders(folder);
        startLanguage = std::make_shared<TTavLanguage>(ProgramDir);
        TTavLanguage::SetCurrent(startLanguage);
    }
    cart = &engine->LocalCart();
    // The tiles follow whatever changes the tasks, until every task has finished.
    connect(cart->Tasks().get(), &TTaskLog::Changed, this, &TFormMain::JobStarted,
            Qt::QueuedConnection);
    // The account's own cache, one folder per program folder: never a folder others can
    // reach or plant a link in.
    ThumbnailDir = ProgramCacheDir(ProgramDir);
    AppIconDir = Library::IconFolder();

    // The tile pictures of both languages and the zones of a tile that take clicks.
    DefaultThumbnailCN = TDeviceRegistry::DefaultDevicePicture(QStringLiteral("CN"));
    DefaultThumbnailEN = TDeviceRegistry::DefaultDevicePicture(QStringLiteral("EN"));
    DefaultThumbnail = DefaultThumbnailCN;
    LocateZone = QRect(QPoint(99, 158), QPoint(151 - 1, 180 - 1));
    DetailZone = QRect(QPoint(155, 158), QPoint(207 - 1, 180 - 1));

    // The settings (the language is written back on a switch), an empty thumbnail folder.
    config = std::make_unique<TConfig>(ProgramDir);
    if (!ThumbnailDir.isEmpty())
        EmptyFolderNoFollow(ThumbnailDir);

    // A library that does not open (missing, damaged, locked) is told by the login, which
    // then ends the program: no password could match and nothing may be written to it.
    Library::OpenDatabase();

    // The cart's registry, with the grid as its view, and the cart's places.
    device = &cart->MakeRegistry(ThumbnailDir, usb);
    gridView = std::make_unique<TDeviceGridView>(this);
    device->SetView(gridView.get());
    device->SetDefaultThumbnail(DefaultThumbnail);
    MakeBands();
    WireProfileWatch();

    language = startLanguage;

    // Every place of the cart is shown where Config.ini names the root ports or places.
    cartPlaces = cart->Layout().PlaceCount();
    const bool anyPlaces =
        std::any_of(bands.begin(), bands.end(), [](const auto &band) { return band->Places > 0; });
    ButtonPlaces->setEnabled(anyPlaces);
    ButtonPlaces->setChecked(anyPlaces);

    setWindowTitle(QString());
    SetApplicationTitle(language->SYSTEM_TITLE());
    QGuiApplication::setApplicationDisplayName(QString());
    LabelTitle->setText(ApplicationTitle());

    LanguageSwitch(config->ReadLanguage());
    SetTileSize(config->ReadTileSize(SliderTileSize->minimum(), SliderTileSize->maximum()));

    for (TDeviceGridModel *model : BandModels(DeviceModel, bands))
        model->SetTickWhenAllowed(config->ReadTickWhenAllowed());
    {
        const QSignalBlocker block(ActionTickWhenAllowed);
        ActionTickWhenAllowed->setChecked(DeviceModel->TickWhenAllowed());
    }
    RestoreWindowPlace();
}

void TFormMain::RestoreWindowPlace() {
    const TConfig::TWindowPlace place = config->ReadWindowPlace();
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    // A place that is off every screen now (a screen gone since) is not taken.
    if (place.Known && (available.isNull() || available.intersects(place.Geometry))) {
        setGeometry(
            QRect(place.Geometry.topLeft(), place.Geometry.size().expandedTo(minimumSize())));
        if (place.Maximized)
            setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    if (screen)
        move(available.center() - QPoint(width() / 2, height() / 2));
}

void TFormMain::SaveWindowPlace() {
    if (!config || !shownOnce)
        return;
    const bool maximized = isMaximized();
    // Maximised, the size to come back to is the one before.
    const QRect normal = maximized && normalGeometry().isValid() ? normalGeometry() : geometry();
    const TConfig::TWindowPlace stored = config->ReadWindowPlace();
    if (stored.Known && stored.Geometry == normal && stored.Maximized == maximized)
        return;
    try {
        config->WriteWindowPlace(normal, maximized);
    } catch (const TIniWriteError &e) {
        ApplicationEvents1Exception(QString::fromUtf8(e.what()));
    }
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
    LoadQtTranslations(read);
    // Tiles added from now on start from this picture; the others change with the next
    // screenshot pass.
    for (const auto &band : bands)
        band->Registry->SetDefaultThumbnail(DefaultThumbnail);
    QMetaObject::invokeMethod(this, &TFormMain::ApplyTexts, Qt::QueuedConnection);
}

void TFormMain::LoadQtTranslations(const QString &code) {
    // Qt's own texts (message box buttons, the file dialogs) follow the operator's language;
    // they are English without a translator.
    if (qtTranslator) {
        QCoreApplication::removeTranslator(qtTranslator.get());
        qtTranslator.reset();
    }
    if (code != QLatin1String("CN"))
        return;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        LogWarning(lcUi(), QStringLiteral("Qt's Chinese translations (qtbase_zh_CN.qm in "
                                          "%1) are missing; its own texts stay English.")
                               .arg(QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
        return;
    }
    QCoreApplication::installTranslator(translator.get());
    qtTranslator = std::move(translator);
}

void TFormMain::SetTileSize(int size) {
    size = std::clamp(size, SliderTileSize->minimum(), SliderTileSize->maximum());
    {
        const QSignalBlocker block(SliderTileSize);
        SliderTileSize->setValue(size);
    }
    for (QListView *view : BandViews(ListViewDevice, bands)) {
        auto *delegate = static_cast<TDeviceTileDelegate *>(view->itemDelegate());
        if (delegate->Picture() != size) {
            delegate->SetPicture(size);
            view->setIconSize(QSize(size, size));
            view->setGridSize(TDeviceTileDelegate::GridSize(size));
        }
    }
    if (!config ||
        config->ReadTileSize(SliderTileSize->minimum(), SliderTileSize->maximum()) == size)
        return;
    try {
        config->WriteTileSize(size);
    } catch (const TIniWriteError &e) {
        ApplicationEvents1Exception(QString::fromUtf8(e.what()));
    }
}

int TFormMain::TileSize() const {
    return SliderTileSize->value();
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
    FitMenuLabels(
        {LabelInstallApp, LabelUninstallApp, LabelSendFile, LabelDeleteFile, LabelShutdown});
    ShowRefreshWaiting(refreshWaiting);
    LabelTileSize->setText(language->MAIN_TILE_SIZE());
    SliderTileSize->setToolTip(language->MAIN_HINT_TILE_SIZE());
    LabelTaskHint->setText(language->MAIN_TASK_HINT());
    LabelNotDetectedDevice->setText(language->MAIN_NOT_DETECTED_DEVICE());
    ActionSelectAll->setText(language->MAIN_BTN_SELECT_ALL());
    ActionSelectInvert->setText(language->MAIN_BTN_SELECT_INVERT());
    ActionSelectCancel->setText(language->MAIN_BTN_SELECT_CANCEL());
    ButtonSelectAll->setText(ActionSelectAll->text());
    ButtonSelectInvert->setText(ActionSelectInvert->text());
    ButtonSelectCancel->setText(ActionSelectCancel->text());
    ActionTickFailed->setText(language->MAIN_BTN_TICK_FAILED());
    ButtonTickFailed->setText(ActionTickFailed->text());
    ButtonTickFailed->setToolTip(language->MAIN_HINT_TICK_OPEN_FAILED());
    ActionClearResults->setText(language->MAIN_BTN_CLEAR_RESULTS());
    ButtonClearResults->setText(ActionClearResults->text());
    ButtonClearResults->setToolTip(language->MAIN_HINT_CLEAR_RESULTS());
    ActionTickDiffering->setText(language->PROFILE_BTN_TICK_DIFFERING());
    ButtonTickDiffering->setText(ActionTickDiffering->text());
    ActionExportInventory->setText(language->PROFILE_BTN_EXPORT_INVENTORY());
    ButtonExportInventory->setText(ActionExportInventory->text());
    ActionStopJobs->setText(language->MAIN_BTN_STOP_JOBS());
    ButtonStopJobs->setText(ActionStopJobs->text());
    ButtonStopJobs->setToolTip(language->MAIN_HINT_STOP_JOBS());
    ActionTickWhenAllowed->setText(language->MAIN_MENU_TICK_ALLOWED());
    ButtonPlaces->setText(language->MAIN_BTN_PLACES());
    ButtonPlaces->setToolTip(language->MAIN_HINT_PLACES());
    // The tiles' own texts (states, job states) follow the language too.
    for (TDeviceGridModel *model : BandModels(DeviceModel, bands))
        model->RedrawAll();
    UpdateBandHeaders();
    RefreshTickCounter();
    ImageLanguage->setToolTip(language->MAIN_HINT_LANGUAGE());
    // The hints name the shortcuts.
    const auto withKeys = [this](const QString &hint, const QAction *action) {
        return TTavLanguage::Format(language->MAIN_HINT_SHORTCUT(),
                                    {hint, action->shortcut().toString(QKeySequence::NativeText)});
    };
    ImageTaskView->setToolTip(withKeys(language->MAIN_HINT_TASK_DETAIL(), ActionTaskView));
    ImageSysSetting->setToolTip(withKeys(language->MAIN_HINT_SYS_SET(), ActionSysSetting));
    ButtonSelectAll->setToolTip(withKeys(ActionSelectAll->text(), ActionSelectAll));
    ShowNotice(StatusNotice());
    PlaceComponents();
    UpdateJobStates();
}

void TFormMain::ShowNotice(const QString &notice) {
    // A narrow window shows the middle of it elided; the tooltip keeps it whole.
    LabelNotice->setToolTip(notice);
    LabelNotice->setText(QFontMetrics(LabelNotice->font())
                             .elidedText(notice, Qt::ElideMiddle, LabelNotice->width()));
}

void TFormMain::ShowRefreshWaiting(bool waiting) {
    refreshWaiting = waiting;
    if (!language)
        return;
    ButtonRefreshDevice->setText(QStringLiteral(" ") + (waiting
                                                            ? language->MAIN_BTN_CANCEL_REFRESH()
                                                            : language->MAIN_BTN_REFRESH()));
    ButtonRefreshDevice->setToolTip(
        waiting ? language->MAIN_PROMPT_REFRESH_WAITING()
                : TTavLanguage::Format(
                      language->MAIN_HINT_SHORTCUT(),
                      {language->MAIN_BTN_REFRESH(),
                       ActionRefreshDevice->shortcut().toString(QKeySequence::NativeText)}));
    if (cart)
        UpdateJobStates();
}

QString TFormMain::StatusNotice() const {
    const QString port = device ? device->Server().PortOrDefault() : TAdbServer{}.PortOrDefault();
    const bool english = language && language->LanguageFile().endsWith(
                                         QStringLiteral("Language_EN.ini"), Qt::CaseInsensitive);
    QString notice =
        english
            ? QStringLiteral("Program folder: %1    adb server port: %2  ").arg(ProgramDir, port)
            : QStringLiteral("程序目录：%1    adb 服务端口：%2  ").arg(ProgramDir, port);
    // Tablets there have no number, so the operator learns which ports to list.
    const QStringList unlisted = device ? device->UnlistedRootPorts() : QStringList();
    if (!unlisted.isEmpty() && language)
        notice += QStringLiteral("  ") +
                  TTavLanguage::Format(
                      language->MAIN_PROMPT_UNLISTED_ROOT_PORTS_IN(),
                      {unlisted.join(QStringLiteral(", ")),
                       config ? config->FileName() : ProgramDir + QStringLiteral("Config.ini")});
    // An ambiguous root port or a position given twice leaves tablets without a number.
    const QStringList problems = device ? device->PlaceProblems() : QStringList();
    if (!problems.isEmpty() && language)
        notice +=
            QStringLiteral("  ") + TTavLanguage::Format(language->MAIN_PROMPT_PLACE_PROBLEMS(),
                                                        {problems.join(QStringLiteral("; "))});
    // Another account's adb server on the cart's port: nothing runs until it is gone.
    const QString server = device ? device->ServerProblem() : QString();
    if (!server.isEmpty())
        notice += QStringLiteral("  ") + server;
    return notice;
}

void TFormMain::DeviceListChanged() {
    int tablets = 0;
    int rows = 0;
    for (TDeviceGridModel *model : BandModels(DeviceModel, bands)) {
        tablets += model->TabletCount();
        rows += model->rowCount();
    }
    ProbeListed(tablets);
    const bool empty = tablets == 0;
    // Over the empty places the notice would cut across them: the status line says it then.
    LabelNotDetectedDevice->setVisible(empty && rows == 0);
    PanelSelect->setVisible(!empty);
    UpdateBandHeaders();
    ShowNotice(StatusNotice());
    PlaceComponents();
    RefreshTickCounter();
}

int TFormMain::CountTicked() const {
    int ticked = 0;
    for (TDeviceGridModel *model : BandModels(DeviceModel, bands))
        ticked += model->CountTicked();
    return ticked;
}

void TFormMain::RefreshTickCounter() {
    // The count fills the text's placeholder (the catalogue's formatter never hands a language
    // file's text to printf).
    int tablets = 0;
    int rows = 0;
    for (TDeviceGridModel *model : BandModels(DeviceModel, bands)) {
        tablets += model->TabletCount();
        rows += model->rowCount();
    }
    if (language && tablets == 0 && rows > 0) {
        LabelSelectCount->setText(language->MAIN_NOT_DETECTED_DEVICE());
        return;
    }
    const QString text =
        language ? language->MAIN_SELECT_TABLETS() : QStringLiteral("已经选择%d个设备");
    LabelSelectCount->setText(TTavLanguage::Format(text, {QString::number(CountTicked())}));
}

void TFormMain::ListViewDeviceItemChecked() {
    RefreshTickCounter();
    UpdateBandHeaders();
}

void TFormMain::ActionSelectAllExecute() {
    for (TDeviceGridModel *model : BandModels(DeviceModel, bands))
        for (int row = 0; row < model->rowCount(); ++row)
            model->SetTicked(row, true);
}

void TFormMain::ActionSelectCancelExecute() {
    for (TDeviceGridModel *model : BandModels(DeviceModel, bands))
        for (int row = 0; row < model->rowCount(); ++row)
            model->SetTicked(row, false);
}

void TFormMain::ActionSelectInvertExecute() {
    for (TDeviceGridModel *model : BandModels(DeviceModel, bands))
        for (int row = 0; row < model->rowCount(); ++row)
            model->SetTicked(row, !model->Ticked(row));
}

void TFormMain::ActionTickFailedExecute() {
    for (TDeviceGridModel *model : BandModels(DeviceModel, bands))
        for (int row = 0; row < model->rowCount(); ++row)
            model->SetTicked(row, model->JobState(row).State == TTabletJobState::Failed);
}

void TFormMain::SetPlacesView(bool places) {
    {
        const QSignalBlocker block(ButtonPlaces);
        const bool anyPlaces =
            cartPlaces > 0 || std::any_of(bands.begin(), bands.end(),
                                          [](const auto &band) { return band->Places > 0; });
        ButtonPlaces->setChecked(places && anyPlaces);
    }
    DeviceModel->SetPlaces(ButtonPlaces->isChecked() ? cartPlaces : 0);
    for (const auto &band : bands)
        if (band->Model != DeviceModel)
            band->Model->SetPlaces(ButtonPlaces->isChecked() ? band->Places : 0);
    DeviceListChanged();
}

bool TFormMain::PlacesView() const {
    return DeviceModel->Places() > 0;
}

void TFormMain::JobStarted() {
    if (!TimerJobStates->isActive())
        TimerJobStates->start();
}

void TFormMain::UpdateJobStates() {
    if (!cart)
        return;
    // Each band from its own cart's log; the status line from all of them.
    QList<TTaskInfo> tasks = cart->Tasks()->Copy();
    DeviceModel->UpdateJobStates(tasks, cart->Tasks()->OpenFailures());
    for (const auto &band : bands) {
        if (band->Model == DeviceModel)
            continue;
        const QList<TTaskInfo> own = band->Cart->Tasks()->Copy();
        band->Model->UpdateJobStates(own, band->Cart->Tasks()->OpenFailures());
        tasks.append(own);
    }
    bool anyFailed = false;
    for (TDeviceGridModel *model : BandModels(DeviceModel, bands))
        for (int row = 0; row < model->rowCount() && !anyFailed; ++row)
            anyFailed = model->JobState(row).State == TTabletJobState::Failed;
    ButtonTickFailed->setEnabled(anyFailed);

    // The current job's progress in the status line, with the stop, while jobs run.
    const bool running = engine && engine->Jobs().Running() > 0;
    QString progress;
    const quint64 job = CurrentJob(tasks);
    if (job > 0) {
        const TJobProgress current = JobProgress(tasks, job, TaskClockMs());
        if (current.Running())
            progress = JobProgressText(current);
    }
    if (refreshWaiting && language)
        progress = progress.isEmpty()
                       ? language->MAIN_PROMPT_REFRESH_WAITING()
                       : language->MAIN_PROMPT_REFRESH_WAITING() + QStringLiteral(" · ") + progress;
    LabelJobProgress->setText(progress);
    LabelJobProgress->setVisible(!progress.isEmpty());
    LabelNotice->setVisible(progress.isEmpty());
    ButtonStopJobs->setVisible(running);
    // Once every task has finished the tiles show their results until the next job.
    if (std::all_of(tasks.begin(), tasks.end(), [](const TTaskInfo &t) { return t.Finished(); }))
        TimerJobStates->stop();
}

void TFormMain::ActionClearResultsExecute() {
    // Job ids come from the one executor, so the last job of all carts bounds each band.
    quint64 last = 0;
    for (const auto &band : bands)
        for (const TTaskInfo &task : band->Cart->Tasks()->Copy())
            last = qMax(last, task.Job);
    for (const auto &band : bands) {
        band->Cart->Tasks()->ClearFailures();
        band->Model->ClearResults(last);
    }
    UpdateJobStates();
}

void TFormMain::ActionStopJobsExecute() {
    if (!engine || engine->Jobs().Running() == 0)
        return;
    if (ShowMessageBox(language->MAIN_PROMPT_CONFIRM_STOP_JOBS(), TMessageKind::CautiousQuestion) !=
        TAnswer::Yes)
        return;
    // Their running adb commands end at once; what they had not begun ends "stopped".
    engine->Jobs().StopAll();
}

void TFormMain::ActionTickWhenAllowedToggled(bool tick) {
    for (TDeviceGridModel *model : BandModels(DeviceModel, bands))
        model->SetTickWhenAllowed(tick);
    try {
        config->WriteTickWhenAllowed(tick);
    } catch (const TIniWriteError &e) {
        ApplicationEvents1Exception(QString::fromUtf8(e.what()));
    }
}

bool TFormMain::InZone(const QRect &zone, const QPoint &offset) {
    return zone.contains(offset); // edges included
}

bool TFormMain::eventFilter(QObject *watched, QEvent *event) {
    // Space ticks the tile with the keyboard's focus, as a click outside its labels does.
    TCartBand *band = BandOf(watched);
    if (band && watched == band->View && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space &&
        static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
        const QModelIndex current = band->View->currentIndex();
        if (current.isValid())
            band->Model->SetTicked(current.row(), !band->Model->Ticked(current.row()));
        return true;
    }
    if (band && watched == band->View->viewport()) {
        QListView *view = band->View;
        // A press on empty ground clears the selection, as a list view does, so that the
        // release there flips no tick.
        if (event->type() == QEvent::MouseButtonPress &&
            !view->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint()).isValid())
            view->clearSelection();
        // Ctrl+wheel: the tile size, one slider step per notch.
        if (event->type() == QEvent::Wheel) {
            auto *wheel = static_cast<QWheelEvent *>(event);
            if (wheel->modifiers() & Qt::ControlModifier) {
                const int notches = wheel->angleDelta().y() / 120;
                if (notches != 0)
                    SetTileSize(TileSize() + notches * SliderTileSize->singleStep());
                return true;
            }
        }
        if (event->type() == QEvent::MouseMove)
            BandMouseMove(*band, static_cast<QMouseEvent *>(event)->position().toPoint());
        else if (event->type() == QEvent::MouseButtonRelease)
            BandMouseUp(*band, static_cast<QMouseEvent *>(event)->position().toPoint());
    }
    return QWidget::eventFilter(watched, event);
}

void TFormMain::ListViewDeviceMouseMove(const QPoint &pos) {
    if (!bands.empty())
        BandMouseMove(*bands.front(), pos);
}

void TFormMain::BandMouseMove(TCartBand &band, const QPoint &pos) {
    hoverBand = &band;
    QListView *view = band.View;
    const QModelIndex index = view->indexAt(pos);
    if (!index.isValid()) {
        view->viewport()->unsetCursor();
        return;
    }
    view->setCurrentIndex(index);
    const QModelIndexList selected = view->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    HoverItemRect = view->visualRect(selected.first());
    if (!HoverItemRect.isValid())
        return;
    const QPoint offset =
        TDeviceTileDelegate::ZoneOffset(pos - HoverItemRect.topLeft(), TileSize());
    // An empty place or a tablet that cannot be used yet has no labels to click.
    if (band.Model->Tickable(selected.first().row()) &&
        (InZone(LocateZone, offset) || InZone(DetailZone, offset)))
        view->viewport()->setCursor(Qt::PointingHandCursor);
    else
        view->viewport()->unsetCursor();
}

void TFormMain::ListViewDeviceMouseUp(const QPoint &pos) {
    if (!bands.empty())
        BandMouseUp(*bands.front(), pos);
}

void TFormMain::BandMouseUp(TCartBand &band, const QPoint &pos) {
    if (hoverBand != &band)
        return; // the pointer came from another band without a move here
    const QPoint offset =
        TDeviceTileDelegate::ZoneOffset(pos - HoverItemRect.topLeft(), TileSize());
    const QModelIndexList hovered = band.View->selectionModel()->selectedIndexes();
    if (hovered.isEmpty() || !band.Model->Tickable(hovered.first().row()))
        return;
    if (InZone(LocateZone, offset)) {
        ActionDeviceLocation->trigger();
        return;
    }
    if (InZone(DetailZone, offset)) {
        ActionDeviceDetailed->trigger();
        return;
    }
    const QModelIndexList selected = band.View->selectionModel()->selectedIndexes();
    if (!selected.isEmpty()) {
        const int row = selected.first().row();
        band.Model->SetTicked(row, !band.Model->Ticked(row));
    }
}

QString TFormMain::SelectedKey() const {
    const QModelIndexList selected = HoverView()->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QString() : HoverModel()->Key(selected.first().row());
}

std::vector<std::pair<TCart *, TDeviceList>> TFormMain::CollectTickedByCart() {
    std::vector<std::pair<TCart *, TDeviceList>> carts;
    for (const auto &band : bands) {
        if (!band->Registry)
            continue;
        TDeviceList list;
        for (int row = 0; row < band->Model->rowCount(); ++row) {
            if (!band->Model->Ticked(row))
                continue;
            // A row whose tablet a running pass has just dropped has no record any more; one
            // that waits for USB debugging to be allowed, or is offline, takes no work.
            TDeviceInfoPtr record = band->Registry->FindDevice(band->Model->Key(row));
            if (record && record->Usable())
                list.append(record);
        }
        if (!list.isEmpty())
            carts.emplace_back(band->Cart, std::move(list));
    }
    return carts;
}

TDeviceList TFormMain::CollectTickedDevices() {
    TDeviceList list;
    for (auto &[ticked, tablets] : CollectTickedByCart())
        list.append(tablets);
    return list;
}

void TFormMain::ActionDeviceLocationExecute() {
    TDeviceRegistry *registry = hoverBand ? hoverBand->Registry : device;
    const TDeviceInfoPtr record = registry ? registry->FindDevice(SelectedKey()) : nullptr;
    if (!record)
        return;
    // adb may take long on a tablet that does not answer: never on the UI thread.
    locateWorkers->Start([tablet = record->Address()](std::stop_token stop) {
        DeviceCommands::PressPowerKey(tablet, stop);
    });
}

// The batch commands, the detail window, refresh, settings, task view (ui/MainCommands).
static TCommandContext CommandContext(TFormMain *main, const QString &selectedKey = {}) {
    TCommandContext context;
    context.Parent = main;
    context.IconFolder = main->AppIconDir;
    context.CollectTickedDevices = [main] { return main->CollectTickedDevices(); };
    TCartBand *band = main->HoveredBand();
    TDeviceRegistry *registry = band ? band->Registry : main->Device();
    context.SelectedDevice = [registry, selectedKey] {
        return registry && !selectedKey.isEmpty() ? registry->FindDevice(selectedKey)
                                                  : TDeviceInfoPtr();
    };
    // Refresh stops this PC's server alone; every cart's registry looks again.
    if (main->Device())
        context.AdbServer = main->Device()->Server();
    for (int i = 0; i < main->BandCount(); ++i)
        if (!main->Band(i).Cart->Remote() && main->Band(i).Registry)
            context.AdbServer = main->Band(i).Registry->Server();
    context.RequestRefresh = [main] {
        for (int i = 0; i < main->BandCount(); ++i)
            if (main->Band(i).Registry)
                main->Band(i).Registry->RequestRefresh();
    };
    context.Engine = main->Engine();
    // The highlighted tile's cart for the detail window; the batch jobs go by each tick's.
    context.Cart = band ? band->Cart : main->Cart();
    context.CollectTickedByCart = [main] { return main->CollectTickedByCart(); };
    for (int i = 0; i < main->BandCount(); ++i)
        context.TaskLogs.push_back(main->Band(i).Cart->Tasks());
    context.JobStarted = [main] { main->JobStarted(); };
    context.RefreshWaiting = [main](bool waiting) { main->ShowRefreshWaiting(waiting); };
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
    MainCommands::DeviceDetailed(CommandContext(this, SelectedKey()));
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
    // Quitting would stop every job: the operator decides, keeping them is the default.
    if (askBeforeClosing && !closed && engine && engine->Jobs().Running() > 0 &&
        ShowMessageBox(language->MAIN_PROMPT_QUIT_WHILE_JOBS(), TMessageKind::CautiousQuestion) !=
            TAnswer::Yes) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TFormMain::FormClose() {
    if (closed)
        return;
    SaveWindowPlace();
    closed = true;
    // Workers stop before their next element; wait until they have got there.
    for (const auto &band : bands)
        if (band->Registry) {
            band->Registry->Stop();
            band->Registry->SetView(nullptr);
        }
    locateWorkers->RequestStop();
    engine->Close(std::chrono::seconds(10));
    locateWorkers->Wait(std::chrono::seconds(10));
    // Then the engine with the cart and its registry, the settings and the database, in that
    // order.
    device = nullptr;
    cart = nullptr;
    hoverBand = nullptr;
    bands.clear();
    engine.reset();
    gridView.reset();
    config.reset();
    language.reset();
    LoadQtTranslations(QString());
    Db.Close();
}

void TFormMain::ApplicationEvents1Exception(const QString &message) {
    LogWarning(lcUi(), message);
}

void TFormMain::StartCycles() {
    for (const auto &band : bands)
        band->Registry->StartCycles();
    ConnectCarts();
}

#include "ui/MainCommands.h"

#include "common/Global.h"
#include "common/TavConst.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/Device.h"
#include "jobs/DeleteFileThread.h"
#include "jobs/InstallAppThread.h"
#include "jobs/PushFileThread.h"
#include "jobs/ShutdownThread.h"
#include "jobs/UninstallAppThread.h"
#include "store/AppBusiness.h"
#include "ui/DeviceDetailed.h"
#include "ui/InstallApp.h"
#include "ui/SendFile.h"
#include "ui/SysSetting.h"
#include "ui/TaskView.h"
#include "ui/UninstallApp.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace MainCommands {

namespace {

// Install and push clear InJob per tablet themselves; their list needs no more than freeing.
void PlainRelease(TDeviceList) {}

TJobDoneHandler Releaser(const TCommandContext &context) {
    if (context.ReleaseDevices)
        return context.ReleaseDevices;
    return [](TDeviceList devices) { TDevice::ReleaseDevices(devices); };
}

void Release(const TCommandContext &context, const TDeviceList &devices) {
    Releaser(context)(devices);
}

// The ticked tablets, or none after the command's notice.
TDeviceList TickedOrNotice(const TCommandContext &context, const QString &notice) {
    TDeviceList devices =
        context.CollectTickedDevices ? context.CollectTickedDevices() : TDeviceList();
    if (devices.isEmpty())
        ShowMessageBox(notice, Mb::Notice);
    return devices;
}

void Start(const TCommandContext &context, std::unique_ptr<TJobThread> job,
           TJobDoneHandler onDone) {
    job->OnDone = std::move(onDone);
    TWorkerThread::Start(std::move(job));
    ShowTaskHint(context.TaskHint, context.TimerHideHint);
}

// Opens the selection window; with OK gives a copy of its names, else none (and the
// tablets are handed back).
template <typename TWindow>
QStringList Select(const TCommandContext &context, const TDeviceList &devices, TWindow &window) {
    if (window.exec() == QDialog::Accepted && !window.SelectedNames.isEmpty())
        return QStringList(window.SelectedNames);
    Release(context, devices);
    return {};
}

bool Ask(const TCommandContext &context, const TDeviceList &devices, const QString &question) {
    if (ShowMessageBox(question, Mb::Question) == Id::Yes)
        return true;
    Release(context, devices);
    return false;
}

} // namespace

int StoredThreadCount() {
    return GetThreadCount().value_or(0);
}

bool InstallApp(const TCommandContext &context) {
    const TDeviceList devices = TickedOrNotice(
        context, TTavLanguage::Current()->MAIN_PROMPT_PLEASE_SEL_INSTALL_APP_DEVICE());
    if (devices.isEmpty())
        return false;
    TFormInstallApp window(context.IconFolder, context.Parent);
    const QStringList names = Select(context, devices, window);
    if (names.isEmpty())
        return false;
    Start(context,
          std::make_unique<TInstallAppThread>(devices, names, ProgramDir, StoredThreadCount()),
          PlainRelease);
    return true;
}

bool UninstallApp(const TCommandContext &context) {
    const TDeviceList devices = TickedOrNotice(
        context, TTavLanguage::Current()->MAIN_PROMPT_PLEASE_SEL_UNINSTALL_APP_DEVICE());
    if (devices.isEmpty())
        return false;
    TFormUninstallApp window(context.IconFolder, context.Parent);
    const QStringList names = Select(context, devices, window);
    if (names.isEmpty())
        return false;
    Start(context, std::make_unique<TUninstallAppThread>(devices, names), Releaser(context));
    return true;
}

bool SendFile(const TCommandContext &context) {
    const TDeviceList devices =
        TickedOrNotice(context, TTavLanguage::Current()->MAIN_PROMPT_PLEASE_SEL_SEND_FILE_DEVICE());
    if (devices.isEmpty())
        return false;
    TFormSendFile window(context.Parent);
    const QStringList names = Select(context, devices, window);
    if (names.isEmpty())
        return false;
    Start(context,
          std::make_unique<TPushFileThread>(devices, names, ProgramDir, StoredThreadCount()),
          PlainRelease);
    return true;
}

bool DeleteFile(const TCommandContext &context) {
    auto lang = TTavLanguage::Current();
    const TDeviceList devices =
        TickedOrNotice(context, lang->MAIN_PROMPT_PLEASE_SEL_DEL_FILE_DEVICE());
    if (devices.isEmpty() || !Ask(context, devices, lang->MAIN_PROMPT_CONFIRM_DEL_FILE()))
        return false;
    Start(context, std::make_unique<TDeleteFileThread>(devices), Releaser(context));
    return true;
}

bool Shutdown(const TCommandContext &context) {
    auto lang = TTavLanguage::Current();
    const TDeviceList devices =
        TickedOrNotice(context, lang->MAIN_PROMPT_PLEASE_SEL_SHUTDOWN_DEVICE());
    if (devices.isEmpty() || !Ask(context, devices, lang->MAIN_PROMPT_CONFIRM_SHUTDOWN_DEVICE()))
        return false;
    Start(context, std::make_unique<TShutdownThread>(devices), Releaser(context));
    return true;
}

void UninstallFromDevice(const TCommandContext &context, const TDeviceInfoPtr &device,
                         const QStringList &packages) {
    if (!device || packages.isEmpty())
        return;
    // The tablet is taken into the job like a ticked one, and handed back at its end.
    device->InJob = true;
    Start(context, std::make_unique<TUninstallAppThread>(TDeviceList{device}, packages),
          Releaser(context));
}

void DeviceDetailed(const TCommandContext &context) {
    const TDeviceInfoPtr device = context.SelectedDevice ? context.SelectedDevice() : nullptr;
    if (!device)
        return;
    TFormDeviceDetailed window(device, context.IconFolder, context.Parent);
    QObject::connect(&window, &TFormDeviceDetailed::UninstallRequested, &window,
                     [context](const TDeviceInfoPtr &target, const QStringList &packages) {
                         UninstallFromDevice(context, target, packages);
                     });
    window.exec();
}

void RefreshDevice(const TCommandContext &context) {
    KillProcessByPath(ProgramDir + QStringLiteral("tools/adb"), true);
    if (context.RequestRefresh)
        context.RequestRefresh();
}

void SysSetting(const TCommandContext &context) {
    TFormSetting window(context.IconFolder, context.Parent);
    window.exec();
}

void TaskView(const TCommandContext &context) {
    TFormTaskView window(context.Parent);
    window.exec();
}

void ShowTaskHint(QWidget *hint, QTimer *timer) {
    if (!hint || !timer)
        return;
    hint->show();
    hint->raise();
    if (!timer->isActive())
        timer->start();
}

namespace {
class TMenuLabelColour : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (auto *label = qobject_cast<QLabel *>(watched)) {
            if (event->type() == QEvent::Enter)
                SetColour(label, QColor(0, 0, 255));
            else if (event->type() == QEvent::Leave)
                SetColour(label, Qt::black);
        }
        return QObject::eventFilter(watched, event);
    }
    static void SetColour(QLabel *label, const QColor &colour) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
};
} // namespace

void BindMenuLabelColours(const QList<QLabel *> &labels) {
    for (QLabel *label : labels) {
        TMenuLabelColour::SetColour(label, Qt::black);
        label->installEventFilter(new TMenuLabelColour(label));
    }
}

void BindTaskHint(QWidget *hint, QTimer *timer) {
    QObject::connect(timer, &QTimer::timeout, hint, [hint, timer] {
        hint->hide();
        timer->stop();
    });
}

} // namespace MainCommands

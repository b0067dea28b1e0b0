#include "ui/MainCommands.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/Adb.h"
#include "device/Device.h"
#include "jobs/JobExecutor.h"
#include "jobs/JobPlan.h"
#include "store/AppBusiness.h"
#include "store/Library.h"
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

// The ticked tablets, or none after the command's notice.
TDeviceList TickedOrNotice(const TCommandContext &context, const QString &notice) {
    TDeviceList devices =
        context.CollectTickedDevices ? context.CollectTickedDevices() : TDeviceList();
    if (devices.isEmpty())
        ShowMessageBox(notice, TMessageKind::Notice);
    return devices;
}

// The job takes the tablets into its hold when it starts and gives each back as its work on
// it ends.
void Start(const TCommandContext &context, const TJobChoice &choice, const TDeviceList &devices) {
    if (!context.Engine || !context.Cart)
        return;
    context.Engine->Start(*context.Cart, context.Engine->Plan(*context.Cart, choice, devices));
    if (context.JobStarted)
        context.JobStarted();
    ShowTaskHint(context.TaskHint, context.TimerHideHint);
}

// Opens the selection window; with OK gives a copy of its names, else none.
template <typename TWindow> QStringList Select(TWindow &window) {
    if (window.exec() == QDialog::Accepted && !window.SelectedNames.isEmpty())
        return QStringList(window.SelectedNames);
    return {};
}

bool Ask(const QString &question) {
    return ShowMessageBox(question, TMessageKind::Question) == TAnswer::Yes;
}

} // namespace

bool InstallApp(const TCommandContext &context) {
    const TDeviceList devices = TickedOrNotice(
        context, TTavLanguage::Current()->MAIN_PROMPT_PLEASE_SEL_INSTALL_APP_DEVICE());
    if (devices.isEmpty())
        return false;
    TFormInstallApp window(context.IconFolder, context.Parent);
    const QStringList names = Select(window);
    if (names.isEmpty())
        return false;
    Start(context, {TJobKind::Install, names}, devices);
    return true;
}

bool UninstallApp(const TCommandContext &context) {
    const TDeviceList devices = TickedOrNotice(
        context, TTavLanguage::Current()->MAIN_PROMPT_PLEASE_SEL_UNINSTALL_APP_DEVICE());
    if (devices.isEmpty())
        return false;
    TFormUninstallApp window(context.IconFolder, context.Parent);
    const QStringList names = Select(window);
    if (names.isEmpty())
        return false;
    Start(context, {TJobKind::Uninstall, names}, devices);
    return true;
}

bool SendFile(const TCommandContext &context) {
    const TDeviceList devices =
        TickedOrNotice(context, TTavLanguage::Current()->MAIN_PROMPT_PLEASE_SEL_SEND_FILE_DEVICE());
    if (devices.isEmpty())
        return false;
    TFormSendFile window(context.Parent);
    const QStringList names = Select(window);
    if (names.isEmpty())
        return false;
    Start(context, {TJobKind::Send, names}, devices);
    return true;
}

bool DeleteFile(const TCommandContext &context) {
    auto lang = TTavLanguage::Current();
    const TDeviceList devices =
        TickedOrNotice(context, lang->MAIN_PROMPT_PLEASE_SEL_DEL_FILE_DEVICE());
    if (devices.isEmpty() || !Ask(lang->MAIN_PROMPT_CONFIRM_DEL_FILE()))
        return false;
    Start(context, {TJobKind::Recycle, {}}, devices);
    return true;
}

bool Shutdown(const TCommandContext &context) {
    auto lang = TTavLanguage::Current();
    const TDeviceList devices =
        TickedOrNotice(context, lang->MAIN_PROMPT_PLEASE_SEL_SHUTDOWN_DEVICE());
    if (devices.isEmpty() || !Ask(lang->MAIN_PROMPT_CONFIRM_SHUTDOWN_DEVICE()))
        return false;
    Start(context, {TJobKind::Shutdown, {}}, devices);
    return true;
}

void UninstallFromDevice(const TCommandContext &context, const TDeviceInfoPtr &device,
                         const QStringList &packages) {
    if (!device || packages.isEmpty())
        return;
    Start(context, {TJobKind::Uninstall, packages}, TDeviceList{device});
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
    // Stopping the adb server under running installs and pushes would fail every one of
    // them: the refresh waits for the jobs, if the operator agrees.
    if (context.Engine && context.Engine->Jobs().Running() > 0) {
        static const QString waiterName = QStringLiteral("TimerRefreshAfterTasks");
        if (context.Parent && context.Parent->findChild<QTimer *>(waiterName))
            return; // a refresh already waits for them
        if (!Ask(TTavLanguage::Current()->MAIN_PROMPT_REFRESH_WAIT_FOR_TASKS()))
            return;
        auto *waiter = new QTimer(context.Parent);
        waiter->setObjectName(waiterName);
        waiter->setInterval(250);
        QObject::connect(waiter, &QTimer::timeout, waiter, [waiter, context] {
            // A job started meanwhile is waited for as well.
            if (context.Engine && context.Engine->Jobs().Running() > 0)
                return;
            waiter->stop();
            waiter->deleteLater();
            waiter->setObjectName(QString());
            RefreshDevice(context);
        });
        waiter->start();
        return;
    }
    Adb::StopOwnServer(context.AdbServer);
    if (context.RequestRefresh)
        context.RequestRefresh();
}

void SysSetting(const TCommandContext &context) {
    TFormSetting window(context.IconFolder, context.Parent);
    window.exec();
}

void TaskView(const TCommandContext &context) {
    TFormTaskView window(context.Cart ? context.Cart->Tasks() : nullptr, context.Parent);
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

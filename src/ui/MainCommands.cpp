#include "ui/MainCommands.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "device/Adb.h"
#include "device/Device.h"
#include "device/DeviceRegistry.h"
#include "jobs/JobExecutor.h"
#include "jobs/JobPlan.h"
#include "jobs/TaskInfo.h"
#include "store/AppBusiness.h"
#include "store/Library.h"
#include "ui/DeviceDetailed.h"
#include "ui/InstallApp.h"
#include "ui/SendFile.h"
#include "ui/SysSetting.h"
#include "ui/TaskView.h"
#include "ui/UninstallApp.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <utility>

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
// it ends. items: what the question names (the window's captions); none asks nothing. Gives
// the job's id, 0 when none started.
quint64 StartJob(const TCommandContext &context, const TJobChoice &choice,
                 const TDeviceList &devices, const QStringList &items = QStringList()) {
    if (!context.Engine || !context.Cart)
        return 0;
    TJobPlan plan = context.Engine->Plan(*context.Cart, choice, devices);
    if (!items.isEmpty()) {
        const TQuestion question = JobQuestion(plan, items);
        if (!question.Text.isEmpty() &&
            ShowMessageBox(question.Text, question.Kind) != TAnswer::Yes)
            return 0;
    }
    const quint64 job = context.Engine->Start(*context.Cart, std::move(plan));
    if (context.JobStarted)
        context.JobStarted();
    ShowTaskHint(context.TaskHint, context.TimerHideHint);
    return job;
}

bool Start(const TCommandContext &context, const TJobChoice &choice, const TDeviceList &devices,
           const QStringList &items = QStringList()) {
    return StartJob(context, choice, devices, items) != 0;
}

// The ticked tablets of several carts: one job per cart, each on its own cart's log and
// turns, after one question about them all.
bool StartOnCarts(const TCommandContext &context, const TJobChoice &choice,
                  const QStringList &items = QStringList()) {
    auto carts = context.CollectTickedByCart();
    if (!context.Engine || carts.empty())
        return false;
    if (carts.size() == 1) {
        TCommandContext one = context;
        one.Cart = carts.front().first;
        return Start(one, choice, carts.front().second, items);
    }
    std::vector<std::pair<TCart *, TJobPlan>> plans;
    qsizetype tablets = 0;
    for (auto &[cart, devices] : carts) {
        tablets += devices.size();
        plans.emplace_back(cart, context.Engine->Plan(*cart, choice, devices));
    }
    if (!items.isEmpty()) {
        const TQuestion question = JobQuestion(plans.front().second, items, tablets);
        if (!question.Text.isEmpty() &&
            ShowMessageBox(question.Text, question.Kind) != TAnswer::Yes)
            return false;
    }
    for (auto &[cart, plan] : plans)
        context.Engine->Start(*cart, std::move(plan));
    if (context.JobStarted)
        context.JobStarted();
    ShowTaskHint(context.TaskHint, context.TimerHideHint);
    return true;
}

// Opens the selection window; with OK gives a copy of its names and, in captions, what its
// rows showed of them; else none.
template <typename TWindow> QStringList Select(TWindow &window, QStringList *captions) {
    if (window.exec() == QDialog::Accepted && !window.SelectedNames.isEmpty()) {
        *captions = window.SelectedCaptions;
        return QStringList(window.SelectedNames);
    }
    return {};
}

// cautious: No is the default (the command removes something or switches tablets off).
bool Ask(const QString &question, bool cautious = false) {
    return ShowMessageBox(question, cautious ? TMessageKind::CautiousQuestion
                                             : TMessageKind::Question) == TAnswer::Yes;
}

} // namespace

TQuestion JobQuestion(const TJobPlan &plan, const QStringList &items) {
    return JobQuestion(plan, items, plan.Tablets.size());
}

TQuestion JobQuestion(const TJobPlan &plan, const QStringList &items, qsizetype tabletCount) {
    const auto lang = TTavLanguage::Current();
    const QString count = QString::number(items.size());
    const QString tablets = QString::number(tabletCount);
    // What one tablet gets: the chosen items' bytes, without the sync folder.
    const qint64 bytes = plan.Tablets.isEmpty() ? 0 : [&] {
        qint64 sum = 0;
        for (const TJobStep &step : plan.Tablets.first().Steps)
            sum += step.Bytes;
        return sum;
    }();
    TQuestion question;
    switch (plan.Kind) {
    case TJobKind::Install:
        question.Text = TTavLanguage::Format(lang->INSTALL_APP_PROMPT_CONFIRM_INSTALL(),
                                             {count, BytesText(bytes), tablets});
        break;
    case TJobKind::Send:
        question.Text = TTavLanguage::Format(lang->SEND_FILE_PROMPT_CONFIRM_SEND(),
                                             {count, BytesText(bytes), tablets});
        break;
    case TJobKind::Uninstall:
        question.Text =
            TTavLanguage::Format(lang->UNINSTALL_APP_PROMPT_CONFIRM_UNINSTALL(), {count, tablets});
        question.Kind = TMessageKind::CautiousQuestion;
        break;
    default:
        return {};
    }
    // The items, ten at most.
    constexpr qsizetype Shown = 10;
    QStringList lines = items.mid(0, Shown);
    if (items.size() > Shown)
        lines.append(TTavLanguage::Format(lang->MAIN_PROMPT_MORE_ITEMS(),
                                          {QString::number(items.size() - Shown)}));
    question.Text += QStringLiteral("\n\n") + lines.join(u'\n');
    return question;
}

bool InstallApp(const TCommandContext &context) {
    const TDeviceList devices = TickedOrNotice(
        context, TTavLanguage::Current()->MAIN_PROMPT_PLEASE_SEL_INSTALL_APP_DEVICE());
    if (devices.isEmpty())
        return false;
    TFormInstallApp window(context.IconFolder, context.Parent);
    QStringList captions;
    const QStringList names = Select(window, &captions);
    if (names.isEmpty())
        return false;
    if (context.CollectTickedByCart)
        return StartOnCarts(context, {TJobKind::Install, names}, captions);
    return Start(context, {TJobKind::Install, names}, devices, captions);
}

bool UninstallApp(const TCommandContext &context) {
    const TDeviceList devices = TickedOrNotice(
        context, TTavLanguage::Current()->MAIN_PROMPT_PLEASE_SEL_UNINSTALL_APP_DEVICE());
    if (devices.isEmpty())
        return false;
    TFormUninstallApp window(context.IconFolder, context.Parent);
    QStringList captions;
    const QStringList names = Select(window, &captions);
    if (names.isEmpty())
        return false;
    if (context.CollectTickedByCart)
        return StartOnCarts(context, {TJobKind::Uninstall, names}, captions);
    return Start(context, {TJobKind::Uninstall, names}, devices, captions);
}

bool SendFile(const TCommandContext &context) {
    const TDeviceList devices =
        TickedOrNotice(context, TTavLanguage::Current()->MAIN_PROMPT_PLEASE_SEL_SEND_FILE_DEVICE());
    if (devices.isEmpty())
        return false;
    TFormSendFile window(context.Parent);
    QStringList captions;
    const QStringList names = Select(window, &captions);
    if (names.isEmpty())
        return false;
    if (context.CollectTickedByCart)
        return StartOnCarts(context, {TJobKind::Send, names}, captions);
    return Start(context, {TJobKind::Send, names}, devices, captions);
}

bool DeleteFile(const TCommandContext &context) {
    auto lang = TTavLanguage::Current();
    const TDeviceList devices =
        TickedOrNotice(context, lang->MAIN_PROMPT_PLEASE_SEL_DEL_FILE_DEVICE());
    if (devices.isEmpty() || !Ask(lang->MAIN_PROMPT_CONFIRM_DEL_FILE(), true))
        return false;
    if (context.CollectTickedByCart)
        StartOnCarts(context, {TJobKind::Recycle, {}});
    else
        Start(context, {TJobKind::Recycle, {}}, devices);
    return true;
}

bool Shutdown(const TCommandContext &context) {
    auto lang = TTavLanguage::Current();
    const TDeviceList devices =
        TickedOrNotice(context, lang->MAIN_PROMPT_PLEASE_SEL_SHUTDOWN_DEVICE());
    if (devices.isEmpty() || !Ask(lang->MAIN_PROMPT_CONFIRM_SHUTDOWN_DEVICE(), true))
        return false;
    if (context.CollectTickedByCart)
        StartOnCarts(context, {TJobKind::Shutdown, {}});
    else
        Start(context, {TJobKind::Shutdown, {}}, devices);
    return true;
}

quint64 UninstallFromDevice(const TCommandContext &context, const TDeviceInfoPtr &device,
                            const QStringList &packages) {
    if (!device || packages.isEmpty())
        return 0;
    return StartJob(context, {TJobKind::Uninstall, packages}, TDeviceList{device});
}

void DeviceDetailed(const TCommandContext &context) {
    const TDeviceInfoPtr device = context.SelectedDevice ? context.SelectedDevice() : nullptr;
    if (!device)
        return;
    TFormDeviceDetailed window(device, context.IconFolder, context.Parent);
    window.SetUninstaller(
        [context](const TDeviceInfoPtr &target, const QStringList &packages) {
            return UninstallFromDevice(context, target, packages);
        },
        context.Cart ? context.Cart->Tasks() : nullptr);
    window.exec();
}

void RefreshDevice(const TCommandContext &context) {
    // Stopping the adb server under running installs and pushes would fail every one of
    // them: the refresh waits for the jobs, if the operator agrees.
    if (context.Engine && context.Engine->Jobs().Running() > 0) {
        static const QString waiterName = QStringLiteral("TimerRefreshAfterTasks");
        if (QTimer *waiting =
                context.Parent ? context.Parent->findChild<QTimer *>(waiterName) : nullptr) {
            // A refresh already waits for them: this click takes it back.
            waiting->stop();
            waiting->setObjectName(QString());
            waiting->deleteLater();
            if (context.RefreshWaiting)
                context.RefreshWaiting(false);
            return;
        }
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
            if (context.RefreshWaiting)
                context.RefreshWaiting(false);
            RefreshDevice(context);
        });
        waiter->start();
        if (context.RefreshWaiting)
            context.RefreshWaiting(true);
        return;
    }
    // A remote cart's server belongs to its cart PC: only this PC's is ever stopped.
    if (!context.AdbServer.Remote())
        Adb::StopOwnServer(context.AdbServer);
    if (context.RequestRefresh)
        context.RequestRefresh();
}

namespace {

TSaveFileHandler &SaveFileHandler() {
    static TSaveFileHandler handler;
    return handler;
}

} // namespace

TSaveFileHandler SetSaveFileHandler(TSaveFileHandler handler) {
    return std::exchange(SaveFileHandler(), std::move(handler));
}

QString AskSaveFileName(const QString &title, const QString &filter) {
    if (SaveFileHandler())
        return SaveFileHandler()(title, filter);
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), title, QString(), filter);
}

void SysSetting(const TCommandContext &context) {
    TFormSetting window(context.IconFolder, context.Parent);
    if (context.Engine && context.Cart) {
        TCartProfileWatch *watch = &context.Engine->ProfileWatch(*context.Cart);
        const TDeviceRegistry *registry = context.Cart->Registry();
        window.SetCart(context.Cart->Name(), [watch, registry] {
            if (registry)
                watch->ReadAgain(registry->Devices());
        });
    }
    window.exec();
}

void TaskView(const TCommandContext &context) {
    TEngine *engine = context.Engine;
    const auto stop = [engine](quint64 job) {
        if (engine)
            engine->Jobs().Stop(job);
    };
    if (context.TaskLogs.size() > 1) {
        TFormTaskView window(context.TaskLogs, context.Parent, stop);
        window.exec();
        return;
    }
    TFormTaskView window(context.Cart ? context.Cart->Tasks() : nullptr, context.Parent, stop);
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

#pragma once

#include "common/TavFunction.h"
#include "device/Adb.h"
#include "device/Device.h"
#include "engine/Engine.h"
#include "jobs/JobPlan.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QLabel;
class QTimer;
class QWidget;
class TJobExecutor;
class TTaskLog;
class TTurnScheduler;

// The operator's commands of the main window, kept apart from its layout. The main window
// hands them what they need through a context.
struct TCommandContext {
    QWidget *Parent = nullptr;
    QString IconFolder; // AppIconDir
    // The ticked tablets in grid order.
    std::function<TDeviceList()> CollectTickedDevices;
    // The record of the highlighted tile, or none.
    std::function<TDeviceInfoPtr()> SelectedDevice;
    // Re-arms the registry's refresh.
    std::function<void()> RequestRefresh;
    TAdbServer AdbServer; // the cart's, which the refresh stops
    // What plans and runs the jobs, and the cart they run on.
    TEngine *Engine = nullptr;
    TCart *Cart = nullptr;
    // The ticked tablets by cart; without it every job goes to Cart.
    std::function<std::vector<std::pair<TCart *, TDeviceList>>()> CollectTickedByCart;
    // Every cart's task log, for the task view; none: Cart's alone.
    std::vector<std::shared_ptr<TTaskLog>> TaskLogs;
    // Called after a job was started (the tiles follow its tasks).
    std::function<void()> JobStarted;
    // A refresh begins or ends waiting for the running jobs.
    std::function<void(bool waiting)> RefreshWaiting;
    // The task hint and its timer.
    QWidget *TaskHint = nullptr;
    QTimer *TimerHideHint = nullptr;
};

namespace MainCommands {

// The question before a job that moves or removes something: what, how much, on how many
// tablets. Kind and text for install, send and uninstall; none for the other jobs.
struct TQuestion {
    QString Text;
    TMessageKind Kind = TMessageKind::Question;
};
TQuestion JobQuestion(const TJobPlan &plan, const QStringList &items);
// The same over tablets of several carts: plan stands for each cart's, tablets is their sum.
TQuestion JobQuestion(const TJobPlan &plan, const QStringList &items, qsizetype tablets);

// The five batch commands over the ticked tablets. Each returns true when it started a job.
// A file-save dialog: the chosen path, "" when cancelled. Replaceable so tests can answer it;
// returns the previous handler.
using TSaveFileHandler = std::function<QString(const QString &title, const QString &filter)>;
TSaveFileHandler SetSaveFileHandler(TSaveFileHandler handler);
QString AskSaveFileName(const QString &title, const QString &filter);

bool InstallApp(const TCommandContext &context);
bool UninstallApp(const TCommandContext &context);
bool SendFile(const TCommandContext &context);
bool DeleteFile(const TCommandContext &context);
bool Shutdown(const TCommandContext &context);

// The detail window of the highlighted tablet; its uninstall requests start jobs on that
// tablet alone.
void DeviceDetailed(const TCommandContext &context);
// Starts one uninstall job for one tablet (the detail window's request); gives its id, 0 when
// none started.
quint64 UninstallFromDevice(const TCommandContext &context, const TDeviceInfoPtr &device,
                            const QStringList &packages);

// Stops every adb server started from our own tools/ (never another adb), then refreshes.
// While jobs run it asks first and, with Yes, does so once no job runs any more; a second
// call while it waits cancels it.
void RefreshDevice(const TCommandContext &context);

void SysSetting(const TCommandContext &context);
void TaskView(const TCommandContext &context);

// Shows the hint; a second call within its time does not prolong it.
void ShowTaskHint(QWidget *hint, QTimer *timer);
// Makes the timer hide the hint when it fires.
void BindTaskHint(QWidget *hint, QTimer *timer);

// The menu labels turn blue, RGB(0, 0, 255), while the pointer is over them, black again
// when it leaves.
void BindMenuLabelColours(const QList<QLabel *> &labels);

} // namespace MainCommands

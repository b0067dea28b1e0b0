#include "ui/TaskView.h"
#include "common/Log.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "jobs/TaskInfo.h"
#include "jobs/TaskLog.h"

#include "ui/WidgetHelpers.h"
#include <functional>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

static TSaveFileHandler &SaveFileHandler() {
    static TSaveFileHandler handler;
    return handler;
}

TSaveFileHandler SetSaveFileHandler(TSaveFileHandler handler) {
    return std::exchange(SaveFileHandler(), std::move(handler));
}

QString AskSaveFileName(const QString &caption, const QString &filter, const QString &proposed) {
    if (SaveFileHandler())
        return SaveFileHandler()(caption, filter, proposed);
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), caption, proposed, filter);
}

QString TFormTaskView::ProposedCsvPath(const QDateTime &now) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return folder + QStringLiteral("/tasks-") + now.toString(QStringLiteral("yyyyMMdd-HHmm")) +
           QStringLiteral(".csv");
}

QString TFormTaskView::WithCsvSuffix(const QString &path) {
    if (path.isEmpty() || path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        return path;
    return path + QStringLiteral(".csv");
}

static std::vector<std::shared_ptr<TTaskLog>> LogsOf(std::shared_ptr<TTaskLog> log) {
    std::vector<std::shared_ptr<TTaskLog>> logs;
    if (log)
        logs.push_back(std::move(log));
    return logs;
}

TFormTaskView::TFormTaskView(std::shared_ptr<TTaskLog> log, QWidget *parent,
                             std::function<void(quint64 job)> stopJob)
    : TFormTaskView(LogsOf(std::move(log)), parent, std::move(stopJob)) {}

TFormTaskView::TFormTaskView(std::vector<std::shared_ptr<TTaskLog>> logs, QWidget *parent,
                             std::function<void(quint64 job)> stopJob)
    : QDialog(parent), logs(std::move(logs)), stopJob(std::move(stopJob)) {
    QVBoxLayout *outer = FrameTitledWindow(this, PanelTitle);
    resize(784, 561);
    setMinimumSize(600, 400);
    // The reason takes what the others leave, so it stays inside the window.
    ListViewTask = NewReportList({150, 260, 130, 100, 80, 100, 90}, false, this);
    ListViewTask->setColumnHidden(ColCart, !ShowsCarts());
    ListViewTask->header()->setStretchLastSection(true);
    ListViewTask->setAlternatingRowColors(true);
    outer->addWidget(ListViewTask, 1);

    auto *status = new QHBoxLayout;
    status->setContentsMargins(8, 4, 8, 4);
    ProgressTasks = new QProgressBar(this);
    ProgressTasks->setFormat(QStringLiteral("%v / %m"));
    ProgressTasks->setRange(0, 0);
    ProgressTasks->setMaximum(1);
    ProgressTasks->setValue(0);
    LabelFailed = new QLabel(this);
    ButtonExportTask = new QPushButton(this);
    ButtonExportTask->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    ButtonExportTask->setToolTip(QStringLiteral("CSV"));
    ButtonStopJob = new QPushButton(this);
    ButtonStopJob->setObjectName(QStringLiteral("ButtonStopJob"));
    ButtonStopJob->setVisible(bool(this->stopJob));
    ButtonStopJob->setEnabled(false);
    status->addWidget(ProgressTasks, 1);
    status->addWidget(LabelFailed);
    status->addWidget(ButtonStopJob);
    status->addWidget(ButtonExportTask);
    outer->addLayout(status);

    ButtonDeleteFinishedTask = new QPushButton(this);
    ButtonDeleteFinishedTask->setFixedHeight(37);
    outer->addWidget(ButtonDeleteFinishedTask);

    // Told of every change of the log; a burst of changes is shown once, a moment later.
    TimerRefreshTask.setInterval(200);
    TimerRefreshTask.setSingleShot(true);
    connect(&TimerRefreshTask, &QTimer::timeout, this, &TFormTaskView::ActionLoadTaskExecute);
    for (const std::shared_ptr<TTaskLog> &log : this->logs)
        connect(log.get(), &TTaskLog::Changed, this, [this] {
            if (!TimerRefreshTask.isActive() || TimerRefreshTask.remainingTime() > 200)
                TimerRefreshTask.start(200);
        });
    connect(ButtonDeleteFinishedTask, &QPushButton::clicked, this,
            &TFormTaskView::ActionDeleteFinishedTaskExecute);
    connect(ButtonExportTask, &QPushButton::clicked, this, &TFormTaskView::ActionExportTaskExecute);
    connect(ButtonStopJob, &QPushButton::clicked, this, &TFormTaskView::ActionStopJobExecute);
    // The bar follows the selected row's job.
    connect(ListViewTask, &QTreeWidget::currentItemChanged, this, [this] {
        if (!TimerRefreshTask.isActive() || TimerRefreshTask.remainingTime() > 200)
            TimerRefreshTask.start(200);
    });
    // Enter and Esc must not remove tasks: no button takes Enter.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(false);
    ApplyLanguage();
}

void TFormTaskView::ApplyLanguage() {
    auto lang = TTavLanguage::Current();
    PanelTitle->setText(lang->TASK_VIEW_TITLE());
    setWindowTitle(lang->TASK_VIEW_TITLE());
    ListViewTask->setHeaderLabels(
        {lang->TASK_VIEW_COL_TASK_FILE(), lang->TASK_VIEW_COL_TASK_NAME(),
         lang->TASK_VIEW_COL_TASK_SERIAL(), lang->TASK_VIEW_COL_TASK_STATE(),
         lang->TASK_VIEW_COL_TASK_RESULT(), lang->TASK_VIEW_COL_TASK_REASON(),
         lang->TASK_VIEW_COL_TASK_CART()});
    // State and result hold one of a few known texts: as wide as the widest of them, so
    // none is cut off.
    const QFontMetrics metrics(ListViewTask->font());
    const QFontMetrics headerMetrics(ListViewTask->header()->font());
    auto fit = [&](int column, const QStringList &texts) {
        int width = headerMetrics.horizontalAdvance(ListViewTask->headerItem()->text(column));
        for (const QString &text : texts)
            width = qMax(width, metrics.horizontalAdvance(text));
        ListViewTask->setColumnWidth(column, width + 24);
    };
    fit(ColState, {lang->SYSTEM_TASK_STATE_WAITING(), lang->SYSTEM_TASK_STATE_EXECUTE(),
                   lang->SYSTEM_TASK_STATE_FINISHED()});
    fit(ColResult, {lang->SYSTEM_TASK_RESULT_SUCCESSED(), lang->SYSTEM_TASK_RESULT_FAILED(),
                    lang->SYSTEM_TASK_RESULT_STOPPED()});
    ButtonDeleteFinishedTask->setText(lang->TASK_VIEW_BTN_DEL_FINISHED_TASK());
    ButtonStopJob->setText(lang->TASK_VIEW_BTN_STOP_JOB());
    ButtonStopJob->setToolTip(lang->TASK_VIEW_HINT_STOP_JOB());
}

void TFormTaskView::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    ActionLoadTaskExecute();
}

void TFormTaskView::ActionLoadTaskExecute() {
    TimerRefreshTask.stop();
    const int scroll = ListViewTask->verticalScrollBar()->value();
    const QModelIndex current = ListViewTask->currentIndex();
    const int selected =
        ListViewTask->selectionModel()->hasSelection() && current.isValid() ? current.row() : -1;

    QList<TTaskInfo> tasks;
    for (const std::shared_ptr<TTaskLog> &log : logs)
        tasks.append(log->Copy());
    int finishedCount = 0;
    int failedCount = 0;
    ListViewTask->setUpdatesEnabled(false);
    ListViewTask->clear();
    QList<QTreeWidgetItem *> rows;
    rows.reserve(tasks.size());
    rowJobs.clear();
    for (const TTaskInfo &task : tasks) {
        rowJobs.append(task.Job);
        // The serial is the tablet's own text: shown as it is, but no control character
        // reaches the table or the CSV file.
        QString serial = task.Serial;
        for (QChar &c : serial)
            if (c.category() == QChar::Other_Control)
                c = QChar(0xFFFD);
        rows.append(new QTreeWidgetItem({task.TaskFile, task.TaskName, serial, task.TaskState,
                                         task.TaskResult, task.TaskReason, task.Cart}));
        if (task.Finished()) {
            ++finishedCount;
            if (!task.Succeeded)
                ++failedCount;
        }
    }
    ListViewTask->addTopLevelItems(rows);
    if (selected >= 0 && selected < ListViewTask->topLevelItemCount())
        ListViewTask->setCurrentItem(ListViewTask->topLevelItem(selected));
    ListViewTask->verticalScrollBar()->setValue(scroll);
    ListViewTask->setUpdatesEnabled(true);

    // The bar shows one job of its own: its tasks, its bytes, its time left.
    const quint64 selectedJob = SelectedJob();
    shownJob = selectedJob > 0 ? selectedJob : CurrentJob(tasks);
    const TJobProgress progress = JobProgress(tasks, shownJob, TaskClockMs());
    const bool bytes = progress.BytesTotal > 0;
    // Bytes in KiB, so that a cart's gigabytes stay within the bar's range.
    ProgressTasks->setMaximum(qMax(1, bytes ? int(progress.BytesTotal / 1024) : progress.Total));
    ProgressTasks->setValue(bytes ? int(progress.BytesDone / 1024) : progress.Done);
    ProgressTasks->setFormat(shownJob > 0 ? JobProgressText(progress) : QStringLiteral("0 / 0"));
    ProgressTasks->setToolTip(ProgressTasks->format());
    LabelFailed->setText(TaskTexts().TaskResultFailedText + QStringLiteral(": ") +
                         QString::number(failedCount));
    ButtonStopJob->setEnabled(shownJob > 0 && progress.Running());
    // Time goes on while a job runs, whether or not the log changes.
    if (progress.Running() && !TimerRefreshTask.isActive())
        TimerRefreshTask.start(1000);
}

quint64 TFormTaskView::SelectedJob() const {
    const QModelIndex current = ListViewTask->currentIndex();
    if (!ListViewTask->selectionModel()->hasSelection() || !current.isValid() ||
        current.row() >= rowJobs.size())
        return 0;
    return rowJobs.at(current.row());
}

void TFormTaskView::ActionStopJobExecute() {
    const quint64 job = shownJob;
    if (!stopJob || job == 0)
        return;
    // Its running adb commands end at once, its waiting tasks end "stopped".
    stopJob(job);
    ActionLoadTaskExecute();
}

void TFormTaskView::ActionDeleteFinishedTaskExecute() {
    if (ShowMessageBox(TTavLanguage::Current()->TASK_VIEW_PROMPT_CONFIRM_DEL_TASK(),
                       TMessageKind::Question) != TAnswer::Yes)
        return;
    for (const std::shared_ptr<TTaskLog> &log : logs)
        log->RemoveFinished();
    // The list decides what is finished (also tasks finished under a former language), so
    // the table is rebuilt from it rather than matched by state text.
    ActionLoadTaskExecute();
}

// One CSV field: quoted when it holds a separator, a quote or a line break (RFC 4180).
static QString CsvField(const QString &text) {
    static const QRegularExpression special(QStringLiteral("[\",\r\n]"));
    if (!text.contains(special))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

bool TFormTaskView::WriteCsv(const QString &path, const QTreeWidget *list) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    auto line = [&](const QStringList &fields) {
        QStringList quoted;
        for (const QString &field : fields)
            quoted.append(CsvField(field));
        file.write((quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8());
    };
    // The shown columns: the cart's only where the table shows it.
    QList<int> columns;
    for (int c = 0; c < list->columnCount(); ++c)
        if (c < ColCount || !list->isColumnHidden(c))
            columns.append(c);
    QStringList header;
    for (int c : columns)
        header.append(list->headerItem()->text(c));
    line(header);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QStringList fields;
        for (int c : columns)
            fields.append(list->topLevelItem(i)->text(c));
        line(fields);
    }
    return file.commit();
}

void TFormTaskView::ActionExportTaskExecute() {
    const QString path = WithCsvSuffix(
        AskSaveFileName(TTavLanguage::Current()->TASK_VIEW_TITLE(), QStringLiteral("CSV (*.csv)"),
                        ProposedCsvPath(QDateTime::currentDateTime())));
    if (path.isEmpty())
        return;
    if (!WriteCsv(path, ListViewTask))
        LogWarning(lcUi(), QStringLiteral("Export tasks: %1 failed!").arg(path));
}

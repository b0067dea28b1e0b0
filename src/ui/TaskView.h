#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QDateTime;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class TTaskLog;

// What a save dialog answers: the chosen path, or "" when cancelled. Replaceable so tests
// can answer it; returns the previous handler.
using TSaveFileHandler =
    std::function<QString(const QString &caption, const QString &filter, const QString &proposed)>;
TSaveFileHandler SetSaveFileHandler(TSaveFileHandler handler);
QString AskSaveFileName(const QString &caption, const QString &filter,
                        const QString &proposed = QString());

// The task log of the cart's batch jobs, shown again whenever the log tells of a change.
class TFormTaskView : public QDialog {
    Q_OBJECT
public:
    // stopJob: what stops a job by its id (none: the view offers no stop).
    explicit TFormTaskView(std::shared_ptr<TTaskLog> log, QWidget *parent = nullptr,
                           std::function<void(quint64 job)> stopJob = {});
    // The logs of several carts in one table, each row naming its cart (ColCart).
    TFormTaskView(std::vector<std::shared_ptr<TTaskLog>> logs, QWidget *parent = nullptr,
                  std::function<void(quint64 job)> stopJob = {});

    QLabel *PanelTitle = nullptr;
    QTreeWidget *ListViewTask = nullptr;
    QProgressBar *ProgressTasks = nullptr;
    QLabel *LabelFailed = nullptr;
    QPushButton *ButtonExportTask = nullptr;
    QPushButton *ButtonDeleteFinishedTask = nullptr;
    QPushButton *ButtonStopJob = nullptr;
    // The job the bar follows: the selected row's while it runs, else the current one.
    quint64 ShownJob() const { return shownJob; }
    QTimer TimerRefreshTask;

    // Columns: file, name, the tablet's serial, state, result, failure reason.
    enum { ColFile, ColName, ColSerial, ColState, ColResult, ColReason, ColCount };
    // The task's cart: after the others, shown (and exported) only over several carts.
    enum { ColCart = ColCount };

    // Writes the shown rows as CSV (UTF-8, a header line, one row per task).
    static bool WriteCsv(const QString &path, const QTreeWidget *list);
    bool ShowsCarts() const { return logs.size() > 1; }
    // The export's proposed file: tasks-YYYYMMDD-HHMM.csv in the user's documents folder.
    static QString ProposedCsvPath(const QDateTime &now);
    // The chosen path with ".csv" added where it has no such suffix.
    static QString WithCsvSuffix(const QString &path);

public slots:
    void ActionLoadTaskExecute();
    void ActionDeleteFinishedTaskExecute();
    void ActionExportTaskExecute();
    // Stops the job of the selected row, or the current job without a selection.
    void ActionStopJobExecute();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void ApplyLanguage();

    quint64 SelectedJob() const;

    const std::vector<std::shared_ptr<TTaskLog>> logs;
    const std::function<void(quint64)> stopJob;
    QList<quint64> rowJobs; // the job of each shown row
    quint64 shownJob = 0;
};

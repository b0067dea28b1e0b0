#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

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
    explicit TFormTaskView(std::shared_ptr<TTaskLog> log, QWidget *parent = nullptr);

    QLabel *PanelTitle = nullptr;
    QTreeWidget *ListViewTask = nullptr;
    QProgressBar *ProgressTasks = nullptr;
    QLabel *LabelFailed = nullptr;
    QPushButton *ButtonExportTask = nullptr;
    QPushButton *ButtonDeleteFinishedTask = nullptr;
    QTimer TimerRefreshTask;

    // Columns: file, name, the tablet's serial, state, result, failure reason.
    enum { ColFile, ColName, ColSerial, ColState, ColResult, ColReason, ColCount };

    // Writes the shown rows as CSV (UTF-8, a header line, one row per task).
    static bool WriteCsv(const QString &path, const QTreeWidget *list);
    // The export's proposed file: tasks-YYYYMMDD-HHMM.csv in the user's documents folder.
    static QString ProposedCsvPath(const QDateTime &now);
    // The chosen path with ".csv" added where it has no such suffix.
    static QString WithCsvSuffix(const QString &path);

public slots:
    void ActionLoadTaskExecute();
    void ActionDeleteFinishedTaskExecute();
    void ActionExportTaskExecute();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void ApplyLanguage();

    const std::shared_ptr<TTaskLog> log;
};

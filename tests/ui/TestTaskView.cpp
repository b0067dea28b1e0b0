#include "TestSettingsFixture.h"

#include "common/Global.h"
#include "device/Turns.h"
#include "jobs/JobExecutor.h"
#include "jobs/JobPlan.h"
#include "jobs/TaskInfo.h"
#include "jobs/TaskLog.h"
#include "sim/testing/SimFixture.h"
#include "store/Library.h"
#include "ui/TaskView.h"

#include <QDateTime>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTreeWidget>

namespace {

// Reads back what WriteCsv wrote: RFC 4180 fields, CR LF rows.
QList<QStringList> ReadCsv(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row.append(std::exchange(field, QString()));
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                   text[i + 1] == QLatin1Char('\n')) {
            row.append(std::exchange(field, QString()));
            rows.append(std::exchange(row, QStringList()));
            ++i;
        } else {
            field += c;
        }
    }
    return rows;
}

class TaskViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        formerBox =
            SetMessageBoxHandler([this](const QString &, const QString &text, TMessageKind) {
                messages.append(text);
                return answer;
            });
    }
    void TearDown() override {
        for (const TTaskInfoPtr &task : running)
            log->Finish(task, true);
        log->RemoveFinished();
        SetMessageBoxHandler(formerBox);
    }
    TTaskInfoPtr Running(const QString &file) {
        running.append(NewTask(file, QStringLiteral("name of ") + file));
        return running.last();
    }
    void Finished(const QString &file, bool success, const QString &reason = {}) {
        log->Finish(NewTask(file, QStringLiteral("name of ") + file), success, reason);
    }
    // A task of the job as a whole, executing.
    TTaskInfoPtr NewTask(const QString &file, const QString &name) {
        const TTaskInfoPtr task = log->NewWaiting(file, name, QString(), QString(), 0, 0);
        log->Start(task);
        return task;
    }
    static QStringList Files(const TFormTaskView &view) {
        return Column(view.ListViewTask, TFormTaskView::ColFile);
    }

    std::shared_ptr<TTaskLog> log = std::make_shared<TTaskLog>();
    QList<TTaskInfoPtr> running;
    QStringList messages;
    TAnswer answer = TAnswer::Yes;
    TMessageBoxHandler formerBox;
};

TEST_F(TaskViewTest, RemovingFinishedTasksKeepsRunningOnes) {
    TFormTaskView view(log);
    view.show();
    EXPECT_EQ(view.ListViewTask->topLevelItemCount(), 0);
    view.ButtonDeleteFinishedTask->click();
    EXPECT_EQ(view.ListViewTask->topLevelItemCount(), 0);

    Finished(QStringLiteral("a.apk"), true);
    TTaskInfoPtr b = Running(QStringLiteral("b.apk"));
    Finished(QStringLiteral("c.apk"), false, QStringLiteral("Failure [INSTALL_FAILED_X]"));
    view.ActionLoadTaskExecute();
    ASSERT_EQ(Files(view), (QStringList{QStringLiteral("a.apk"), QStringLiteral("b.apk"),
                                        QStringLiteral("c.apk")}));
    const TTaskTexts texts = TaskTexts();
    EXPECT_EQ(view.ListViewTask->topLevelItem(1)->text(TFormTaskView::ColState),
              texts.TaskStateExecuteText);
    EXPECT_EQ(view.ListViewTask->topLevelItem(1)->text(TFormTaskView::ColResult), QString());
    EXPECT_EQ(view.ListViewTask->topLevelItem(2)->text(TFormTaskView::ColResult),
              texts.TaskResultFailedText);
    EXPECT_EQ(view.ListViewTask->topLevelItem(2)->text(TFormTaskView::ColReason),
              QStringLiteral("Failure [INSTALL_FAILED_X]"));
    EXPECT_EQ(view.ProgressTasks->value(), 2);
    EXPECT_EQ(view.ProgressTasks->maximum(), 3);

    answer = TAnswer::No;
    view.ButtonDeleteFinishedTask->click();
    EXPECT_EQ(Files(view).size(), 3);
    EXPECT_EQ(log->Copy().size(), 3);

    answer = TAnswer::Yes;
    view.ButtonDeleteFinishedTask->click();
    EXPECT_EQ(Files(view), QStringList{QStringLiteral("b.apk")});
    EXPECT_EQ(log->Copy().size(), 1);

    // The running job's later tasks appear at the next refresh.
    log->Finish(b, true);
    running.clear();
    Running(QStringLiteral("d.apk"));
    EXPECT_TRUE(WaitFor([&] { return Files(view).size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(view.ListViewTask->topLevelItem(0)->text(TFormTaskView::ColState),
              texts.TaskStateFinishedText);
}

// A job's tasks are there, waiting, from its start: the total is right at once, and each row
// names its tablet's serial (a control character in it is not passed on).
TEST_F(TaskViewTest, WaitingTasksCountInTheTotalAndShowTheirSerial) {
    const QString serial = QStringLiteral("SN\x01"
                                          "7");
    QList<TTaskInfoPtr> tasks;
    for (int i = 0; i < 3; ++i)
        tasks.append(log->NewWaiting(QStringLiteral("f%1.apk").arg(i), QStringLiteral("[4] x"),
                                     serial, serial, 4, 1));
    log->Start(tasks[0]);
    log->Finish(tasks[0], true);
    log->Start(tasks[1]);
    TFormTaskView view(log);
    view.show();
    view.ActionLoadTaskExecute();
    EXPECT_EQ(view.ProgressTasks->value(), 1);
    EXPECT_EQ(view.ProgressTasks->maximum(), 3);
    const TTaskTexts texts = TaskTexts();
    EXPECT_EQ(view.ListViewTask->topLevelItem(1)->text(TFormTaskView::ColState),
              texts.TaskStateExecuteText);
    EXPECT_EQ(view.ListViewTask->topLevelItem(2)->text(TFormTaskView::ColState),
              texts.TaskStateWaitingText);
    EXPECT_EQ(view.ListViewTask->topLevelItem(2)->text(TFormTaskView::ColSerial),
              QStringLiteral("SN\uFFFD"
                             "7"));
    log->FinishUnfinished(tasks, QStringLiteral("stopped"));
}

TEST_F(TaskViewTest, SelectionSurvivesRefreshesUntilTheListShrinks) {
    for (int i = 0; i < 5; ++i)
        Finished(QStringLiteral("f%1").arg(i), true);
    TFormTaskView view(log);
    view.show();
    view.ListViewTask->setCurrentItem(view.ListViewTask->topLevelItem(3));
    view.ActionLoadTaskExecute();
    ASSERT_NE(view.ListViewTask->currentItem(), nullptr);
    EXPECT_EQ(view.ListViewTask->indexOfTopLevelItem(view.ListViewTask->currentItem()), 3);
    EXPECT_TRUE(view.ListViewTask->currentItem()->isSelected());

    view.ButtonDeleteFinishedTask->click();
    Finished(QStringLiteral("only"), true);
    view.ActionLoadTaskExecute();
    EXPECT_TRUE(view.ListViewTask->selectedItems().isEmpty());
}

TEST_F(TaskViewTest, ExportWritesTheShownRowsAsCsv) {
    Finished(QStringLiteral("plain.apk"), true);
    Finished(QStringLiteral("a,b \"quoted\".apk"), false, QStringLiteral("line one\nline two"));
    Finished(QStringLiteral("文件.txt"), true);
    TFormTaskView view(log);
    view.show();
    QTemporaryDir dir;
    // The chosen name, and the file written: ".csv" is added only where it is missing.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("tasks.csv"), QStringLiteral("tasks.csv")},
        {QStringLiteral("run-2"), QStringLiteral("run-2.csv")},
        {QStringLiteral("SHOUT.CSV"), QStringLiteral("SHOUT.CSV")},
    };
    for (const auto &[chosen, written] : cases) {
        SCOPED_TRACE(chosen.toStdString());
        QString proposed;
        const TSaveFileHandler former =
            SetSaveFileHandler([&](const QString &, const QString &, const QString &offered) {
                proposed = offered;
                return dir.filePath(chosen);
            });
        view.ButtonExportTask->click();
        SetSaveFileHandler(former);
        // Proposed: tasks-YYYYMMDD-HHMM.csv in the documents folder.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("/tasks-\\d{8}-\\d{4}\\.csv$"))
                        .match(proposed)
                        .hasMatch())
            << qPrintable(proposed);
        EXPECT_TRUE(proposed.startsWith(
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));

        const QList<QStringList> rows = ReadCsv(dir.filePath(written));
        ASSERT_EQ(rows.size(), 4);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < TFormTaskView::ColCount; ++c)
                EXPECT_EQ(rows[r + 1].value(c), view.ListViewTask->topLevelItem(r)->text(c))
                    << "row " << r << " column " << c;
        for (int c = 0; c < TFormTaskView::ColCount; ++c)
            EXPECT_EQ(rows[0].value(c), view.ListViewTask->headerItem()->text(c));
    }
    // The reason has a header of its own, not the word of a failed result.
    EXPECT_NE(view.ListViewTask->headerItem()->text(TFormTaskView::ColReason),
              TaskTexts().TaskResultFailedText);
    EXPECT_EQ(
        TFormTaskView::ProposedCsvPath(QDateTime(QDate(2024, 3, 7), QTime(9, 5))).section(u'/', -1),
        QStringLiteral("tasks-20240307-0905.csv"));
}

// An install job's tasks show up and finish in the view within about a second of the
// tablets answering.
TEST_F(TaskViewTest, FollowsARunningInstall) {
    TTempProgramDir program;
    TSimFixture sim;
    ASSERT_TRUE(sim.Start(2)) << qPrintable(sim.ErrorText());
    QDir().mkpath(program.path() + SyncAppDir);
    const QString apk = BuildTestApk(sim.TempDir(), QStringLiteral("com.example.view"),
                                     QStringLiteral("View"), QStringLiteral("1.0"));
    ASSERT_FALSE(apk.isEmpty());
    ASSERT_TRUE(
        QFile::copy(apk, Library::LibraryApkPath(program.path(), QStringLiteral("view.apk"))));
    for (int i = 0; i < 2; ++i)
        sim.Tablet(i).SetCommandDelay(std::chrono::milliseconds(300));

    TFormTaskView view(log);
    view.show();
    TDeviceList devices;
    for (int i = 0; i < 2; ++i) {
        auto device = std::make_shared<TDeviceInfo>();
        device->Serial = sim.Serial(i);
        device->Position = i + 1;
        device->InJob = true;
        devices.append(device);
    }
    TJobExecutor jobs;
    jobs.Start(MakeJobPlan({TJobKind::Install, {QStringLiteral("view.apk")}}, devices,
                           {program.path(), SyncName, 0}),
               log, std::make_shared<TTurnScheduler>());
    EXPECT_TRUE(WaitFor([&] { return view.ListViewTask->topLevelItemCount() == 2; },
                        std::chrono::seconds(20)));
    const QString finished = TaskTexts().TaskStateFinishedText;
    auto allFinished = [&] {
        for (int i = 0; i < view.ListViewTask->topLevelItemCount(); ++i)
            if (view.ListViewTask->topLevelItem(i)->text(TFormTaskView::ColState) != finished)
                return false;
        return view.ListViewTask->topLevelItemCount() == 2;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            return sim.Tablet(0).InstalledPackages().size() == 1 &&
                   sim.Tablet(1).InstalledPackages().size() == 1;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(jobs.Wait(std::chrono::seconds(30)));
    // The view catches up by its own timer, without being asked.
    EXPECT_TRUE(WaitFor(allFinished, std::chrono::milliseconds(2500)));
    EXPECT_EQ(view.ListViewTask->topLevelItem(0)->text(TFormTaskView::ColResult),
              TaskTexts().TaskResultSucceededText);
}

} // namespace

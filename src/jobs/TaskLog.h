#pragma once

#include "jobs/TaskInfo.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <mutex>

// What a tablet's task carries besides: TTaskInfo's Identity, Work and Bytes.
struct TTaskExtra {
    QString Identity;
    QString Work;
    qint64 Bytes = 0;
};

// The task records of one cart, in creation order. Any thread may change them; every change
// is told by Changed, emitted on the thread that made it after the log's lock is let go (a
// listener on the UI thread gets it queued, one that must wake at once connects directly).
// Workers hold the log by a shared pointer, so it outlives any job still running.
class TTaskLog : public QObject {
    Q_OBJECT
public:
    explicit TTaskLog(QObject *parent = nullptr) : QObject(parent) {}

    // The cart every new record names (TTaskInfo::Cart). Before the first record.
    void SetCart(const QString &cart);
    // Why the cart itself failed a task ("" when it did not), asked on the worker's thread
    // for every failed task before its record is finished: a remote cart that went away
    // fails its tasks with that reason, adb's own words after it. Before the first record.
    void SetFailureCause(std::function<QString()> cause);

    // Appends a record in the waiting state, every field set in one hold of the lock, so no
    // reader ever sees it half made. tablet, serial "" and position 0: a task of the job as a
    // whole.
    TTaskInfoPtr NewWaiting(const QString &taskFile, const QString &taskName, const QString &tablet,
                            const QString &serial, int position, quint64 job,
                            const TTaskExtra &extra = {});
    // Waiting to executing; a task already past waiting stays as it is.
    void Start(const TTaskInfoPtr &task);
    // Sets result, reason (trimmed; none on success) and the finished state in one hold.
    // stopped: its job's stop ended it (the result says so, and it is no failure of the
    // tablet). A failure of a tablet's task opens a failure of that work on that tablet; a
    // success closes it.
    void Finish(const TTaskInfoPtr &task, bool ok, const QString &reason = QString(),
                bool stopped = false);
    // Finishes, as failed with reason, every task of tasks that has not finished (a worker
    // stopped before it came to them), with one Changed for all.
    void FinishUnfinished(const QList<TTaskInfoPtr> &tasks, const QString &reason,
                          bool stopped = false);
    // The failures still open, oldest first. They outlive the removal of finished tasks and
    // the tablet's unplugging; ClearFailures (the operator's "clear results") ends them.
    QList<TOpenFailure> OpenFailures() const;
    void ClearFailures();
    // Removes every finished record, whatever language its texts are in; running ones stay.
    // Returns how many were removed.
    int RemoveFinished();
    // A copy of every record, in list order.
    QList<TTaskInfo> Copy() const;

signals:
    void Changed();

private:
    void Settle(const TTaskInfo &task); // under lock
    QString WithCause(const QString &reason) const;

    QString cart;
    std::function<QString()> failureCause;

    mutable std::mutex lock;
    QList<TTaskInfoPtr> tasks;
    QList<TOpenFailure> failures;
};

// The grid's rows: order, ticks, places, job states and the thumbnail list, without any
// tablet.

#include "ui/DeviceGrid.h"

#include "common/TavLanguage.h"

#include <QMap>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

QList<int> Positions(const TDeviceGridModel &model) {
    QList<int> positions;
    for (int row = 0; row < model.rowCount(); ++row)
        positions.append(model.Position(row));
    return positions;
}

TEST(DeviceGridModel, RowsFollowPositionOrder) {
    struct TCase {
        QList<int> Added;
        QList<int> Order;
    };
    const TCase cases[] = {
        {{1, 5, 3}, {1, 3, 5}},
        {{7, 0, -15, 2}, {-15, 0, 2, 7}}, // zero and negative positions come first
        {{4, 4, 1}, {1, 4, 4}},
    };
    for (const TCase &c : cases) {
        TDeviceGridModel model;
        int n = 0;
        for (int position : c.Added)
            model.AddRow(QStringLiteral("s%1").arg(n++), position, -1);
        model.Sort();
        EXPECT_EQ(Positions(model), c.Order);
    }

    // Equal positions keep the order they came in.
    TDeviceGridModel model;
    model.AddRow(QStringLiteral("first"), 4, -1);
    model.AddRow(QStringLiteral("second"), 4, -1);
    EXPECT_EQ(model.Key(0), QStringLiteral("first"));
    EXPECT_EQ(model.Key(1), QStringLiteral("second"));
}

TEST(DeviceGridModel, TicksAndRemoval) {
    TDeviceGridModel model;
    QSignalSpy ticks(&model, &TDeviceGridModel::TickChanged);
    model.AddRow(QStringLiteral("a"), 1, -1);
    model.AddRow(QStringLiteral("b"), 2, -1);
    EXPECT_EQ(model.CountTicked(), 2); // new rows start ticked
    model.SetTicked(0, false);
    model.SetTicked(0, false); // no change: no notice
    EXPECT_EQ(model.CountTicked(), 1);
    const int before = int(ticks.count());
    model.RemoveRow(QStringLiteral("b"));
    EXPECT_GT(ticks.count(), before); // a ticked row left: the counter must follow
    EXPECT_EQ(model.CountTicked(), 0);
    model.RemoveRow(QStringLiteral("nobody"));
    EXPECT_EQ(model.rowCount(), 1);

    // A tablet that comes back is a new, ticked row.
    model.AddRow(QStringLiteral("b"), 2, -1);
    EXPECT_TRUE(model.Ticked(model.RowOf(QStringLiteral("b"))));
}

TEST(DeviceGridModel, PicturesOnlyGrowAndReplace) {
    TDeviceGridModel model;
    QImage red(180, 180, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage blue = red;
    blue.fill(Qt::blue);
    EXPECT_EQ(model.AppendPicture(red), 0);
    EXPECT_EQ(model.AppendPicture(red), 1);
    model.AddRow(QStringLiteral("a"), 1, 1);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.ReplacePicture(1, blue);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model.Picture(1).pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_EQ(model.Picture(0).pixelColor(5, 5), QColor(Qt::red));
    model.ReplacePicture(7, blue); // no such picture: nothing
    EXPECT_EQ(model.PictureCount(), 2);
}

// The places view: one row per place, a tablet taking its place's row and giving it back
// when it goes, tablets without a place after the places.
TEST(DeviceGridModel, PlacesViewKeepsEveryPlace) {
    TDeviceGridModel model;
    model.AddRow(QStringLiteral("loose"), 0, -1);
    model.AddRow(QStringLiteral("three"), 3, -1);
    model.SetPlaces(4);
    const auto shown = [&] {
        QStringList rows;
        for (int row = 0; row < model.rowCount(); ++row)
            rows.append(model.IsEmptyPlace(row)
                            ? QString::number(model.Position(row))
                            : model.Key(row) + u'@' + QString::number(model.Position(row)));
        return rows.join(u' ');
    };
    EXPECT_EQ(shown(), QStringLiteral("1 2 three@3 4 loose@0"));
    EXPECT_EQ(model.TabletCount(), 2);
    EXPECT_EQ(model.CountTicked(), 2); // empty places take no tick
    model.SetTicked(0, true);
    EXPECT_FALSE(model.Ticked(0));
    EXPECT_TRUE(model.data(model.index(0), TDeviceGridModel::EmptyPlaceRole).toBool());

    model.AddRow(QStringLiteral("one"), 1, -1);
    model.AddRow(QStringLiteral("again"), 3, -1); // a second tablet on one place
    model.AddRow(QStringLiteral("far"), 9, -1);   // beyond the listed ports' places
    model.Sort();
    EXPECT_EQ(shown(), QStringLiteral("one@1 2 three@3 again@3 4 loose@0 far@9"));
    model.RemoveRow(QStringLiteral("three"));
    model.RemoveRow(QStringLiteral("one"));
    EXPECT_EQ(shown(), QStringLiteral("1 2 again@3 4 loose@0 far@9"));
    model.RemoveRow(QStringLiteral("again"));
    EXPECT_EQ(shown(), QStringLiteral("1 2 3 4 loose@0 far@9"));

    model.SetPlaces(0);
    EXPECT_EQ(shown(), QStringLiteral("loose@0 far@9"));
}

// A tablet that waits for USB debugging or is offline has its tile and its text, takes no
// tick, and can be ticked once it can be used; one that waited for USB debugging ticks
// itself then only by the operator's choice.
TEST(DeviceGridModel, UnusableTabletsTakeNoTick) {
    TTavLanguage::SetCurrent(std::make_shared<TTavLanguage>(QString()));
    const auto lang = TTavLanguage::Current();
    QMap<QString, TDeviceInfoPtr> records;
    for (const char *state : {"device", "unauthorized", "offline", "no permissions"}) {
        auto record = std::make_shared<TDeviceInfo>();
        record->Serial = QString::fromLatin1(state);
        record->State = record->Serial;
        records.insert(record->Serial, record);
    }
    TDeviceGridModel model;
    model.SetLookup([&](const QString &serial) { return records.value(serial); });
    int position = 0;
    for (const TDeviceInfoPtr &record : records)
        model.AddRow(record->Serial, ++position, -1);
    EXPECT_EQ(model.CountTicked(), 1);

    const std::pair<const char *, QString> texts[] = {
        {"device", QString()},
        {"unauthorized", lang->MAIN_TILE_UNAUTHORIZED()},
        {"offline", lang->MAIN_TILE_OFFLINE()},
        {"no permissions", TTavLanguage::Format(lang->MAIN_TILE_NO_PERMISSIONS(), {}).trimmed()},
    };
    for (const auto &[serial, text] : texts) {
        const int row = model.RowOf(QString::fromLatin1(serial));
        EXPECT_EQ(model.data(model.index(row), TDeviceGridModel::StateTextRole).toString(), text)
            << serial;
        model.SetTicked(row, false);
        model.SetTicked(row, true);
        EXPECT_EQ(model.Ticked(row), text.isEmpty()) << serial;
    }

    // The operator allows USB debugging: the tile can be ticked now, but is not ticked on
    // its own; the counter hears of the change all the same.
    QSignalSpy ticks(&model, &TDeviceGridModel::TickChanged);
    records[QStringLiteral("unauthorized")]->Set(&TDeviceInfo::State, QStringLiteral("device"));
    model.RedrawRow(QStringLiteral("unauthorized"));
    EXPECT_EQ(ticks.count(), 1);
    EXPECT_EQ(model.CountTicked(), 1);
    EXPECT_TRUE(model.Tickable(model.RowOf(QStringLiteral("unauthorized"))));
    // A redraw that changes no tick (a new battery) tells the counter nothing: a full set of
    // carts redraws hundreds of tiles a second.
    records[QStringLiteral("device")]->Set(&TDeviceInfo::Battery, QStringLiteral("12"));
    model.RedrawRow(QStringLiteral("device"));
    EXPECT_EQ(ticks.count(), 1);

    // A tablet that was only offline while its connection came up (as every plugged one is
    // for a moment) ticks itself as it becomes usable.
    records[QStringLiteral("offline")]->Set(&TDeviceInfo::State, QStringLiteral("device"));
    model.RedrawRow(QStringLiteral("offline"));
    EXPECT_TRUE(model.Ticked(model.RowOf(QStringLiteral("offline"))));

    // With the operator's choice, a tablet arriving unauthorised is ticked once allowed.
    model.SetTickWhenAllowed(true);
    records[QStringLiteral("unauthorized")]->Set(&TDeviceInfo::State,
                                                 QStringLiteral("unauthorized"));
    model.RemoveRow(QStringLiteral("unauthorized"));
    model.AddRow(QStringLiteral("unauthorized"), 9, -1);
    records[QStringLiteral("unauthorized")]->Set(&TDeviceInfo::State, QStringLiteral("device"));
    model.RedrawRow(QStringLiteral("unauthorized"));
    EXPECT_TRUE(model.Ticked(model.RowOf(QStringLiteral("unauthorized"))));
}

TTaskInfo Task(const QString &serial, quint64 job, TTaskState state, bool succeeded = false,
               const QString &reason = {}) {
    TTaskInfo task;
    task.Tablet = serial; // a tile's tablet goes by its serial
    task.Serial = serial;
    task.Tablet = serial;
    task.Job = job;
    task.State = state;
    task.Succeeded = succeeded;
    task.TaskName = QStringLiteral("1 ") + serial;
    task.TaskReason = reason;
    return task;
}

// Each tile follows its tablet's last job; only tiles whose state changed are redrawn, and
// a tablet without tasks in the list keeps its badge.
TEST(DeviceGridModel, JobStatesReachOnlyTheTilesThatChanged) {
    TTavLanguage::SetCurrent(std::make_shared<TTavLanguage>(QString()));
    TDeviceGridModel model;
    model.AddRow(QStringLiteral("a"), 1, -1);
    model.AddRow(QStringLiteral("b"), 2, -1);
    model.AddRow(QStringLiteral("c"), 3, -1);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const auto text = [&](int row) {
        return model.data(model.index(row), TDeviceGridModel::JobTextRole).toString();
    };
    using S = TTaskState;
    QList<TTaskInfo> tasks{Task("a", 1, S::Waiting), Task("a", 1, S::Waiting),
                           Task("b", 1, S::Waiting)};
    model.UpdateJobStates(tasks);
    EXPECT_EQ(changed.count(), 2); // c has no task
    EXPECT_EQ(text(0), TTavLanguage::Current()->MAIN_TILE_JOB_WAITING());
    model.UpdateJobStates(tasks);
    EXPECT_EQ(changed.count(), 2); // nothing changed, nothing drawn

    tasks[0] = Task("a", 1, S::Finished, true);
    tasks[1] = Task("a", 1, S::Execute);
    model.UpdateJobStates(tasks);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(text(0), TTavLanguage::Format(TTavLanguage::Current()->MAIN_TILE_JOB_WORKING(),
                                            {QStringLiteral("2"), QStringLiteral("2")}));

    tasks[1] = Task("a", 1, S::Finished, false, QStringLiteral("Failure [INSTALL_FAILED_X]"));
    tasks[2] = Task("b", 1, S::Finished, true);
    model.UpdateJobStates(tasks);
    EXPECT_EQ(model.JobState(0).State, TTabletJobState::Failed);
    EXPECT_EQ(model.JobState(1).State, TTabletJobState::Succeeded);
    EXPECT_EQ(text(0), QString());
    EXPECT_TRUE(model.data(model.index(0), Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral("INSTALL_FAILED_X")));
    EXPECT_EQ(model.data(model.index(1), Qt::ToolTipRole).toString(), QStringLiteral("b"));

    // The finished tasks are cleared away, then a job on b alone: a keeps its cross.
    model.UpdateJobStates({Task("b", 2, S::Waiting)});
    EXPECT_EQ(model.JobState(0).State, TTabletJobState::Failed);
    EXPECT_EQ(model.JobState(1).State, TTabletJobState::Waiting);
}

} // namespace

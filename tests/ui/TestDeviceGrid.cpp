// The grid's rows: order, ticks and the thumbnail list, without any tablet.

#include "ui/DeviceGrid.h"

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
    EXPECT_EQ(model.Serial(0), QStringLiteral("first"));
    EXPECT_EQ(model.Serial(1), QStringLiteral("second"));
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

} // namespace

// Thumbnails composed from screenshots, checked on the pixels of the result.

#include "device/Device.h"
#include "device/DeviceRegistry.h"

#include "../support/PrintQt.h"

#include <QFontInfo>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString S(const char *text) {
    return QString::fromUtf8(text);
}

const QColor Backdrop(0, 0, 255);

// A plain backdrop in place of the default picture, so the drawn parts stand out.
QImage PlainPicture() {
    QImage picture(180, 180, QImage::Format_ARGB32);
    picture.fill(Backdrop);
    return picture;
}

bool IsRed(QRgb p) {
    return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
}
bool IsGreen(QRgb p) {
    return qGreen(p) > 200 && qRed(p) < 60 && qBlue(p) < 60;
}
bool IsDark(QRgb p) {
    return qRed(p) < 90 && qGreen(p) < 90 && qBlue(p) < 90;
}

// Bounding rectangle of the pixels that pass test.
QRect Bounds(const QImage &image, bool (*test)(QRgb), const QRect &area = QRect(0, 0, 180, 180)) {
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (test(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

class Thumbnail : public ::testing::Test {
protected:
    // A red screenshot with a green top-left corner, to see which way it was turned.
    QString Screenshot(int width, int height, const char *name = "shot.png",
                       const char *format = nullptr) {
        QImage shot(width, height, QImage::Format_RGB32);
        shot.fill(Qt::red);
        QPainter(&shot).fillRect(0, 0, width / 4, height / 4, Qt::green);
        const QString path = dir.filePath(S(name));
        EXPECT_TRUE(shot.save(path, format ? format : "PNG"));
        return path;
    }
    static std::shared_ptr<TDeviceInfo> Device(int position, const char *name,
                                               const char *battery) {
        auto device = std::make_shared<TDeviceInfo>();
        device->Position = position;
        device->Set(&TDeviceInfo::Name, S(name));
        device->Set(&TDeviceInfo::Battery, S(battery));
        return device;
    }
    QTemporaryDir dir;
};

// How far the tablet drawn around the screen reaches along the middle row and column.
QSize FrameExtent(const QImage &thumb) {
    const auto drawn = [](QRgb p) { return QColor(p) != Backdrop; };
    int left = 180, right = -1, top = 180, bottom = -1;
    for (int x = 0; x < 180; ++x)
        if (drawn(thumb.pixel(x, 67))) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    for (int y = 0; y < 129; ++y)
        if (drawn(thumb.pixel(92, y))) {
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    return QSize(right - left + 1, bottom - top + 1);
}

// Upright, in a frame of the screen's own shape, as large as the screen box allows.
TEST_F(Thumbnail, ScreenshotIsDrawnUprightInAFrameOfItsOwnShape) {
    const auto device = Device(7, "samsung-SM-T560", "84");
    const struct {
        int width, height;
        QRect drawn;
        bool landscape;
    } cases[] = {
        {1280, 800, QRect(23, 24, 138, 86), true},  // 86.25
        {800, 1280, QRect(61, 17, 62, 100), false}, // 62.5 rounds to even
        {600, 600, QRect(42, 17, 100, 100), false},
        {1380, 1000, QRect(23, 17, 138, 100), true}, // the box's own shape
        {2000, 100, QRect(23, 63, 138, 7), true},    // a strip stays a strip
    };
    for (const auto &c : cases) {
        const QImage thumb = TDeviceRegistry::ComposeThumbnail(Screenshot(c.width, c.height),
                                                               PlainPicture(), *device);
        ASSERT_EQ(thumb.size(), QSize(180, 180));
        const QRect screen = Bounds(thumb, IsRed) | Bounds(thumb, IsGreen);
        EXPECT_EQ(screen, c.drawn) << c.width << "x" << c.height;
        // Not turned: the top-left corner stays at the top left.
        const QRect corner = Bounds(thumb, IsGreen);
        EXPECT_EQ(corner.topLeft(), c.drawn.topLeft()) << c.width << "x" << c.height;
        // The frame hugs the screen, in its shape, and the rest is the picture.
        const QSize frame = FrameExtent(thumb);
        EXPECT_NEAR(frame.width(), c.drawn.width() + 18, 2) << c.width << "x" << c.height;
        EXPECT_NEAR(frame.height(), c.drawn.height() + 18, 2) << c.width << "x" << c.height;
        EXPECT_EQ(frame.width() > frame.height(), c.landscape) << c.width << "x" << c.height;
        EXPECT_EQ(thumb.pixelColor(2, 120), Backdrop);
    }
}

TEST_F(Thumbnail, BadgeNameAndBattery) {
    const QString shot = Screenshot(1280, 800);
    const QImage thumb =
        TDeviceRegistry::ComposeThumbnail(shot, PlainPicture(), *Device(7, "Tab", "84"));
    ASSERT_FALSE(thumb.isNull());
    // Badge: black outline, white inside, the number dark within it, roughly centred.
    EXPECT_TRUE(IsDark(thumb.pixel(4, 18)));
    EXPECT_TRUE(IsDark(thumb.pixel(33, 18)));
    EXPECT_EQ(thumb.pixelColor(9, 12), QColor(Qt::white));
    const QRect digit = Bounds(thumb, IsDark, QRect(8, 11, 23, 15));
    ASSERT_TRUE(digit.isValid());
    EXPECT_NEAR(digit.center().x(), 19, 2);
    EXPECT_NEAR(digit.center().y(), 18, 3);
    // Name at (8, 131) and battery with its percent sign at (34, 158), on white.
    const QRect name = Bounds(thumb, IsDark, QRect(0, 125, 180, 30));
    ASSERT_TRUE(name.isValid());
    EXPECT_GE(name.left(), 8);
    EXPECT_GE(name.top(), 131);
    EXPECT_EQ(thumb.pixelColor(8, 131), QColor(Qt::white));
    const QRect battery = Bounds(thumb, IsDark, QRect(30, 156, 60, 24));
    ASSERT_TRUE(battery.isValid());
    EXPECT_GE(battery.left(), 34);

    // Empty name and battery: nothing at the name's place, the percent sign alone.
    const QImage bare = TDeviceRegistry::ComposeThumbnail(shot, PlainPicture(), *Device(7, "", ""));
    EXPECT_FALSE(Bounds(bare, IsDark, QRect(0, 125, 180, 30)).isValid());
    const QRect percent = Bounds(bare, IsDark, QRect(30, 156, 60, 24));
    ASSERT_TRUE(percent.isValid());
    EXPECT_LT(percent.width(), battery.width());

    // A long number stays centred on the badge and may spill over it.
    const QImage wide =
        TDeviceRegistry::ComposeThumbnail(shot, PlainPicture(), *Device(12345, "Tab", "84"));
    const QRect digits = Bounds(wide, IsDark, QRect(0, 11, 60, 15));
    EXPECT_NEAR(digits.center().x(), 19, 2);
    EXPECT_GT(digits.width(), digit.width());
}

TEST_F(Thumbnail, OnlyReadablePngAndJpgFiles) {
    const auto device = Device(1, "x", "1");
    EXPECT_FALSE(
        TDeviceRegistry::ComposeThumbnail(Screenshot(100, 80, "a.PNG"), PlainPicture(), *device)
            .isNull());
    EXPECT_FALSE(TDeviceRegistry::ComposeThumbnail(Screenshot(100, 80, "a.jpg", "JPG"),
                                                   PlainPicture(), *device)
                     .isNull());
    EXPECT_TRUE(TDeviceRegistry::ComposeThumbnail(Screenshot(100, 80, "a.bmp", "BMP"),
                                                  PlainPicture(), *device)
                    .isNull());
    EXPECT_TRUE(
        TDeviceRegistry::ComposeThumbnail(dir.filePath(S("missing.png")), PlainPicture(), *device)
            .isNull());
    QFile broken(dir.filePath(S("broken.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("error: device 'X' not found\n");
    broken.close();
    EXPECT_TRUE(
        TDeviceRegistry::ComposeThumbnail(broken.fileName(), PlainPicture(), *device).isNull());
}

TEST(DefaultPicture, LayoutOfBothLanguages) {
    EXPECT_EQ(QFontInfo(QFont(S("Calibri"))).family(), S("Carlito"));
    const QImage cn = TDeviceRegistry::DefaultDevicePicture(S("CN"));
    const QImage en = TDeviceRegistry::DefaultDevicePicture(S("EN"));
    for (const QImage &picture : {cn, en}) {
        ASSERT_EQ(picture.size(), QSize(180, 180));
        // The dark screen box fills (23, 17, 138 x 100) exactly.
        EXPECT_TRUE(IsDark(picture.pixel(23, 17)));
        EXPECT_TRUE(IsDark(picture.pixel(160, 116)));
        EXPECT_FALSE(IsDark(picture.pixel(22, 67)));
        EXPECT_FALSE(IsDark(picture.pixel(161, 67)));
        // Name row and battery text place stay light for the texts written there.
        EXPECT_EQ(picture.pixelColor(8, 131), QColor(Qt::white));
        // The two labels: locate at x 100..135, details at x 141..177, y 159..176.
        const auto isLabel = [](QRgb p) { return qRed(p) < 60 && qBlue(p) > 230; };
        const QRect labels = Bounds(picture, isLabel, QRect(90, 150, 90, 30));
        EXPECT_EQ(labels, QRect(100, 159, 78, 18));
        EXPECT_FALSE(isLabel(picture.pixel(138, 168))); // the gap between them
    }
    EXPECT_NE(cn.copy(100, 159, 78, 18), en.copy(100, 159, 78, 18));
    EXPECT_EQ(cn.copy(0, 0, 180, 150), en.copy(0, 0, 180, 150));
}

} // namespace

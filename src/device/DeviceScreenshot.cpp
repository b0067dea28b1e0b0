#include "common/Log.h"
#include "device/DeviceRegistry.h"
#include "device/DeviceView.h"

#include "common/Global.h"
#include "common/TavFunction.h"
#include "common/Worker.h"
#include "device/Adb.h"
#include "device/DeviceCommands.h"
#include "device/DeviceParse.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

// The screen box of the default pictures, into which screenshots are fitted.
constexpr int ScreenLeft = 23;
constexpr int ScreenTop = 17;
constexpr int ScreenWidth = 138;
constexpr int ScreenHeight = 100;

// Rounds halves to even (the default rounding mode).
int RoundEven(double value) {
    return int(std::nearbyint(value));
}

// Text at (x, y) as its top-left corner, black on an opaque white box.
void TextOut(QPainter &painter, int x, int y, const QString &text) {
    const QFontMetrics metrics(painter.font());
    const QRect box(x, y, metrics.horizontalAdvance(text), metrics.height());
    painter.fillRect(box, Qt::white);
    painter.setPen(Qt::black);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
}

QFont ThumbnailFont(bool bold, int pointSize) {
    // Resolved by fontconfig to Carlito, which has Calibri's metrics.
    QFont font(QStringLiteral("Calibri"));
    font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

} // namespace

void TDeviceRegistry::ScreenshotTick() {
    screenshotTimer->stop();
    StartWorker([this] { ScreenshotPass(); });
}

void TDeviceRegistry::ScreenshotPass(bool forced) {
    using Clock = std::chrono::steady_clock;
    if (capturing.exchange(true))
        return;
    try {
        const TDeviceList list = Devices();
        const Clock::time_point now = Clock::now();

        std::unique_lock guard(captureLock);
        // Older tablets' pictures pass through the folder; a late capture may be using it.
        // Whatever was planted there is removed without following it.
        if (capturesRunning == 0) {
            EmptyFolderNoFollow(thumbnailDir);
            QDir().mkpath(thumbnailDir);
        }
        const quint64 pass = ++capturePass;
        // Tablets gone from the registry are forgotten once their capture has ended.
        for (auto it = captures.begin(); it != captures.end();)
            it = !it->second.Running && !list.contains(it->first) ? captures.erase(it) : ++it;

        // Due tablets, from the last record to the first, dealt out in turn over the root
        // ports, so the captures running at once spread over the hubs.
        TDeviceList due;
        for (qsizetype i = list.size() - 1; i >= 0; --i) {
            const TDeviceInfoPtr &device = list.at(i);
            const TCaptureState &state = captures[device];
            if (!state.Running && (forced || state.Due <= now) && device->Usable() &&
                Adb::Addressable(device->Address()))
                due.append(device);
        }
        due = DealtOverRootPorts(due);

        if (!captureWorkers)
            captureWorkers =
                std::make_unique<TWorkerGroup>(QStringLiteral("Capture work thread"), lcDevice);
        for (const TDeviceInfoPtr &device : std::as_const(due)) {
            // Woken by every capture's end; the timeout covers a close that wakes nobody.
            while (!Closing() && capturesRunning >= CaptureSlots)
                captureChanged.wait_for(guard, std::chrono::milliseconds(200));
            if (Closing())
                break;
            TCaptureState &state = captures[device];
            state.Running = true;
            state.Started = Clock::now();
            state.Pass = pass;
            ++capturesRunning;
            captureWorkers->Start(
                [this, device](std::stop_token stop) {
                    Capture(device, stop);
                    std::lock_guard ended(captureLock);
                    TCaptureState &done = captures[device];
                    done.Running = false;
                    const int doublings = std::min(done.Unchanged, 5);
                    done.Due =
                        done.Unchanged == 0
                            ? Clock::now()
                            : Clock::now() + std::min<std::chrono::milliseconds>(
                                                 std::chrono::milliseconds(1000 << doublings),
                                                 MaxCaptureInterval);
                    --capturesRunning;
                    captureChanged.notify_all();
                },
                stopSource);
        }

        // The pass ends when its captures are in; one that is late goes on alone.
        const auto waiting = [&] {
            const Clock::time_point late = Clock::now() - LateCapture;
            for (const auto &[device, state] : captures)
                if (state.Running && state.Pass == pass && state.Started > late)
                    return true;
            return false;
        };
        while (!Closing() && waiting())
            captureChanged.wait_for(guard, std::chrono::milliseconds(200));
    } catch (const std::exception &e) {
        LogWarning(lcDevice(), QStringLiteral("Get device image work thread error: ") +
                                   QString::fromUtf8(e.what()));
    }
    capturing = false;
    Post([this] {
        if (screenshotCycle)
            screenshotTimer->start();
    });
}

void TDeviceRegistry::Capture(const TDeviceInfoPtr &device, std::stop_token stop) {
    const QByteArray png = DeviceCommands::CaptureScreen(
        device->Address(), device->Get(&TDeviceInfo::AndroidVersion), stop, thumbnailDir);
    if (png.isEmpty() || stop.stop_requested())
        return;
    // A screen and texts that did not change are neither decoded nor drawn again.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(png);
    hash.addData(device->Get(&TDeviceInfo::Name).toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(device->Get(&TDeviceInfo::Battery).toUtf8());
    const QByteArray key = hash.result();
    {
        std::lock_guard guard(captureLock);
        TCaptureState &state = captures[device];
        if (state.Key == key) {
            ++state.Unchanged;
            return;
        }
        state.Key = key;
        state.Unchanged = 0;
    }
    QImage thumbnail = ComposeThumbnail(QImage::fromData(png, "PNG"), DefaultThumbnail(), *device);
    if (thumbnail.isNull())
        return;
    const int index = device->ImageIndex;
    Post([this, index, thumbnail = std::move(thumbnail)] {
        if (view)
            view->ReplaceThumbnail(index, thumbnail);
    });
}

QImage TDeviceRegistry::ComposeThumbnail(const QString &screenshotPath,
                                         const QImage &defaultPicture, const TDeviceInfo &device) {
    const QFileInfo file(screenshotPath);
    const QString extension = file.suffix().toLower();
    if (!file.isFile() || (extension != QLatin1String("jpg") && extension != QLatin1String("png")))
        return QImage();
    return ComposeThumbnail(QImage(screenshotPath), defaultPicture, device);
}

QImage TDeviceRegistry::ComposeThumbnail(const QImage &screenshot, const QImage &defaultPicture,
                                         const TDeviceInfo &device) {
    if (screenshot.isNull())
        return QImage();

    // Tablets lie on their long side in the picture: turn by 270 degrees clockwise.
    const QImage rotated = screenshot.transformed(QTransform().rotate(270));
    const int w = rotated.width();
    const int h = rotated.height();
    int drawnWidth, drawnHeight;
    if (w > h) {
        drawnWidth = ScreenWidth;
        drawnHeight = RoundEven(double(h) * ScreenWidth / w);
    } else {
        drawnHeight = ScreenHeight;
        drawnWidth = RoundEven(double(w) * ScreenHeight / h);
    }
    const QRect target(ScreenLeft + (ScreenWidth - drawnWidth) / 2,
                       ScreenTop + (ScreenHeight - drawnHeight) / 2, drawnWidth, drawnHeight);

    QImage thumbnail = defaultPicture.isNull() ? DefaultDevicePicture(QStringLiteral("CN"))
                                               : defaultPicture.copy();
    thumbnail = thumbnail.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&thumbnail);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, rotated);

    // Position badge.
    DrawRoundRect(painter, 0x000000, 0xFFFFFF, 5, 8, 33, 28, 8, 2, true);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(ThumbnailFont(true, 10));
    const QString position = PositionText(device.Position);
    const QFontMetrics metrics(painter.font());
    TextOut(painter, 5 + RoundEven((28 - metrics.horizontalAdvance(position)) / 2.0),
            8 + RoundEven((20 - metrics.height()) / 2.0) + 1, position);

    painter.setFont(ThumbnailFont(false, 12));
    TextOut(painter, 8, 131, device.Get(&TDeviceInfo::Name));
    TextOut(painter, 34, 158, device.Get(&TDeviceInfo::Battery) + u'%');
    painter.end();
    return thumbnail;
}

QImage TDeviceRegistry::DefaultDevicePicture(const QString &language) {
    const bool chinese = language == QLatin1String("CN");
    QImage picture(180, 180, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, true);

    // The tablet, lying on its long side, around the screen box (23, 17, 138 x 100).
    QPainterPath body;
    body.addRoundedRect(QRectF(12.5, 8.5, 163, 117), 10, 10);
    painter.fillPath(body, QColor(238, 240, 243));
    painter.strokePath(body, QPen(QColor(90, 96, 104), 2));
    painter.fillRect(QRect(ScreenLeft, ScreenTop, ScreenWidth, ScreenHeight), QColor(28, 32, 38));
    painter.setPen(QPen(QColor(90, 96, 104), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(168.5, 67), 4, 4); // home button
    painter.setBrush(QColor(90, 96, 104));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(17.5, 67), 1.5, 1.5); // camera

    // Battery symbol at the bottom left, then three dots where the level is written.
    painter.setPen(QPen(QColor(70, 76, 84), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(8.5, 161.5, 20, 11), 2, 2);
    painter.fillRect(QRectF(29, 164.5, 2.5, 5), QColor(70, 76, 84));
    painter.fillRect(QRectF(11, 164, 10, 6), QColor(76, 175, 80));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(70, 76, 84));
    for (int i = 0; i < 3; ++i)
        painter.drawEllipse(QPointF(38 + i * 6, 167), 1.5, 1.5);

    // The two labels the grid's click zones cover: locate at x 100..136, details at
    // x 141..178, both y 159..177.
    const QString locate = chinese ? QStringLiteral("定位") : QStringLiteral("Locate");
    const QString details = chinese ? QStringLiteral("详细") : QStringLiteral("Details");
    QFont font(chinese ? QStringLiteral("Noto Sans CJK SC") : QStringLiteral("Carlito"));
    font.setPixelSize(chinese ? 12 : 11);
    font.setBold(true);
    const struct {
        QRect Box;
        const QString &Text;
    } labels[] = {{QRect(100, 159, 36, 18), locate}, {QRect(141, 159, 37, 18), details}};
    for (const auto &label : labels) {
        // The English words are long for the box: the face shrinks until they fit.
        QFont fitted = font;
        while (fitted.pixelSize() > 7 &&
               QFontMetrics(fitted).horizontalAdvance(label.Text) > label.Box.width() - 4)
            fitted.setPixelSize(fitted.pixelSize() - 1);
        painter.setFont(fitted);
        QPainterPath path;
        path.addRoundedRect(QRectF(label.Box), 4, 4);
        painter.fillPath(path, QColor(30, 140, 255));
        painter.setPen(Qt::white);
        painter.drawText(label.Box, Qt::AlignCenter, label.Text);
    }
    painter.end();
    return picture;
}

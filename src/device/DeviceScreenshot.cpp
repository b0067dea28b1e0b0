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

#include <algorithm>
#include <cmath>
#include <semaphore>
#include <thread>

namespace {

// The screen box of the default pictures, into which screenshots are fitted.
constexpr int ScreenLeft = 23;
constexpr int ScreenTop = 17;
constexpr int ScreenWidth = 138;
constexpr int ScreenHeight = 100;

// Below this line the default picture holds the texts and the two labels; above it the tablet.
constexpr int FrameBottom = 129;

// A tablet's body around its screen: a bezel of 8.5 pixels with the camera in the middle of
// the left one (landscape) or the top one (portrait).
void DrawTabletFrame(QPainter &painter, const QRect &screen, bool landscape) {
    QPainterPath body;
    body.addRoundedRect(QRectF(screen).adjusted(-8.5, -8.5, 8.5, 8.5), 8, 8);
    painter.fillPath(body, QColor(238, 240, 243));
    painter.strokePath(body, QPen(QColor(90, 96, 104), 2));
    painter.fillRect(screen, QColor(28, 32, 38));
    painter.setBrush(QColor(90, 96, 104));
    painter.setPen(Qt::NoPen);
    const QPointF camera = landscape ? QPointF(screen.left() - 4.5, screen.center().y() + 0.5)
                                     : QPointF(screen.center().x() + 0.5, screen.top() - 4.5);
    painter.drawEllipse(camera, 1.5, 1.5);
    painter.setBrush(Qt::NoBrush);
}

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
    // Only starts the captures that are due; each ends on its own.
    StartDueCaptures(false);
}

std::chrono::milliseconds TDeviceRegistry::Interval(qsizetype tablets) const {
    return std::chrono::milliseconds(CaptureInterval.count() *
                                     std::max<qsizetype>(tablets, CaptureIntervalTablets) /
                                     CaptureIntervalTablets);
}

quint64 TDeviceRegistry::StartDueCaptures(bool forced) {
    using Clock = std::chrono::steady_clock;
    if (Closing())
        return 0;
    const TDeviceList list = Devices();
    const Clock::time_point now = Clock::now();
    const std::chrono::milliseconds interval = Interval(list.size());

    std::lock_guard guard(captureLock);
    const quint64 pass = ++capturePass;
    // Tablets gone from the registry are forgotten once their capture has ended.
    for (auto it = captures.begin(); it != captures.end();)
        it = !it->second.Running && !list.contains(it->first) ? captures.erase(it) : ++it;

    // Due tablets, from the last record to the first, dealt out in turn over the root ports.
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
        TCaptureState &state = captures[device];
        state.Running = true;
        state.Started = Clock::now();
        state.Pass = pass;
        captureWorkers->Start(
            [this, device, interval](std::stop_token stop) {
                const bool pictured = [&] {
                    try {
                        Capture(device, stop);
                    } catch (const std::exception &e) {
                        LogWarning(lcDevice(), QStringLiteral("Get device image error: ") +
                                                   QString::fromUtf8(e.what()));
                    }
                    std::lock_guard ended(captureLock);
                    return captures[device].Failures == 0;
                }();
                std::lock_guard ended(captureLock);
                TCaptureState &done = captures[device];
                done.Running = false;
                // A screen is asked for at its pace from the start of the last capture; a
                // tablet that gave none waits longer each time.
                done.Due = pictured
                               ? done.Started + interval
                               : Clock::now() + std::min<std::chrono::milliseconds>(
                                                    interval * (1 << std::min(done.Failures, 5)),
                                                    MaxCaptureInterval);
                captureChanged.notify_all();
            },
            stopSource);
    }
    return pass;
}

void TDeviceRegistry::ScreenshotPass(bool forced) {
    using Clock = std::chrono::steady_clock;
    if (capturing.exchange(true))
        return;
    try {
        const quint64 pass = StartDueCaptures(forced);
        // The pass ends when its captures are in and drawn; one that is late goes on alone.
        std::unique_lock guard(captureLock);
        const auto waiting = [&] {
            const Clock::time_point late = Clock::now() - LateCapture;
            for (const auto &[device, state] : captures)
                if (state.Running && state.Pass == pass && state.Started > late)
                    return true;
            std::lock_guard pictures(composeLock);
            return composing;
        };
        while (!Closing() && waiting())
            captureChanged.wait_for(guard, std::chrono::milliseconds(200));
    } catch (const std::exception &e) {
        LogWarning(lcDevice(), QStringLiteral("Get device image work thread error: ") +
                                   QString::fromUtf8(e.what()));
    }
    capturing = false;
}

namespace {

// What tells one screen from another: the bytes, hashed twice with different seeds.
QByteArray ScreenHash(const QByteArray &png) {
    const size_t first = qHash(QByteArrayView(png), size_t(0x51a7e));
    const size_t second = qHash(QByteArrayView(png), size_t(0x0b5e55ed));
    QByteArray hash(reinterpret_cast<const char *>(&first), sizeof first);
    hash.append(reinterpret_cast<const char *>(&second), sizeof second);
    return hash + QByteArray::number(png.size());
}

QByteArray TextsOf(const TDeviceInfo &device) {
    return device.Get(&TDeviceInfo::Name).toUtf8() + '\0' +
           device.Get(&TDeviceInfo::Battery).toUtf8();
}

// Screens decoded at once, over every cart. Qt shares the scaling of a large image out over
// its one pool of threads, which the window's painting uses too: a first round of hundreds of
// tablets at once left the window waiting for seconds. A quarter of the cores (two to four)
// decode a full cart's first round within a second or two and leave the pool to the window.
std::counting_semaphore<> &Decoders() {
    static std::counting_semaphore<> decoders(
        std::clamp<std::ptrdiff_t>(std::thread::hardware_concurrency() / 4, 2, 4));
    return decoders;
}

// The copy kept of a screen: big enough to be drawn again at the thumbnail's size smoothly.
QImage KeptCopy(const QImage &screen) {
    return screen.scaled(QSize(276, 276), Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace

void TDeviceRegistry::Capture(const TDeviceInfoPtr &device, std::stop_token stop) {
    DeviceCommands::TTransferTurn turn;
    std::shared_ptr<TTurnScheduler> scheduler;
    {
        std::lock_guard guard(captureLock);
        scheduler = turns;
        turn.Limit = turnLimit;
    }
    turn.Turns = scheduler.get();
    turn.RootPort = device->RootPortKey;
    const QByteArray png = DeviceCommands::CaptureScreen(
        device->Address(), device->Get(&TDeviceInfo::AndroidVersion), stop, turn);
    if (stop.stop_requested())
        return;
    const QByteArray screen = png.isEmpty() ? QByteArray() : ScreenHash(png);
    const QByteArray texts = TextsOf(*device);
    QImage kept;
    {
        std::lock_guard guard(captureLock);
        TCaptureState &state = captures[device];
        if (png.isEmpty()) {
            ++state.Failures;
            return;
        }
        state.Failures = 0;
        // A screen and texts that did not change are neither decoded nor drawn again.
        if (state.Screen == screen && state.Texts == texts)
            return;
        if (state.Screen == screen)
            kept = state.Kept;
    }
    if (kept.isNull()) {
        Decoders().acquire();
        kept = KeptCopy(QImage::fromData(png, "PNG"));
        Decoders().release();
    }
    if (kept.isNull())
        return;
    quint64 generation = 0;
    {
        std::lock_guard guard(captureLock);
        TCaptureState &state = captures[device];
        state.Screen = screen;
        state.Texts = texts;
        state.Kept = kept;
        generation = ++state.Generation;
    }
    ComposeLater({device, generation, std::move(kept)});
}

void TDeviceRegistry::ComposeLater(TComposition composition) {
    std::lock_guard guard(composeLock);
    if (Closing())
        return;
    compositions.push_back(std::move(composition));
    if (composing)
        return;
    composing = true;
    composer.Start(
        [this](std::stop_token stop) {
            for (;;) {
                TComposition next;
                {
                    std::lock_guard taken(composeLock);
                    if (compositions.empty() || stop.stop_requested()) {
                        compositions.clear();
                        composing = false;
                        break;
                    }
                    next = std::move(compositions.front());
                    compositions.pop_front();
                }
                Show(next.Device, next.Generation,
                     ComposeThumbnail(next.Kept, DefaultThumbnail(), *next.Device));
            }
            // The screenshot pass waits for its pictures too.
            std::lock_guard ended(captureLock);
            captureChanged.notify_all();
        },
        stopSource);
}

void TDeviceRegistry::Recompose(const TDeviceInfoPtr &device) {
    QImage kept;
    quint64 generation = 0;
    {
        std::lock_guard guard(captureLock);
        const auto it = captures.find(device);
        if (it == captures.end() || it->second.Kept.isNull())
            return;
        const QByteArray texts = TextsOf(*device);
        if (it->second.Texts == texts)
            return;
        it->second.Texts = texts;
        kept = it->second.Kept;
        generation = ++it->second.Generation;
    }
    ComposeLater({device, generation, std::move(kept)});
}

void TDeviceRegistry::Show(const TDeviceInfoPtr &device, quint64 generation, QImage thumbnail) {
    if (thumbnail.isNull())
        return;
    Post([this, device, generation, thumbnail = std::move(thumbnail)] {
        {
            // Two compositions of one tile may be made at once (a capture, a new battery):
            // the later one stays.
            std::lock_guard guard(captureLock);
            const auto it = captures.find(device);
            if (it == captures.end() || it->second.Shown >= generation)
                return;
            it->second.Shown = generation;
        }
        if (view)
            view->ReplaceThumbnail(device->ImageIndex, thumbnail);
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

    // Upright, as the tablet's screen shows it: a portrait screen in a portrait frame, a
    // landscape one in a landscape frame, as large as the screen box allows.
    const int w = screenshot.width();
    const int h = screenshot.height();
    int drawnWidth, drawnHeight;
    if (double(w) / h > double(ScreenWidth) / ScreenHeight) {
        drawnWidth = ScreenWidth;
        drawnHeight = std::max(1, RoundEven(double(h) * ScreenWidth / w));
    } else {
        drawnHeight = ScreenHeight;
        drawnWidth = std::max(1, RoundEven(double(w) * ScreenHeight / h));
    }
    const QRect target(ScreenLeft + (ScreenWidth - drawnWidth) / 2,
                       ScreenTop + (ScreenHeight - drawnHeight) / 2, drawnWidth, drawnHeight);

    QImage thumbnail = defaultPicture.isNull() ? DefaultDevicePicture(QStringLiteral("CN"))
                                               : defaultPicture.copy();
    thumbnail = thumbnail.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&thumbnail);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The default picture's tablet gives way to one of the screen's own shape.
    painter.fillRect(QRect(0, 0, thumbnail.width(), FrameBottom), thumbnail.pixelColor(1, 1));
    DrawTabletFrame(painter, target, drawnWidth >= drawnHeight);
    painter.drawImage(
        target, screenshot.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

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

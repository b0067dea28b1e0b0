// The tablet's screen as screencap gives it: a plain colour per serial with the serial and
// the screen state written on it, or a textured home screen for the Real timing profile.

#include "sim/SimInternal.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sim {

namespace {

// 5x7 glyphs, one byte per row, bit 4 leftmost. Enough for serials and a state word
// without a font system (the simulator runs without a GUI application).
struct TGlyph {
    char Ch;
    unsigned char Rows[7];
};
constexpr TGlyph Glyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

const unsigned char *GlyphOf(QChar c) {
    static constexpr unsigned char unknown[7] = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};
    const char ch = char(c.toUpper().toLatin1());
    for (const TGlyph &g : Glyphs)
        if (g.Ch == ch)
            return g.Rows;
    return unknown;
}

void DrawTextAt(QImage &image, const QString &text, int left, int top, int scale, QRgb colour) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const unsigned char *rows = GlyphOf(text.at(i));
        for (int r = 0; r < 7; ++r)
            for (int col = 0; col < 5; ++col) {
                if (!(rows[r] & (0x10 >> col)))
                    continue;
                const int x0 = left + (int(i) * 6 + col) * scale;
                const int y0 = top + r * scale;
                for (int y = std::max(0, y0); y < std::min(image.height(), y0 + scale); ++y) {
                    auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
                    for (int x = std::max(0, x0); x < std::min(image.width(), x0 + scale); ++x)
                        line[x] = colour;
                }
            }
    }
}

// Centred on the screen, as large as maxWidth allows.
void DrawText(QImage &image, const QString &text, int centreY, int maxWidth, QRgb colour) {
    if (text.isEmpty())
        return;
    const int cells = int(text.size()) * 6 - 1;
    const int scale = std::max(1, std::min(maxWidth / cells, image.height() / 10));
    DrawTextAt(image, text, (image.width() - cells * scale) / 2, centreY - 7 * scale / 2, scale,
               colour);
}

// A deterministic generator, so that the same screen gives the same bytes on every run.
struct TNoise {
    uint32_t State;
    uint32_t Next() {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        return State;
    }
};

int Clamp8(int v) {
    return std::clamp(v, 0, 255);
}

void FillRect(QImage &image, int x0, int y0, int w, int h, QRgb colour) {
    for (int y = std::max(0, y0); y < std::min(image.height(), y0 + h); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = std::max(0, x0); x < std::min(image.width(), x0 + w); ++x)
            line[x] = colour;
    }
}

// A home screen: a wallpaper of gradients and grain, a status bar, a grid of shaded icons
// with labels, and lines of small text. Grain and shading keep the PNG from compressing to
// nothing, as a photo wallpaper does on a real tablet.
void DrawHomeScreen(QImage &image, uint hue, uint32_t seed) {
    const int w = image.width();
    const int h = image.height();
    TNoise noise{seed | 1};
    const QColor top = QColor::fromHsv(int(hue), 140, 200);
    const QColor bottom = QColor::fromHsv(int((hue + 60) % 360), 180, 90);
    // Waves as products of a row and a column term, so no pixel needs a sine of its own.
    std::vector<double> colA(static_cast<size_t>(w));
    std::vector<double> colB(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        const double s = w > 1 ? double(x) / (w - 1) : 0.0;
        colA[size_t(x)] = std::sin(s * 7.0);
        colB[size_t(x)] = std::cos(s * 3.0);
    }
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const double t = h > 1 ? double(y) / (h - 1) : 0.0;
        const double rowA = 18.0 * std::cos(t * 11.0);
        const double rowB = 12.0 * std::sin(t * 5.0);
        const int r = int(top.red() * (1 - t) + bottom.red() * t);
        const int g = int(top.green() * (1 - t) + bottom.green() * t);
        const int b = int(top.blue() * (1 - t) + bottom.blue() * t);
        for (int x = 0; x < w; ++x) {
            const int wave = int(rowA * colA[size_t(x)] + rowB * colB[size_t(x)]);
            // Sparse grain: a step up or down on one pixel in four.
            const uint32_t n = noise.Next();
            const int grain = (n & 3) ? 0 : (n & 4) ? 1 : -1;
            line[x] = qRgb(Clamp8(r + wave + grain), Clamp8(g + wave / 2 + grain),
                           Clamp8(b - wave + grain));
        }
    }
    const int bar = std::max(8, h / 40);
    FillRect(image, 0, 0, w, bar, qRgb(0, 0, 0));
    DrawText(image, QStringLiteral("12:00"), bar / 2, w / 8, qRgb(230, 230, 230));

    const int cell = std::max(16, w / 5);
    const int icon = cell * 3 / 5;
    for (int row = 0; (row + 1) * cell + bar < h * 3 / 4; ++row)
        for (int col = 0; col * cell < w - cell / 2; ++col) {
            const int x0 = col * cell + (cell - icon) / 2;
            const int y0 = bar + row * cell + cell / 8;
            const QColor base =
                QColor::fromHsv(int(noise.Next() % 360), 160 + int(noise.Next() % 80),
                                170 + int(noise.Next() % 80));
            const int radius = icon / 5;
            for (int y = 0; y < icon; ++y) {
                if (y0 + y < 0 || y0 + y >= h)
                    continue;
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(y0 + y));
                for (int x = 0; x < icon; ++x) {
                    // Rounded corners: outside the corner circles the wallpaper shows.
                    const int dx = std::max({0, radius - x, x - (icon - 1 - radius)});
                    const int dy = std::max({0, radius - y, y - (icon - 1 - radius)});
                    if (dx * dx + dy * dy > radius * radius || x0 + x < 0 || x0 + x >= w)
                        continue;
                    const int shade = (x + y) * 60 / std::max(1, 2 * icon) - 30;
                    const int grain = int(noise.Next() % 5) - 2;
                    line[x0 + x] = qRgb(Clamp8(base.red() - shade + grain),
                                        Clamp8(base.green() - shade + grain),
                                        Clamp8(base.blue() - shade + grain));
                }
            }
            QString label;
            const int letters = 3 + int(noise.Next() % 6);
            for (int i = 0; i < letters; ++i)
                label.append(QChar(u'A' + int(noise.Next() % 26)));
            const int labelScale = std::max(1, cell / 60);
            DrawTextAt(image, label, col * cell + (cell - (letters * 6 - 1) * labelScale) / 2,
                       y0 + icon + cell / 16, labelScale, qRgb(250, 250, 250));
        }
    // A widget with lines of text.
    const int panelLeft = w / 20;
    const int panelTop = h * 3 / 4;
    const int textScale = std::max(1, w / 400);
    FillRect(image, panelLeft, panelTop, w * 9 / 10, h / 5, qRgb(245, 245, 240));
    for (int y = panelTop + 4 * textScale; y + 8 * textScale < panelTop + h / 5;
         y += 10 * textScale) {
        QString text;
        while (text.size() * 6 * textScale < w * 8 / 10 - 60 * textScale) {
            const int letters = 2 + int(noise.Next() % 7);
            for (int j = 0; j < letters; ++j)
                text.append(QChar(u'A' + int(noise.Next() % 26)));
            text.append(u' ');
        }
        DrawTextAt(image, text, panelLeft + 4 * textScale, y, textScale, qRgb(40, 40, 50));
    }
}

} // namespace

QByteArray GeneratePng(const QString &serial, bool screenOn, int width, int height, bool textured) {
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    const uint hue = qHash(serial) % 360;
    const QRgb ink = screenOn ? qRgb(20, 20, 40) : qRgb(70, 70, 70);
    if (textured && screenOn) {
        DrawHomeScreen(image, hue, uint32_t(qHash(serial)) ^ uint32_t(width * 7919 + height));
        FillRect(image, 0, image.height() * 2 / 5 - image.height() / 20, image.width(),
                 image.height() / 10, qRgb(250, 250, 250));
        DrawText(image, serial, image.height() * 2 / 5, image.width() * 9 / 10, ink);
    } else {
        // A screen that is off captures black on a real tablet; the text tells tablets apart.
        image.fill(screenOn ? QColor::fromHsv(int(hue), 90, 230) : QColor(16, 16, 16));
        DrawText(image, serial, image.height() * 2 / 5, image.width() * 9 / 10, ink);
        DrawText(image, screenOn ? QStringLiteral("ON") : QStringLiteral("OFF"),
                 image.height() * 3 / 5, image.width() / 4, ink);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A faster zlib level for the large picture: some 10% larger, a third of the time.
    image.save(&buffer, "PNG", textured ? 50 : -1);
    return png;
}

} // namespace sim

QByteArray TSimTabletImpl::ScreenPng() {
    TSimTabletProfile profile;
    bool on = false;
    {
        std::lock_guard lock(Mutex);
        profile = Profile;
        on = ScreenOn;
        const QByteArray &cached = PngCache[profile.Landscape][on];
        if (!cached.isEmpty())
            return cached;
    }
    int w = profile.ScreenWidth;
    int h = profile.ScreenHeight;
    if (profile.Landscape == (w < h))
        std::swap(w, h);
    const QByteArray png = sim::GeneratePng(Serial(), on, w, h, Timing.TexturedScreen);
    std::lock_guard lock(Mutex);
    // Several captures at once may all have drawn it: the first one drawn stays, so a copy
    // another thread holds is never the one replaced.
    QByteArray &cached = PngCache[profile.Landscape][on];
    if (cached.isEmpty())
        cached = png;
    return cached;
}

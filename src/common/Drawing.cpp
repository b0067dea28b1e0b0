#include "common/TavFunction.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

unsigned int ColorToARGB(unsigned int bgr) {
    const unsigned int red = bgr & 0xFF;
    const unsigned int green = (bgr >> 8) & 0xFF;
    const unsigned int blue = (bgr >> 16) & 0xFF;
    return 0xFF000000u | (red << 16) | (green << 8) | blue;
}

QPainterPath RoundRectPath(double left, double top, double width, double height, double radius) {
    // Four quarter arcs, clockwise on screen from the top-left corner; straight edges join
    // them when the figure is closed.
    const double d = radius * 2;
    QPainterPath path;
    path.arcMoveTo(left, top, d, d, 180);
    path.arcTo(left, top, d, d, 180, -90);
    path.arcTo(left + width - d, top, d, d, 90, -90);
    path.arcTo(left + width - d, top + height - d, d, d, 0, -90);
    path.arcTo(left, top + height - d, d, d, 270, -90);
    path.closeSubpath();
    return path;
}

void DrawRoundRect(QPainter &painter, unsigned int outlineBgr, unsigned int fillBgr, int left,
                   int top, int right, int bottom, int radius, int outlineWidth, bool fill) {
    const QPainterPath path = RoundRectPath(left, top, right - left, bottom - top, radius);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(QColor::fromRgba(ColorToARGB(outlineBgr)));
    pen.setWidth(outlineWidth);
    painter.strokePath(path, pen);
    if (fill)
        painter.fillPath(path, QColor::fromRgba(ColorToARGB(fillBgr)));
}

QImage MakeThumbnail(const QString &imagePath, const QString &bitmapPath, int width) {
    const QImage source(imagePath);
    if (source.isNull() || width <= 0)
        return QImage();
    const int longer = std::max(source.width(), source.height());
    const int shorter = std::min(source.width(), source.height());
    // The default rounding mode rounds halves to even.
    const int height = std::max(1, int(std::nearbyint(double(width) * shorter / longer)));
    QImage thumb(width, height, QImage::Format_RGB16);
    thumb.fill(Qt::white);
    {
        QPainter painter(&thumb);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRect(0, 0, width, height), source);
    }
    if (!thumb.save(bitmapPath, "BMP"))
        return QImage();
    return thumb;
}

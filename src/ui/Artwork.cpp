#include "ui/Artwork.h"

#include "common/TavConst.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace {

const QColor TitleBlue(14, 110, 184);
const QColor MenuBlue(30, 140, 255);

// A transparent pixmap with a painter scaled so that the picture is drawn on a 48-unit
// (or given-unit) square whatever the pixel size.
QPixmap Canvas(int width, int height) {
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void Prepare(QPainter &p, int size, double units) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(size / units, size / units);
}

QPen RoundPen(const QColor &color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Rounded tile with a soft vertical gradient: the ground of every menu picture.
void MenuGround(QPainter &p, const QColor &top, const QColor &bottom) {
    QLinearGradient g(0, 2, 0, 46);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(3, 3, 42, 42), 10, 10);
}

void DrawArrow(QPainter &p, QPointF from, QPointF to, double head) {
    p.drawLine(from, to);
    const QPointF d = to - from;
    const double len = std::hypot(d.x(), d.y());
    if (len <= 0)
        return;
    const QPointF u = d / len;
    const QPointF n(-u.y(), u.x());
    p.drawLine(to, to - u * head + n * head);
    p.drawLine(to, to - u * head - n * head);
}

// A small tablet outline seen from the front, used by several pictures.
void DrawTablet(QPainter &p, const QRectF &r, const QColor &frame, const QColor &screen) {
    p.setPen(Qt::NoPen);
    p.setBrush(frame);
    p.drawRoundedRect(r, 3, 3);
    p.setBrush(screen);
    p.drawRect(r.adjusted(2.5, 3, -2.5, -5));
    p.setBrush(screen.lighter(160));
    p.drawEllipse(QPointF(r.center().x(), r.bottom() - 2.5), 1.1, 1.1);
}

void PaintSettings(QPainter &p) {
    // A gear: eight teeth round a ring.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPainterPath gear;
    const QPointF c(16, 16);
    for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(c.x(), c.y());
        t.rotate(i * 45);
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-2.6, -13, 5.2, 6), 1.2, 1.2);
        gear.addPath(t.map(tooth));
    }
    gear.addEllipse(c, 9.5, 9.5);
    gear.setFillRule(Qt::WindingFill);
    QPainterPath hole;
    hole.addEllipse(c, 4, 4);
    p.drawPath(gear.simplified().subtracted(hole));
}

void PaintTaskView(QPainter &p) {
    // A clipboard with three ticked lines.
    p.setPen(RoundPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(6.5, 5.5, 19, 23), 2.5, 2.5);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(11.5, 3, 9, 5), 1.5, 1.5);
    p.setPen(RoundPen(Qt::white, 1.8));
    for (int i = 0; i < 3; ++i) {
        const double y = 13 + i * 5.2;
        p.drawLine(QPointF(15, y), QPointF(22, y));
        p.drawEllipse(QPointF(11, y), 0.9, 0.9);
    }
}

void PaintLanguage(QPainter &p) {
    // A globe: outline, meridian ellipse and two parallels.
    p.setPen(RoundPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    const QPointF c(16, 16);
    p.drawEllipse(c, 12, 12);
    p.drawEllipse(c, 5.5, 12);
    p.drawLine(QPointF(4, 16), QPointF(28, 16));
    p.setPen(RoundPen(Qt::white, 1.5));
    p.drawLine(QPointF(6.5, 9.5), QPointF(25.5, 9.5));
    p.drawLine(QPointF(6.5, 22.5), QPointF(25.5, 22.5));
}

void PaintInstall(QPainter &p) {
    MenuGround(p, QColor(88, 186, 255), QColor(24, 118, 214));
    DrawTablet(p, QRectF(12, 8, 18, 30), QColor(245, 250, 255), QColor(40, 96, 160));
    p.setPen(RoundPen(QColor(255, 214, 64), 3.2));
    DrawArrow(p, QPointF(33, 14), QPointF(33, 33), 5);
    p.drawLine(QPointF(27, 38), QPointF(39, 38));
}

void PaintUninstall(QPainter &p) {
    MenuGround(p, QColor(255, 150, 110), QColor(222, 76, 52));
    DrawTablet(p, QRectF(10, 8, 18, 30), QColor(255, 248, 244), QColor(150, 56, 40));
    // A round mark with a bar: "take away".
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(32, 30), 8, 8);
    p.setPen(RoundPen(QColor(222, 76, 52), 3));
    p.drawLine(QPointF(28, 30), QPointF(36, 30));
}

void PaintSend(QPainter &p) {
    MenuGround(p, QColor(120, 214, 140), QColor(34, 150, 80));
    // A document with a folded corner and an arrow leaving it.
    QPainterPath doc;
    doc.moveTo(11, 8);
    doc.lineTo(25, 8);
    doc.lineTo(31, 14);
    doc.lineTo(31, 38);
    doc.lineTo(11, 38);
    doc.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(doc);
    p.setBrush(QColor(200, 236, 208));
    QPainterPath fold;
    fold.moveTo(25, 8);
    fold.lineTo(25, 14);
    fold.lineTo(31, 14);
    fold.closeSubpath();
    p.drawPath(fold);
    p.setPen(RoundPen(QColor(34, 150, 80), 1.6));
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(15, 20 + i * 5), QPointF(27, 20 + i * 5));
    p.setPen(RoundPen(QColor(255, 214, 64), 3.2));
    DrawArrow(p, QPointF(24, 33), QPointF(40, 33), 4.5);
}

void PaintRecycle(QPainter &p) {
    MenuGround(p, QColor(176, 190, 206), QColor(96, 112, 134));
    // A waste bin.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(11, 12, 26, 4), 1.5, 1.5);
    p.drawRect(QRectF(20, 9, 8, 3));
    QPainterPath bin;
    bin.moveTo(13.5, 17.5);
    bin.lineTo(34.5, 17.5);
    bin.lineTo(32.5, 39);
    bin.lineTo(15.5, 39);
    bin.closeSubpath();
    p.drawPath(bin);
    p.setPen(RoundPen(QColor(96, 112, 134), 1.8));
    for (double x : {19.0, 24.0, 29.0})
        p.drawLine(QPointF(x, 21.5), QPointF(x, 35));
}

void PaintShutdown(QPainter &p) {
    MenuGround(p, QColor(255, 196, 90), QColor(230, 128, 20));
    // The power symbol.
    p.setPen(RoundPen(Qt::white, 3.6));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(12, 13, 24, 24), 125 * 16, 290 * 16);
    p.drawLine(QPointF(24, 9), QPointF(24, 23));
}

struct TKindLook {
    QColor Color;
    const char *Tag;
};

TKindLook KindLook(int kind) {
    switch (kind) {
    case FileKindVideo:
        return {QColor(142, 68, 173), "VID"};
    case FileKindAudio:
        return {QColor(230, 126, 34), "MP3"};
    case FileKindPicture:
        return {QColor(39, 174, 96), "IMG"};
    case FileKindDocument:
        return {QColor(41, 128, 185), "DOC"};
    case FileKindSpreadsheet:
        return {QColor(30, 130, 76), "XLS"};
    case FileKindPresentation:
        return {QColor(211, 84, 0), "PPT"};
    case FileKindArchive:
        return {QColor(127, 96, 64), "ZIP"};
    case FileKindText:
        return {QColor(96, 108, 118), "TXT"};
    case FileKindNoExtension:
        return {QColor(150, 160, 170), ""};
    case FileKindPdf:
        return {QColor(200, 40, 40), "PDF"};
    default:
        return {QColor(120, 130, 140), "?"};
    }
}

const char *ThemeNameOf(int kind) {
    switch (kind) {
    case FileKindVideo:
        return "video-x-generic";
    case FileKindAudio:
        return "audio-x-generic";
    case FileKindPicture:
        return "image-x-generic";
    case FileKindDocument:
        return "x-office-document";
    case FileKindSpreadsheet:
        return "x-office-spreadsheet";
    case FileKindPresentation:
        return "x-office-presentation";
    case FileKindArchive:
        return "package-x-generic";
    case FileKindText:
        return "text-x-generic";
    case FileKindPdf:
        return "application-pdf";
    default:
        return "text-x-generic-template";
    }
}

} // namespace

namespace Artwork {

QPixmap Logo(int height) {
    // A stack of three tablets behind a hub mark, then room for nothing else: the title
    // text is a label of its own.
    QPixmap pm = Canvas(height, height);
    QPainter p(&pm);
    Prepare(p, height, 32);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawRoundedRect(QRectF(10, 3, 16, 22), 2.5, 2.5);
    p.setBrush(QColor(255, 255, 255, 160));
    p.drawRoundedRect(QRectF(7, 6, 16, 22), 2.5, 2.5);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(4, 9, 16, 22), 2.5, 2.5);
    p.setBrush(TitleBlue);
    p.drawRect(QRectF(6, 11.5, 12, 15));
    p.setBrush(QColor(255, 214, 64));
    p.drawEllipse(QPointF(12, 19), 3.2, 3.2);
    return pm;
}

QPixmap ApplicationIconPixmap(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(TitleBlue);
    const qreal margin = size / 16.0;
    p.drawRoundedRect(QRectF(margin, margin, size - 2 * margin, size - 2 * margin), size / 6.0,
                      size / 6.0);
    const int mark = size * 3 / 4;
    p.drawPixmap((size - mark) / 2, (size - mark) / 2, Logo(mark));
    return pm;
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(ApplicationIconPixmap(size));
    return icon;
}

QPixmap TitleIcon(TTitleIcon which, int size) {
    QPixmap pm = Canvas(size, size);
    QPainter p(&pm);
    Prepare(p, size, 32);
    switch (which) {
    case TTitleIcon::Settings:
        PaintSettings(p);
        break;
    case TTitleIcon::TaskView:
        PaintTaskView(p);
        break;
    case TTitleIcon::Language:
        PaintLanguage(p);
        break;
    }
    return pm;
}

QPixmap MenuPicture(TMenuPicture which, int size) {
    QPixmap pm = Canvas(size, size);
    QPainter p(&pm);
    Prepare(p, size, 48);
    switch (which) {
    case TMenuPicture::Install:
        PaintInstall(p);
        break;
    case TMenuPicture::Uninstall:
        PaintUninstall(p);
        break;
    case TMenuPicture::Send:
        PaintSend(p);
        break;
    case TMenuPicture::Recycle:
        PaintRecycle(p);
        break;
    case TMenuPicture::Shutdown:
        PaintShutdown(p);
        break;
    }
    return pm;
}

QPixmap TaskHintBubble() {
    QPixmap pm = Canvas(194, 94);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The tip points up at the task view icon of the title panel, near the right edge.
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(4, 16, 186, 74), 10, 10);
    QPainterPath tip;
    tip.moveTo(136, 17);
    tip.lineTo(148, 3);
    tip.lineTo(158, 17);
    tip.closeSubpath();
    bubble = bubble.united(tip);
    p.setPen(QPen(QColor(214, 160, 30), 1.5));
    QLinearGradient g(0, 0, 0, 94);
    g.setColorAt(0, QColor(255, 250, 220));
    g.setColorAt(1, QColor(255, 236, 170));
    p.setBrush(g);
    p.drawPath(bubble);
    return pm;
}

QPixmap LoginBackground() {
    QPixmap pm(600, 373);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 600, 373);
    g.setColorAt(0, QColor(10, 84, 150));
    g.setColorAt(1, QColor(22, 132, 214));
    p.fillRect(pm.rect(), g);

    // Left: a cart of tablets in rows, the subject of the program.
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 4; ++col) {
            const QRectF r(40 + col * 50 + row * 8, 110 + row * 62, 38, 54);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 60 + row * 30));
            p.drawRoundedRect(r, 5, 5);
            p.setBrush(QColor(10, 60, 110, 150));
            p.drawRect(r.adjusted(4, 5, -4, -9));
        }
    }

    // Title band.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawRect(QRectF(0, 0, 600, 56));

    // Right: the login card with its field and two buttons.
    p.setBrush(QColor(255, 255, 255, 36));
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.drawRoundedRect(QRectF(262, 90, 304, 256), 10, 10);
    // Password field (EditPassword sits at 329, 233, 209 x 16): a light band with a key.
    p.setPen(QPen(QColor(255, 255, 255, 170), 1));
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawRoundedRect(QRectF(286, 224, 262, 34), 5, 5);
    p.setPen(RoundPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(303, 241), 5, 5);
    p.drawLine(QPointF(308, 241), QPointF(320, 241));
    p.drawLine(QPointF(316, 241), QPointF(316, 246));
    // Buttons behind LabelLogin (280, 281, 128 x 48) and LabelCancel (422, 281, 133 x 48).
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 168, 36));
    p.drawRoundedRect(QRectF(284, 286, 120, 38), 6, 6);
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawRoundedRect(QRectF(428, 286, 121, 38), 6, 6);
    return pm;
}

QPixmap DefaultAppPicture(int size) {
    // The robot-like head of a generic app on a rounded green tile.
    QPixmap pm = Canvas(size, size);
    QPainter p(&pm);
    Prepare(p, size, 48);
    MenuGround(p, QColor(164, 214, 96), QColor(96, 160, 40));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawChord(QRectF(11, 14, 26, 24), 0, 180 * 16);
    p.drawRoundedRect(QRectF(11, 27, 26, 10), 2, 2);
    p.setPen(RoundPen(Qt::white, 2));
    p.drawLine(QPointF(16, 12), QPointF(18.5, 16));
    p.drawLine(QPointF(32, 12), QPointF(29.5, 16));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(96, 160, 40));
    p.drawEllipse(QPointF(19, 21.5), 1.8, 1.8);
    p.drawEllipse(QPointF(29, 21.5), 1.8, 1.8);
    return pm;
}

QPixmap OwnFileKindPicture(int kind, int size) {
    const TKindLook look = KindLook(kind);
    QPixmap pm = Canvas(size, size);
    QPainter p(&pm);
    Prepare(p, size, 32);
    // A sheet with a folded corner; a coloured band carries the kind's tag.
    QPainterPath sheet;
    sheet.moveTo(6, 2);
    sheet.lineTo(20, 2);
    sheet.lineTo(27, 9);
    sheet.lineTo(27, 30);
    sheet.lineTo(6, 30);
    sheet.closeSubpath();
    p.setPen(QPen(QColor(150, 160, 170), 1));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    QPainterPath fold;
    fold.moveTo(20, 2);
    fold.lineTo(20, 9);
    fold.lineTo(27, 9);
    fold.closeSubpath();
    p.setBrush(QColor(225, 230, 236));
    p.drawPath(fold);
    p.setPen(Qt::NoPen);
    p.setBrush(look.Color);
    p.drawRoundedRect(QRectF(2, 15, 24, 11), 2, 2);
    QFont font(QStringLiteral("Carlito"));
    font.setPixelSize(8);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(2, 15, 24, 11), Qt::AlignCenter, QString::fromLatin1(look.Tag));
    return pm;
}

QPixmap FileKindPicture(int kind, int size) {
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(ThemeNameOf(kind)));
    if (!themed.isNull()) {
        const QPixmap pm = themed.pixmap(size, size);
        if (!pm.isNull())
            return pm;
    }
    return OwnFileKindPicture(kind, size);
}

} // namespace Artwork

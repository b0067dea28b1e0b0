#include "ui/DeviceGrid.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

TDeviceGridModel::TDeviceGridModel(QObject *parent) : QAbstractListModel(parent) {}

int TDeviceGridModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows.size());
}

QVariant TDeviceGridModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rows.size())
        return {};
    const TRow &row = rows[index.row()];
    switch (role) {
    case Qt::DecorationRole:
        return row.ImageIndex >= 0 && row.ImageIndex < ThumbnailList.size()
                   ? QVariant(ThumbnailList[row.ImageIndex])
                   : QVariant();
    case Qt::CheckStateRole:
        return row.Ticked ? Qt::Checked : Qt::Unchecked;
    case SerialRole:
        return row.Serial;
    case PositionRole:
        return row.Position;
    case ImageIndexRole:
        return row.ImageIndex;
    case Qt::ToolTipRole:
        return row.Serial;
    case NameRole:
        return Name(index.row());
    case BatteryRole: {
        const TDeviceInfoPtr device = lookup ? lookup(row.Serial) : nullptr;
        bool ok = false;
        const int level = device ? device->Get(&TDeviceInfo::Battery).trimmed().toInt(&ok) : 0;
        return ok ? level : -1;
    }
    case DistinctionRole: {
        const QString name = Name(index.row());
        if (name.isEmpty())
            return QString();
        QStringList namesakes;
        for (int other = 0; other < rows.size(); ++other)
            if (other != index.row() && Name(other) == name)
                namesakes.append(rows[other].Serial);
        return namesakes.isEmpty() ? QString() : DistinguishingTail(row.Serial, namesakes);
    }
    default:
        return {};
    }
}

bool TDeviceGridModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole)
        return false;
    SetTicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TDeviceGridModel::flags(const QModelIndex &index) const {
    // Read-only and without check-box glyphs: ticks are flipped by the window's own
    // pointer handling, not by the view.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

int TDeviceGridModel::ListViewDeviceCompare(int position1, int position2) {
    return position1 < position2 ? -1 : (position1 > position2 ? 1 : 0);
}

void TDeviceGridModel::AddRow(const QString &serial, int position, int imageIndex) {
    const auto at =
        std::upper_bound(rows.begin(), rows.end(), position, [](int p, const TRow &row) {
            return ListViewDeviceCompare(p, row.Position) < 0;
        });
    const int row = int(at - rows.begin());
    beginInsertRows(QModelIndex(), row, row);
    rows.insert(row, TRow{serial, position, imageIndex, true});
    endInsertRows();
    emit TickChanged(row, true);
}

void TDeviceGridModel::RemoveRow(const QString &serial) {
    const int row = RowOf(serial);
    if (row < 0)
        return;
    const bool wasTicked = rows[row].Ticked;
    beginRemoveRows(QModelIndex(), row, row);
    rows.removeAt(row);
    endRemoveRows();
    if (wasTicked)
        emit TickChanged(-1, false);
}

void TDeviceGridModel::Sort() {
    if (std::is_sorted(rows.begin(), rows.end(), [](const TRow &a, const TRow &b) {
            return ListViewDeviceCompare(a.Position, b.Position) < 0;
        }))
        return;
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    QList<QString> serialsBefore;
    for (const QModelIndex &i : before)
        serialsBefore.append(rows[i.row()].Serial);
    std::stable_sort(rows.begin(), rows.end(), [](const TRow &a, const TRow &b) {
        return ListViewDeviceCompare(a.Position, b.Position) < 0;
    });
    for (int i = 0; i < before.size(); ++i)
        changePersistentIndex(before[i], index(RowOf(serialsBefore[i])));
    emit layoutChanged();
}

void TDeviceGridModel::RedrawRow(const QString &serial) {
    if (RowOf(serial) >= 0)
        emit dataChanged(index(0), index(int(rows.size()) - 1));
}

QString TDeviceGridModel::Name(int row) const {
    const TDeviceInfoPtr device = lookup ? lookup(rows[row].Serial) : nullptr;
    return device ? device->Get(&TDeviceInfo::Name) : QString();
}

QString TDeviceGridModel::DistinguishingTail(const QString &serial, const QStringList &others) {
    for (qsizetype length = qMin<qsizetype>(4, serial.size()); length < serial.size(); ++length) {
        const QString tail = serial.right(length);
        if (std::none_of(others.begin(), others.end(),
                         [&](const QString &other) { return other.endsWith(tail); }))
            return tail;
    }
    return serial;
}

int TDeviceGridModel::AppendPicture(const QImage &picture) {
    ThumbnailList.append(QPixmap::fromImage(picture));
    return int(ThumbnailList.size()) - 1;
}

void TDeviceGridModel::ReplacePicture(int imageIndex, const QImage &picture) {
    if (imageIndex < 0 || imageIndex >= ThumbnailList.size())
        return;
    ThumbnailList[imageIndex] = QPixmap::fromImage(picture);
    for (int row = 0; row < rows.size(); ++row) {
        if (rows[row].ImageIndex == imageIndex)
            emit dataChanged(index(row), index(row), {Qt::DecorationRole});
    }
}

QImage TDeviceGridModel::Picture(int imageIndex) const {
    return imageIndex >= 0 && imageIndex < ThumbnailList.size()
               ? ThumbnailList[imageIndex].toImage()
               : QImage();
}

QString TDeviceGridModel::Serial(int row) const {
    return row >= 0 && row < rows.size() ? rows[row].Serial : QString();
}

int TDeviceGridModel::Position(int row) const {
    return row >= 0 && row < rows.size() ? rows[row].Position : 0;
}

bool TDeviceGridModel::Ticked(int row) const {
    return row >= 0 && row < rows.size() && rows[row].Ticked;
}

void TDeviceGridModel::SetTicked(int row, bool ticked) {
    if (row < 0 || row >= rows.size() || rows[row].Ticked == ticked)
        return;
    rows[row].Ticked = ticked;
    emit dataChanged(index(row), index(row), {Qt::CheckStateRole});
    emit TickChanged(row, ticked);
}

int TDeviceGridModel::CountTicked() const {
    return int(std::count_if(rows.begin(), rows.end(), [](const TRow &r) { return r.Ticked; }));
}

int TDeviceGridModel::RowOf(const QString &serial) const {
    for (int row = int(rows.size()) - 1; row >= 0; --row) {
        if (rows[row].Serial == serial)
            return row;
    }
    return -1;
}

QRect TDeviceTileDelegate::LabelRect(const QRect &tile, int picture) {
    return QRect(tile.left(), tile.top() + picture + 4, picture + 30, 12);
}

QPoint TDeviceTileDelegate::ZoneOffset(const QPoint &offset, int picture) {
    if (picture <= 0 || picture == PictureSize)
        return offset;
    const double scale = double(PictureSize) / picture;
    return QPoint(PictureOffset.x() + int((offset.x() - PictureOffset.x()) * scale),
                  int(offset.y() * scale));
}

QColor TDeviceTileDelegate::BatteryColour(int level) {
    if (level <= 20)
        return QColor(220, 38, 38);
    if (level <= 50)
        return QColor(245, 158, 11);
    return QColor(76, 175, 80);
}

void TDeviceTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // ListViewDeviceCustomDrawItem: the label rectangle, 15 pixels in from each side, as a
    // rounded bar (corner ellipse 10 x 10).
    const bool ticked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const QColor bar = ticked ? QColor(30, 140, 255) : QColor(Qt::white);
    const QRect label = LabelRect(option.rect, picture).adjusted(15, 0, -15, 0);
    painter->setPen(bar);
    painter->setBrush(bar);
    painter->drawRoundedRect(label, 5, 5);

    const QRect pictureBox(option.rect.topLeft() + PictureOffset, QSize(picture, picture));
    const QPixmap pixmap = index.data(Qt::DecorationRole).value<QPixmap>();
    if (!pixmap.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawPixmap(pictureBox, pixmap);
    }
    const int battery = index.data(TDeviceGridModel::BatteryRole).toInt();
    if (battery >= 0) {
        // Over the green level of the default picture's battery symbol (11, 164, 10 x 6).
        const double scale = double(picture) / PictureSize;
        painter->fillRect(QRectF(pictureBox.left() + 11 * scale, pictureBox.top() + 164 * scale,
                                 10 * scale, 6 * scale),
                          BatteryColour(battery));
    }

    // The band's texts stay at one readable size whatever the picture's: the scaled picture's
    // own texts are too small to read on small tiles.
    QString name = index.data(TDeviceGridModel::NameRole).toString();
    const QString tail = index.data(TDeviceGridModel::DistinctionRole).toString();
    if (!tail.isEmpty())
        name += QStringLiteral(" …") + tail;
    const QString level = battery >= 0 ? QString::number(battery) + u'%' : QString();
    QFont font = option.font;
    font.setPixelSize(11);
    painter->setFont(font);
    painter->setPen(ticked ? QColor(Qt::white) : QColor(Qt::black));
    const QRect text = label.adjusted(6, 0, -6, 0);
    const QFontMetrics metrics(font);
    const int levelWidth = level.isEmpty() ? 0 : metrics.horizontalAdvance(level) + 4;
    painter->drawText(text.adjusted(0, 0, -levelWidth, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(name, Qt::ElideMiddle, text.width() - levelWidth));
    if (!level.isEmpty())
        painter->drawText(text, Qt::AlignRight | Qt::AlignVCenter, level);
    painter->restore();
}

QSize TDeviceTileDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
    return QSize(picture + 30, picture + 20);
}

#include "ui/DeviceGrid.h"

#include "common/TavLanguage.h"
#include "device/DeviceParse.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>
#include <numeric>

TDeviceGridModel::TDeviceGridModel(QObject *parent) : QAbstractListModel(parent) {}

int TDeviceGridModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows.size());
}

QVariant TDeviceGridModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rows.size())
        return {};
    const TRow &row = rows[index.row()];
    if (row.Key.isEmpty()) {
        // An empty place shows its number and nothing else.
        switch (role) {
        case PositionRole:
            return row.Position;
        case EmptyPlaceRole:
            return true;
        case Qt::CheckStateRole:
            return Qt::Unchecked;
        case BatteryRole:
        case ImageIndexRole:
        case JobStateRole:
            return role == JobStateRole ? int(TTabletJobState::None) : -1;
        default:
            return {};
        }
    }
    switch (role) {
    case Qt::DecorationRole: {
        const auto picture = ThumbnailList.constFind(row.ImageIndex);
        return picture != ThumbnailList.constEnd() ? QVariant(*picture) : QVariant();
    }
    case Qt::CheckStateRole:
        return Ticked(index.row()) ? Qt::Checked : Qt::Unchecked;
    case SerialRole:
        return Serial(index.row());
    case KeyRole:
        return row.Key;
    case PositionRole:
        return row.Position;
    case ImageIndexRole:
        return row.ImageIndex;
    case Qt::ToolTipRole: {
        // Open failures tell why; their task names name the tablet already.
        const TTabletJobState job = JobState(index.row());
        if (job.State == TTabletJobState::Failed && !job.Reason.isEmpty())
            return job.Reason;
        const TDeviceInfoPtr device = lookup ? lookup(row.Key) : nullptr;
        if (!device)
            return row.Key;
        // Against the cart's profile: its state, then what differs, a line each.
        const QString profile = ProfileText(device->Get(&TDeviceInfo::ProfileState));
        if (!profile.isEmpty() && device->Usable()) {
            const QString gaps = device->Get(&TDeviceInfo::ProfileGaps);
            return device->Serial + u'\n' + profile + (gaps.isEmpty() ? QString() : u'\n' + gaps);
        }
        // What to do about a missing USB permission is too long for the tile: the long form,
        // as rich text so that it wraps.
        if (device->Get(&TDeviceInfo::State) == QLatin1String("no permissions"))
            return QStringLiteral("<p>%1</p><p>%2</p>")
                .arg(device->Serial.toHtmlEscaped(),
                     TTavLanguage::Format(TTavLanguage::Current()->MAIN_HINT_NO_PERMISSIONS(),
                                          {device->Get(&TDeviceInfo::StateHint)})
                         .toHtmlEscaped());
        // A tablet without a number says why (its root port is not listed, it hangs outside
        // the hub layout ...).
        return device->PlaceReason.isEmpty() ? device->Serial
                                             : device->Serial + u'\n' + device->PlaceReason;
    }
    case EmptyPlaceRole:
        return false;
    case StateTextRole: {
        const TDeviceInfoPtr device = lookup ? lookup(row.Key) : nullptr;
        return device && !device->Usable() ? StateText(device->Get(&TDeviceInfo::State),
                                                       device->Get(&TDeviceInfo::StateHint))
                                           : QString();
    }
    case JobStateRole:
        return int(JobState(index.row()).State);
    case JobTextRole: {
        const TTabletJobState job = JobState(index.row());
        const auto language = TTavLanguage::Current();
        if (job.State == TTabletJobState::Waiting)
            return language->MAIN_TILE_JOB_WAITING();
        if (job.State == TTabletJobState::Stopped)
            return language->MAIN_TILE_JOB_STOPPED();
        if (job.State == TTabletJobState::Working) {
            const QString step = QString::number(qMin(job.Done + 1, job.Total));
            const QString total = QString::number(job.Total);
            // Its own share of the bytes while it moves some.
            return job.Share >= 0
                       ? TTavLanguage::Format(language->MAIN_TILE_JOB_SHARE(),
                                              {step, total, QString::number(job.Share)})
                       : TTavLanguage::Format(language->MAIN_TILE_JOB_WORKING(), {step, total});
        }
        return QString();
    }
    case NameRole:
        return Name(index.row());
    case BatteryRole: {
        const TDeviceInfoPtr device = lookup ? lookup(row.Key) : nullptr;
        bool ok = false;
        const int level = device ? device->Get(&TDeviceInfo::Battery).trimmed().toInt(&ok) : 0;
        return ok ? level : -1;
    }
    case DistinctionRole:
        return Tails().value(row.Key);
    case ScreenShownRole:
        return screenShown.contains(row.ImageIndex);
    case ProfileStateRole:
    case ProfileTextRole: {
        const TDeviceInfoPtr device = lookup ? lookup(row.Key) : nullptr;
        const QString state =
            device && device->Usable() ? device->Get(&TDeviceInfo::ProfileState) : QString();
        return role == ProfileStateRole ? state : ProfileText(state);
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

bool TDeviceGridModel::Before(int position1, int position2) const {
    if (places > 0) {
        // Tablets without a place of the cart come after the places.
        const bool placed1 = position1 >= 1 && position1 <= places;
        const bool placed2 = position2 >= 1 && position2 <= places;
        if (placed1 != placed2)
            return placed1;
    }
    return ListViewDeviceCompare(position1, position2) < 0;
}

bool TDeviceGridModel::TicksOnArrival(const QString &key) const {
    // A tablet that waits for USB debugging to be allowed would tick itself the moment the
    // operator allows it, perhaps into a job just being chosen. One that is only offline
    // while its connection comes up (every plugged tablet, for a moment) ticks as any other.
    const TDeviceInfoPtr device = lookup ? lookup(key) : nullptr;
    return !device || device->Get(&TDeviceInfo::State) != QLatin1String("unauthorized") ||
           tickWhenAllowed;
}

void TDeviceGridModel::AddRow(const QString &key, int position, int imageIndex) {
    tailsKnown = false;
    for (int row = 0; row < rows.size(); ++row) {
        if (rows[row].Key.isEmpty() && rows[row].Position == position) {
            rows[row] = TRow{key, position, imageIndex, TicksOnArrival(key)};
            emit dataChanged(index(row), index(row));
            TellTick(row, TTell::Quietly);
            return;
        }
    }
    const auto at =
        std::upper_bound(rows.begin(), rows.end(), position,
                         [this](int p, const TRow &row) { return Before(p, row.Position); });
    const int row = int(at - rows.begin());
    beginInsertRows(QModelIndex(), row, row);
    rows.insert(row, TRow{key, position, imageIndex, TicksOnArrival(key)});
    endInsertRows();
    TellTick(row, TTell::Quietly);
}

void TDeviceGridModel::TellTick(int row, TTell tell) {
    const bool ticked = Ticked(row);
    const int told = (ticked ? 1 : 0) | (Tickable(row) ? 2 : 0);
    if (tell == TTell::OnChange && rows[row].TickTold == told)
        return;
    rows[row].TickTold = told;
    if (tell != TTell::Quietly)
        emit TickChanged(row, ticked);
}

void TDeviceGridModel::RemoveRow(const QString &key) {
    const int row = RowOf(key);
    if (row < 0)
        return;
    tailsKnown = false;
    const bool wasTicked = Ticked(row);
    const int position = rows[row].Position;
    const int imageIndex = rows[row].ImageIndex;
    jobStates.remove(key);
    const bool placeLeft = places > 0 && position >= 1 && position <= places &&
                           std::none_of(rows.begin(), rows.end(), [&](const TRow &other) {
                               return &other != &rows[row] && other.Position == position;
                           });
    if (placeLeft) {
        rows[row] = TRow{QString(), position, -1, false};
        emit dataChanged(index(row), index(row));
    } else {
        beginRemoveRows(QModelIndex(), row, row);
        rows.removeAt(row);
        endRemoveRows();
    }
    FreePicture(imageIndex);
    if (wasTicked)
        emit TickChanged(-1, false);
}

void TDeviceGridModel::Sort() {
    QList<int> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [this](int a, int b) { return Before(rows[a].Position, rows[b].Position); });
    if (std::is_sorted(order.begin(), order.end()))
        return;
    emit layoutAboutToBeChanged();
    QList<int> newRowOf(rows.size());
    QList<TRow> sorted;
    sorted.reserve(rows.size());
    for (int i = 0; i < order.size(); ++i) {
        newRowOf[order[i]] = i;
        sorted.append(rows[order[i]]);
    }
    rows = std::move(sorted);
    for (const QModelIndex &before : persistentIndexList())
        changePersistentIndex(before, index(newRowOf[before.row()]));
    emit layoutChanged();
}

void TDeviceGridModel::RedrawProfile(const QString &key) {
    const int row = RowOf(key);
    if (row >= 0)
        emit dataChanged(index(row), index(row),
                         {ProfileStateRole, ProfileTextRole, Qt::ToolTipRole});
}

void TDeviceGridModel::RedrawRow(const QString &key) {
    const int row = RowOf(key);
    if (row < 0)
        return;
    // A changed name may give other tiles a tail, or take theirs away: then all are drawn, and
    // the tails are made again at their paint. A redraw for a new battery or state (most of
    // them) leaves the tails as they are.
    if (!tailsKnown || tailNames.value(key) != Name(row)) {
        tailsKnown = false;
        emit dataChanged(index(0), index(int(rows.size()) - 1));
    } else {
        emit dataChanged(index(row), index(row));
    }
    // A tablet that became usable, or stopped being so, changes the count of ticks.
    TellTick(row);
}

void TDeviceGridModel::RedrawAll() {
    if (!rows.isEmpty())
        emit dataChanged(index(0), index(int(rows.size()) - 1));
}

void TDeviceGridModel::SetPlaces(int count) {
    count = qMax(0, count);
    if (count == places)
        return;
    beginResetModel();
    tailsKnown = false;
    rows.removeIf([](const TRow &row) { return row.Key.isEmpty(); });
    places = count;
    for (int position = 1; position <= places; ++position)
        if (std::none_of(rows.begin(), rows.end(),
                         [position](const TRow &row) { return row.Position == position; }))
            rows.append(TRow{QString(), position, -1, false});
    std::stable_sort(rows.begin(), rows.end(), [this](const TRow &a, const TRow &b) {
        return Before(a.Position, b.Position);
    });
    endResetModel();
}

int TDeviceGridModel::TabletCount() const {
    return int(std::count_if(rows.begin(), rows.end(),
                             [](const TRow &row) { return !row.Key.isEmpty(); }));
}

bool TDeviceGridModel::IsEmptyPlace(int row) const {
    return row >= 0 && row < rows.size() && rows[row].Key.isEmpty();
}

bool TDeviceGridModel::Tickable(int row) const {
    if (row < 0 || row >= rows.size() || rows[row].Key.isEmpty())
        return false;
    const TDeviceInfoPtr device = lookup ? lookup(rows[row].Key) : nullptr;
    return !device || device->Usable();
}

void TDeviceGridModel::UpdateJobStates(const QList<TTaskInfo> &tasks,
                                       const QList<TOpenFailure> &open) {
    QHash<QString, QList<TOpenFailure>> byIdentity;
    for (const TOpenFailure &failure : open)
        byIdentity[failure.Identity].append(failure);
    const bool failuresChanged = [&] {
        if (byIdentity.size() != failures.size())
            return true;
        for (auto at = byIdentity.cbegin(); at != byIdentity.cend(); ++at) {
            const QList<TOpenFailure> shown = failures.value(at.key());
            if (shown.size() != at->size())
                return true;
            for (qsizetype i = 0; i < shown.size(); ++i)
                if (shown[i].Job != at->at(i).Job || shown[i].Work != at->at(i).Work)
                    return true;
        }
        return false;
    }();
    failures = std::move(byIdentity);
    const qint64 now = TaskClockMs();
    for (int row = 0; row < rows.size(); ++row) {
        const QString &key = rows[row].Key;
        if (key.isEmpty())
            continue;
        TTabletJobState state = TabletJobState(tasks, key, now);
        if (state.State == TTabletJobState::None || state.Job <= clearedJob) {
            if (failuresChanged)
                emit dataChanged(index(row), index(row),
                                 {JobStateRole, JobTextRole, Qt::ToolTipRole});
            continue;
        }
        if (!failuresChanged && jobStates.value(key) == state)
            continue;
        jobStates.insert(key, state);
        emit dataChanged(index(row), index(row), {JobStateRole, JobTextRole, Qt::ToolTipRole});
    }
}

QString TDeviceGridModel::IdentityOf(const QString &key) const {
    const TDeviceInfoPtr device = lookup && !key.isEmpty() ? lookup(key) : nullptr;
    return device ? TabletIdentity(*device) : QString();
}

QList<TOpenFailure> TDeviceGridModel::OpenFailures(int row) const {
    if (row < 0 || row >= rows.size() || rows[row].Key.isEmpty())
        return {};
    return failures.value(IdentityOf(rows[row].Key));
}

bool TDeviceGridModel::DiffersFromProfile(int row) const {
    const QString state = data(index(row), ProfileStateRole).toString();
    return state == ProfileStates::Differs || state == ProfileStates::Unread;
}

QString TDeviceGridModel::ProfileText(const QString &state) {
    const auto language = TTavLanguage::Current();
    if (state == ProfileStates::Matches)
        return language->PROFILE_TILE_MATCHES();
    if (state == ProfileStates::Differs)
        return language->PROFILE_TILE_DIFFERS();
    if (state == ProfileStates::Applying)
        return language->PROFILE_TILE_APPLYING();
    if (state == ProfileStates::Reading)
        return language->PROFILE_TILE_READING();
    if (state == ProfileStates::Unread)
        return language->PROFILE_TILE_UNREAD();
    return QString();
}

TTabletJobState TDeviceGridModel::JobState(int row) const {
    if (row < 0 || row >= rows.size() || rows[row].Key.isEmpty())
        return {};
    TTabletJobState state = jobStates.value(rows[row].Key);
    if (state.State == TTabletJobState::Waiting || state.State == TTabletJobState::Working)
        return state;
    const QList<TOpenFailure> open = OpenFailures(row);
    if (open.isEmpty())
        return state;
    // Every open failure with its job and reason, oldest first.
    const auto language = TTavLanguage::Current();
    QStringList lines{language->MAIN_TILE_OPEN_FAILURES()};
    for (const TOpenFailure &failure : open)
        lines.append(
            TTavLanguage::Format(language->MAIN_TILE_OPEN_FAILURE(),
                                 {QString::number(failure.Job), failure.TaskName, failure.Reason}));
    state.State = TTabletJobState::Failed;
    state.Reason = lines.join(u'\n');
    return state;
}

void TDeviceGridModel::ClearResults(quint64 lastJob) {
    clearedJob = qMax(clearedJob, lastJob);
    failures.clear();
    for (auto at = jobStates.begin(); at != jobStates.end();) {
        if (at->Job <= clearedJob)
            at = jobStates.erase(at);
        else
            ++at;
    }
    RedrawAll();
}

QString TDeviceGridModel::StateText(const QString &state, const QString &hint) {
    const auto language = TTavLanguage::Current();
    if (state == QLatin1String("unauthorized"))
        return language->MAIN_TILE_UNAUTHORIZED();
    if (state == QLatin1String("offline"))
        return language->MAIN_TILE_OFFLINE();
    if (state == QLatin1String("no permissions")) {
        // adb's words without the web address it appends ("...; see [http://...]"), which
        // the tooltip keeps.
        QString words = hint;
        const qsizetype link = words.indexOf(QLatin1String("; see ["));
        if (link >= 0)
            words.truncate(link);
        return TTavLanguage::Format(language->MAIN_TILE_NO_PERMISSIONS(), {words.trimmed()})
            .trimmed();
    }
    return TTavLanguage::Format(language->MAIN_TILE_OTHER_STATE(), {state});
}

QString TDeviceGridModel::Name(int row) const {
    const TDeviceInfoPtr device = lookup ? lookup(rows[row].Key) : nullptr;
    return device ? device->Get(&TDeviceInfo::Name) : QString();
}

const QHash<QString, QString> &TDeviceGridModel::Tails() const {
    if (tailsKnown)
        return tails;
    // One look-up a row: a cart's tablets often all share one name, and each tail weighs a
    // serial against every namesake's.
    QHash<QString, QList<int>> byName;
    QStringList serials(rows.size());
    tailNames.clear();
    for (int row = 0; row < rows.size(); ++row) {
        const TDeviceInfoPtr device =
            lookup && !rows[row].Key.isEmpty() ? lookup(rows[row].Key) : nullptr;
        const QString name = device ? device->Get(&TDeviceInfo::Name) : QString();
        tailNames.insert(rows[row].Key, name);
        if (name.isEmpty())
            continue;
        byName[name].append(row);
        serials[row] = device->Serial;
    }
    tails.clear();
    for (const QList<int> &namesakes : std::as_const(byName)) {
        if (namesakes.size() < 2)
            continue;
        for (const int row : namesakes) {
            const QString &serial = serials[row];
            QStringList others;
            for (const int other : namesakes)
                if (other != row)
                    others.append(serials[other]);
            // Tablets that share a serial as well are told apart by adb's transport id.
            tails.insert(rows[row].Key, others.contains(serial)
                                            ? QStringLiteral("#") + rows[row].Key
                                            : DistinguishingTail(serial, others));
        }
    }
    tailsKnown = true;
    return tails;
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
    const int imageIndex = nextPicture++;
    // Every new tablet starts with the same default picture: converted once, shared after.
    if (picture.cacheKey() != appendedKey || appended.isNull()) {
        appended = QPixmap::fromImage(picture);
        appendedKey = picture.cacheKey();
    }
    ThumbnailList.insert(imageIndex, appended);
    return imageIndex;
}

void TDeviceGridModel::ReplacePicture(int imageIndex, const QImage &picture) {
    const auto shown = ThumbnailList.find(imageIndex);
    if (shown == ThumbnailList.end())
        return;
    *shown = QPixmap::fromImage(picture);
    screenShown.insert(imageIndex);
    for (int row = 0; row < rows.size(); ++row) {
        if (rows[row].ImageIndex == imageIndex)
            emit dataChanged(index(row), index(row), {Qt::DecorationRole, ScreenShownRole});
    }
}

QImage TDeviceGridModel::Picture(int imageIndex) const {
    return ThumbnailList.value(imageIndex).toImage();
}

void TDeviceGridModel::FreePicture(int imageIndex) {
    if (imageIndex < 0 || std::any_of(rows.begin(), rows.end(), [imageIndex](const TRow &row) {
            return row.ImageIndex == imageIndex;
        }))
        return;
    ThumbnailList.remove(imageIndex);
    screenShown.remove(imageIndex);
}

QString TDeviceGridModel::Key(int row) const {
    return row >= 0 && row < rows.size() ? rows[row].Key : QString();
}

QString TDeviceGridModel::Serial(int row) const {
    const TDeviceInfoPtr device = lookup && !Key(row).isEmpty() ? lookup(Key(row)) : nullptr;
    return device ? device->Serial : QString();
}

int TDeviceGridModel::Position(int row) const {
    return row >= 0 && row < rows.size() ? rows[row].Position : 0;
}

bool TDeviceGridModel::Ticked(int row) const {
    return row >= 0 && row < rows.size() && rows[row].Ticked && Tickable(row);
}

void TDeviceGridModel::SetTicked(int row, bool ticked) {
    if (!Tickable(row) || rows[row].Ticked == ticked)
        return;
    rows[row].Ticked = ticked;
    emit dataChanged(index(row), index(row), {Qt::CheckStateRole});
    TellTick(row, TTell::Always);
}

int TDeviceGridModel::CountTicked() const {
    int count = 0;
    for (int row = 0; row < rows.size(); ++row)
        count += Ticked(row);
    return count;
}

int TDeviceGridModel::RowOf(const QString &key) const {
    if (key.isEmpty())
        return -1;
    for (int row = int(rows.size()) - 1; row >= 0; --row) {
        if (rows[row].Key == key)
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

void TDeviceTileDelegate::PaintEmptyPlace(QPainter *painter, const QRect &pictureBox,
                                          int position) const {
    // Dim: an outline of the picture with the place's number in it.
    const QColor dim(200, 200, 200);
    painter->setPen(QPen(dim, 1, Qt::DashLine));
    painter->setBrush(QColor(248, 248, 248));
    painter->drawRoundedRect(QRectF(pictureBox).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    QFont font = painter->font();
    font.setPixelSize(qMax(14, picture / 4));
    painter->setFont(font);
    painter->setPen(dim);
    painter->drawText(pictureBox, Qt::AlignCenter, QString::number(position));
}

void TDeviceTileDelegate::PaintJobBadge(QPainter *painter, const QRect &pictureBox, int state,
                                        const QString &text) const {
    if (state == TTabletJobState::Succeeded || state == TTabletJobState::Failed) {
        // A tick or a cross in a disc at the picture's top right corner, drawn as lines so
        // that no font has to have the glyphs.
        const bool ok = state == TTabletJobState::Succeeded;
        const QRectF disc(pictureBox.right() - 25, pictureBox.top() + 3, 22, 22);
        painter->setPen(QPen(Qt::white, 1.5));
        painter->setBrush(ok ? QColor(46, 160, 67) : QColor(220, 38, 38));
        painter->drawEllipse(disc);
        painter->setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = disc.center();
        if (ok) {
            const QPointF tick[] = {c + QPointF(-5.5, 0.5), c + QPointF(-1.5, 4.5),
                                    c + QPointF(5.5, -4)};
            painter->drawPolyline(tick, 3);
        } else {
            painter->drawLine(c + QPointF(-4.5, -4.5), c + QPointF(4.5, 4.5));
            painter->drawLine(c + QPointF(-4.5, 4.5), c + QPointF(4.5, -4.5));
        }
        return;
    }
    if (text.isEmpty())
        return;
    QFont font = painter->font();
    font.setPixelSize(11);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    const int width = qMin(metrics.horizontalAdvance(text) + 10, pictureBox.width() - 6);
    const QRect pill(pictureBox.right() - 3 - width, pictureBox.top() + 4, width, 18);
    painter->setPen(Qt::NoPen);
    painter->setBrush(state == TTabletJobState::Working ? QColor(30, 140, 255)
                                                        : QColor(110, 110, 110));
    painter->drawRoundedRect(pill, 9, 9);
    painter->setPen(Qt::white);
    painter->drawText(pill, Qt::AlignCenter, metrics.elidedText(text, Qt::ElideRight, width - 6));
}

void TDeviceTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
    // A tile is drawn once into a picture of its own and shown from it until what it shows
    // changes: a full set of carts is hundreds of tiles, and a change of the window's layout
    // repaints every one of them.
    // Room for the tiles of four full carts (320 of 230 x 230 pixels), beside Qt's own use.
    static const bool roomMade = [] {
        QPixmapCache::setCacheLimit(std::max(QPixmapCache::cacheLimit(), 96 * 1024));
        return true;
    }();
    (void)roomMade;
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QString key = TileKey(painter, option, index);
    QPixmap tile;
    if (!QPixmapCache::find(key, &tile)) {
        tile = QPixmap(option.rect.size() * ratio);
        tile.setDevicePixelRatio(ratio);
        tile.fill(Qt::transparent);
        QPainter drawn(&tile);
        drawn.setFont(painter->font());
        QStyleOptionViewItem local(option);
        local.rect = QRect(QPoint(0, 0), option.rect.size());
        PaintTile(&drawn, local, index);
        drawn.end();
        QPixmapCache::insert(key, tile);
    }
    painter->drawPixmap(option.rect.topLeft(), tile);
}

QString TDeviceTileDelegate::TileKey(const QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const {
    static constexpr int Roles[] = {
        TDeviceGridModel::EmptyPlaceRole,  TDeviceGridModel::PositionRole,
        TDeviceGridModel::StateTextRole,   Qt::CheckStateRole,
        TDeviceGridModel::BatteryRole,     TDeviceGridModel::ScreenShownRole,
        TDeviceGridModel::DistinctionRole, TDeviceGridModel::JobStateRole,
        TDeviceGridModel::JobTextRole,     TDeviceGridModel::ProfileStateRole,
        TDeviceGridModel::ProfileTextRole, TDeviceGridModel::NameRole,
        TDeviceGridModel::SerialRole};
    QString key = QStringLiteral("slatehub-tile");
    for (const int role : Roles)
        key += u'\x1f' + index.data(role).toString();
    const auto language = TTavLanguage::Current();
    key += u'\x1f' + language->MAIN_TILE_LOCATE() + u'\x1f' + language->MAIN_TILE_DETAILS() +
           u'\x1f' + language->MAIN_TILE_NO_SCREEN();
    key += QStringLiteral("\x1f%1\x1f%2x%3\x1f%4\x1f")
               .arg(index.data(Qt::DecorationRole).value<QPixmap>().cacheKey())
               .arg(option.rect.width())
               .arg(option.rect.height())
               .arg(picture);
    key += option.font.key() + u'\x1f' + painter->font().key() + u'\x1f' +
           QString::number(painter->device() ? painter->device()->devicePixelRatioF() : 1.0);
    return key;
}

void TDeviceTileDelegate::PaintTile(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect pictureBox(option.rect.topLeft() + PictureOffset, QSize(picture, picture));
    if (index.data(TDeviceGridModel::EmptyPlaceRole).toBool()) {
        PaintEmptyPlace(painter, pictureBox, index.data(TDeviceGridModel::PositionRole).toInt());
        painter->restore();
        return;
    }
    const QString stateText = index.data(TDeviceGridModel::StateTextRole).toString();
    if (!stateText.isEmpty()) {
        PaintUnusable(painter, option, index, pictureBox, stateText);
        painter->restore();
        return;
    }

    // ListViewDeviceCustomDrawItem: the label rectangle, 15 pixels in from each side, as a
    // rounded bar (corner ellipse 10 x 10).
    const bool ticked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const QColor bar = ticked ? QColor(30, 140, 255) : QColor(Qt::white);
    const QRect label = LabelRect(option.rect, picture).adjusted(15, 0, -15, 0);
    painter->setPen(bar);
    painter->setBrush(bar);
    painter->drawRoundedRect(label, 5, 5);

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

    if (!index.data(TDeviceGridModel::ScreenShownRole).toBool())
        PaintWithoutScreen(painter, option, index, pictureBox);

    // The picture carries the name and the battery level; the band adds only what tells
    // namesakes apart.
    const QString tail = index.data(TDeviceGridModel::DistinctionRole).toString();
    QFont font = option.font;
    font.setPixelSize(11);
    painter->setFont(font);
    if (!tail.isEmpty()) {
        painter->setPen(ticked ? QColor(Qt::white) : QColor(Qt::black));
        const QRect text = label.adjusted(6, 0, -6, 0);
        painter->drawText(
            text, Qt::AlignCenter,
            QFontMetrics(font).elidedText(QStringLiteral("…") + tail, Qt::ElideLeft, text.width()));
    }
    PaintLabels(painter, pictureBox);
    PaintJobBadge(painter, pictureBox, index.data(TDeviceGridModel::JobStateRole).toInt(),
                  index.data(TDeviceGridModel::JobTextRole).toString());
    PaintProfileBadge(painter, pictureBox,
                      index.data(TDeviceGridModel::ProfileStateRole).toString(),
                      index.data(TDeviceGridModel::ProfileTextRole).toString());
    painter->restore();
}

void TDeviceTileDelegate::PaintProfileBadge(QPainter *painter, const QRect &pictureBox,
                                            const QString &state, const QString &text) const {
    if (text.isEmpty())
        return;
    QColor colour(110, 110, 110); // reading
    if (state == ProfileStates::Matches)
        colour = QColor(46, 160, 67);
    else if (state == ProfileStates::Differs || state == ProfileStates::Unread)
        colour = QColor(217, 119, 6);
    else if (state == ProfileStates::Applying)
        colour = QColor(30, 140, 255);
    const double scale = double(picture) / PictureSize;
    QFont font = painter->font();
    font.setBold(false);
    font.setPixelSize(qMax(7, int(10 * scale)));
    painter->setFont(font);
    const QFontMetrics metrics(font);
    const int height = metrics.height() + 2;
    const int width = qMin(metrics.horizontalAdvance(text) + 10, pictureBox.width() - 10);
    const QRect pill(pictureBox.left() + int(5 * scale), pictureBox.top() + int(31 * scale), width,
                     height);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    painter->drawRoundedRect(pill, height / 2.0, height / 2.0);
    painter->setPen(Qt::white);
    painter->drawText(pill, Qt::AlignCenter, metrics.elidedText(text, Qt::ElideRight, width - 6));
}

void TDeviceTileDelegate::PaintLabels(QPainter *painter, const QRect &pictureBox) const {
    // The two click zones' labels in the language of the moment, over those the picture was
    // drawn with: a language switch shows at once, not with the next screenshot.
    const double scale = double(picture) / PictureSize;
    const auto language = TTavLanguage::Current();
    const struct {
        QRectF Box;
        QString Text;
    } labels[] = {{QRectF(100, 159, 36, 18), language->MAIN_TILE_LOCATE()},
                  {QRectF(141, 159, 37, 18), language->MAIN_TILE_DETAILS()}};
    QFont font = painter->font();
    font.setBold(true);
    for (const auto &label : labels) {
        const QRectF box(pictureBox.left() + label.Box.left() * scale,
                         pictureBox.top() + label.Box.top() * scale, label.Box.width() * scale,
                         label.Box.height() * scale);
        // The face shrinks until the word fits its box, on the smallest tiles too.
        font.setPixelSize(qMax(4, int(12 * scale)));
        while (font.pixelSize() > 4 &&
               QFontMetrics(font).horizontalAdvance(label.Text) > box.width() - 3)
            font.setPixelSize(font.pixelSize() - 1);
        painter->setFont(font);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(30, 140, 255));
        painter->drawRoundedRect(box, 4 * scale, 4 * scale);
        painter->setPen(Qt::white);
        painter->drawText(box, Qt::AlignCenter, label.Text);
    }
}

void TDeviceTileDelegate::PaintWithoutScreen(QPainter *painter, const QStyleOptionViewItem &option,
                                             const QModelIndex &index,
                                             const QRect &pictureBox) const {
    // The badge where a composed screenshot has its own (5, 8 to 33, 28 of the picture).
    const double scale = double(picture) / PictureSize;
    const QRectF badge(pictureBox.left() + 5 * scale, pictureBox.top() + 8 * scale, 28 * scale,
                       20 * scale);
    painter->setPen(QPen(Qt::black, qMax(1.0, 2 * scale)));
    painter->setBrush(Qt::white);
    painter->drawRoundedRect(badge, 4 * scale, 4 * scale);
    QFont font = option.font;
    font.setBold(true);
    font.setPixelSize(qMax(8, int(13 * scale)));
    painter->setFont(font);
    painter->drawText(badge, Qt::AlignCenter,
                      PositionText(index.data(TDeviceGridModel::PositionRole).toInt()));

    // The battery level where a composed screenshot writes it (34, 158 of the picture).
    const int battery = index.data(TDeviceGridModel::BatteryRole).toInt();
    if (battery >= 0) {
        font.setBold(false);
        font.setPixelSize(qMax(7, int(12 * scale)));
        painter->setFont(font);
        const QRectF level(pictureBox.left() + 33 * scale, pictureBox.top() + 159 * scale,
                           60 * scale, 16 * scale);
        // Over the picture's three dots.
        painter->fillRect(level, Qt::white);
        painter->setPen(QColor(70, 76, 84));
        painter->drawText(level, Qt::AlignLeft | Qt::AlignVCenter, QString::number(battery) + u'%');
    }

    // The screen box (23, 17, 138 x 100 of the picture).
    const QRect screen = QRectF(pictureBox.left() + 23 * scale, pictureBox.top() + 17 * scale,
                                138 * scale, 100 * scale)
                             .toRect()
                             .adjusted(3, 2, -3, -2);
    QString name = index.data(TDeviceGridModel::NameRole).toString();
    if (name.isEmpty())
        name = index.data(TDeviceGridModel::SerialRole).toString();
    font = option.font;
    font.setPixelSize(11);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    painter->setPen(QColor(220, 224, 230));
    painter->drawText(screen, Qt::AlignCenter | Qt::TextWordWrap,
                      metrics.elidedText(name, Qt::ElideMiddle, screen.width()) + u'\n' +
                          TTavLanguage::Current()->MAIN_TILE_NO_SCREEN());
}

void TDeviceTileDelegate::PaintUnusable(QPainter *painter, const QStyleOptionViewItem &option,
                                        const QModelIndex &index, const QRect &pictureBox,
                                        const QString &stateText) const {
    // The default picture faded, its number, what the operator has to do, and a grey band:
    // such a tablet takes no tick.
    const QPixmap pixmap = index.data(Qt::DecorationRole).value<QPixmap>();
    if (!pixmap.isNull()) {
        painter->setOpacity(0.25);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawPixmap(pictureBox, pixmap);
        painter->setOpacity(1.0);
    }
    QFont font = option.font;
    font.setPixelSize(qMax(14, picture / 6));
    font.setBold(true);
    painter->setFont(font);
    painter->setPen(QColor(120, 120, 120));
    const QRect inner = pictureBox.adjusted(6, 4, -6, -4);
    const int position = index.data(TDeviceGridModel::PositionRole).toInt();
    const int numberHeight = QFontMetrics(font).height();
    if (position > 0)
        painter->drawText(inner, Qt::AlignHCenter | Qt::AlignTop, QString::number(position));
    font.setPixelSize(12);
    painter->setFont(font);
    painter->setPen(QColor(180, 60, 20));
    painter->drawText(inner.adjusted(0, numberHeight, 0, 0), Qt::AlignCenter | Qt::TextWordWrap,
                      stateText);

    const QRect label = LabelRect(option.rect, picture).adjusted(15, 0, -15, 0);
    painter->setPen(QColor(225, 225, 225));
    painter->setBrush(QColor(225, 225, 225));
    painter->drawRoundedRect(label, 5, 5);
    font = option.font;
    font.setPixelSize(11);
    painter->setFont(font);
    painter->setPen(QColor(90, 90, 90));
    const QRect text = label.adjusted(6, 0, -6, 0);
    QString name = index.data(TDeviceGridModel::NameRole).toString();
    if (name.isEmpty())
        name = index.data(TDeviceGridModel::SerialRole).toString();
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(name, Qt::ElideMiddle, text.width()));
}

QSize TDeviceTileDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
    return QSize(picture + 30, picture + 20);
}

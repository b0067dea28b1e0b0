#pragma once

#include "device/Device.h"
#include "jobs/TaskInfo.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QSet>
#include <QStyledItemDelegate>

#include <functional>

// The rows of the device grid: one per registered tablet, kept in ascending position order,
// each with its ticked state and the index of its picture in the thumbnail list. In the
// places view (SetPlaces) every position of the cart has a row: an empty place where no
// tablet is, and tablets without a place come after the places. Changed only on the UI
// thread (the registry's workers reach it through queued calls).
class TDeviceGridModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum TRole {
        SerialRole = Qt::UserRole + 1, // the tablet's serial (two tablets may share one)
        KeyRole,                       // the tablet's key in its cart (TDeviceInfo::Key)
        PositionRole,
        ImageIndexRole,
        NameRole,         // the tablet's name as its last refresh read it
        BatteryRole,      // its battery level in percent, -1 while unknown
        DistinctionRole,  // the serial's tail where another tile shows the same name, else ""
        EmptyPlaceRole,   // true for a place of the cart without a tablet
        StateTextRole,    // why the tablet cannot be used yet, "" when it can
        JobStateRole,     // TTabletJobState::TState of its last job
        JobTextRole,      // the tile's text for a job still running, "" otherwise
        ScreenShownRole,  // true once a screenshot has replaced the default picture
        ProfileStateRole, // TDeviceInfo::ProfileState: against the cart's profile, "" for none
        ProfileTextRole,  // that state in words, "" for none
    };

    explicit TDeviceGridModel(QObject *parent = nullptr);

    // Where the name and battery of a row's tablet come from (the registry's record).
    using TLookup = std::function<TDeviceInfoPtr(const QString &key)>;
    void SetLookup(TLookup lookup) {
        this->lookup = std::move(lookup);
        tailsKnown = false;
    }

    // The shortest tail of serial, at least four characters, that no serial of others ends
    // with.
    static QString DistinguishingTail(const QString &serial, const QStringList &others);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // A new row for the tablet of key (TDeviceInfo::Key) starts ticked, but one waiting for
    // USB debugging to be allowed ("unauthorized") only with SetTickWhenAllowed; it is
    // placed after every row of a lower or equal position, or takes the empty place of its
    // position. It tells no TickChanged: the view's DeviceListChanged follows a listing.
    void AddRow(const QString &key, int position, int imageIndex);
    // Removes the last row of the key (searching from the end); its place stays, empty.
    void RemoveRow(const QString &key);
    // Ascending position; rows of equal position keep their order.
    void Sort();
    // A name, battery or state changed: every tile is drawn again, since a name decides
    // whether the tiles of its namesakes need their serial tails.
    void RedrawRow(const QString &key);

    // Only the tile of key: its state against the cart's profile changed.
    void RedrawProfile(const QString &key);
    // Every tile again (the language changed).
    void RedrawAll();
    // The places view over positions 1 to count; 0 shows the tablets only.
    void SetPlaces(int count);
    int Places() const { return places; }
    int TabletCount() const;
    bool IsEmptyPlace(int row) const;
    // A tablet adb lists as "device" (or one the model has no record of): it takes ticks.
    bool Tickable(int row) const;

    // Takes each tablet's state for its last job from a copy of the task list, and the
    // failures still open (TTaskLog::OpenFailures), and redraws the tiles whose state
    // changed. A tablet without tasks there keeps what it showed.
    void UpdateJobStates(const QList<TTaskInfo> &tasks,
                         const QList<TOpenFailure> &failures = QList<TOpenFailure>());
    // What the tile shows: its job while that runs, else Failed while it has open failures
    // (Reason lists them), else its last job's result. Open failures go by the tablet's
    // identity, so a tablet plugged in again finds its own.
    TTabletJobState JobState(int row) const;
    // The open failures of the row's tablet.
    QList<TOpenFailure> OpenFailures(int row) const;
    // Whether the row's tablet differs from the cart's profile or could not be read against
    // it: what "Tick differing" ticks.
    bool DiffersFromProfile(int row) const;
    // The tile's words for a ProfileState.
    static QString ProfileText(const QString &state);

    // "Clear results": every tile forgets the results of the jobs up to this one.
    void ClearResults(quint64 lastJob);
    // Whether a tablet that becomes usable later (USB debugging allowed) is ticked then.
    void SetTickWhenAllowed(bool tick) { tickWhenAllowed = tick; }
    bool TickWhenAllowed() const { return tickWhenAllowed; }
    // The texts of the language in force, for the tile texts (StateTextRole, JobTextRole):
    // what a tablet in adb's state waits for, with adb's hint where it gives one.
    static QString StateText(const QString &state, const QString &hint = QString());

    // ThumbnailList: every picture gets an index of its own, never given again, and is freed
    // when the last row holding it goes, so a cart whose tablets come and go all day keeps
    // only its tablets' pictures. A late replacement of a freed picture (a capture that
    // ended after its tablet left) is dropped rather than shown on another tile.
    int AppendPicture(const QImage &picture);
    void ReplacePicture(int imageIndex, const QImage &picture);
    QImage Picture(int imageIndex) const;
    int PictureCount() const { return int(ThumbnailList.size()); }

    QString Key(int row) const;
    QString Serial(int row) const; // the record's serial, "" for an empty place
    int Position(int row) const;
    bool Ticked(int row) const;           // ticked and tickable
    void SetTicked(int row, bool ticked); // emits TickChanged when the state changes
    int CountTicked() const;
    int RowOf(const QString &key) const; // last row of the key, -1 when none

    // ListViewDeviceCompare: the order of two position texts, as integers.
    static int ListViewDeviceCompare(int position1, int position2);

signals:
    void TickChanged(int row, bool ticked);

private:
    struct TRow {
        QString Key; // "" for an empty place
        int Position = 0;
        int ImageIndex = -1;
        bool Ticked = true;
        int TickTold = -1; // Ticked() and Tickable() as TickChanged last told them
    };
    QString Name(int row) const;
    // Emits TickChanged for row when Ticked(row) or Tickable(row) is not what it last told
    // (OnChange), always, or never but noting it (Quietly: a new row, whose tick the list
    // change the registry tells after all of a listing's rows counts).
    enum class TTell { OnChange, Always, Quietly };
    void TellTick(int row, TTell tell = TTell::OnChange);
    bool Before(int position1, int position2) const;
    // Key -> distinguishing tail of every tablet whose name another tile shows too; made
    // once after a change of the rows or of a name, not at every paint of every tile.
    const QHash<QString, QString> &Tails() const;
    QList<TRow> rows;
    int places = 0;
    QHash<QString, TTabletJobState> jobStates;
    QHash<QString, QList<TOpenFailure>> failures; // by TabletIdentity
    quint64 clearedJob = 0;
    bool tickWhenAllowed = false;
    QString IdentityOf(const QString &key) const;
    bool TicksOnArrival(const QString &key) const;
    // Frees the picture at imageIndex unless a row still holds it.
    void FreePicture(int imageIndex);
    QHash<int, QPixmap> ThumbnailList;
    QPixmap appended; // the last picture AppendPicture took, and its image's cacheKey
    qint64 appendedKey = 0;
    QSet<int> screenShown; // pictures a screenshot has replaced
    int nextPicture = 0;
    TLookup lookup;
    mutable QHash<QString, QString> tails;
    mutable QHash<QString, QString> tailNames; // key -> the name the tails were made with
    mutable bool tailsKnown = false;
};

// Draws a tile: an empty place as a dim outline with its number; a tablet that cannot be
// used yet faded, with its number and what it waits for; any other tablet with the tick
// highlight (a rounded bar under the picture, blue when ticked, holding the serial's tail
// where another tile shows the same name), then the picture, scaled to the operator's tile
// size (it carries the name and battery level), with its battery symbol coloured by the
// level, its two labels in the current language, and the state of its job (its own share
// of the bytes while it moves some), or the result of its last one, at the picture's top
// right. At the full size a tile is
// as wide as a grid cell (210) and the picture (180 x 180) sits 15 pixels in, as a
// large-icon list view centres its icons; LocateZone and DetailZone, relative to a full-size
// tile, then cover the two labels of the default picture (locate at picture x 100..136,
// details at 141..178, y 159..177). ZoneOffset maps a point of a smaller tile there.
class TDeviceTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int PictureSize = 180;   // the full size
    static constexpr int MinPictureSize = 96; // 80 tiles on a 1920 x 1080 screen
    static constexpr int TileWidth = 210;
    static constexpr int TileHeight = 200;
    static constexpr QPoint PictureOffset{15, 0};

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    int Picture() const { return picture; }
    void SetPicture(int size) { picture = size; }
    // The grid cell of a tile whose picture has this side.
    static QSize GridSize(int picture) { return QSize(picture + 30, picture + 30); }
    // A point relative to a tile of this picture size, as the same point of a full-size tile.
    static QPoint ZoneOffset(const QPoint &offset, int picture);

    // The label rectangle of a tile: the band under its picture.
    static QRect LabelRect(const QRect &tile, int picture = PictureSize);
    // The colour of the battery symbol: red at 20 % and below, amber to 50 %, else green.
    static QColor BatteryColour(int level);

private:
    // What paint draws, at option's rect.
    void PaintTile(QPainter *painter, const QStyleOptionViewItem &option,
                   const QModelIndex &index) const;
    // Everything a tile's drawing depends on.
    QString TileKey(const QPainter *painter, const QStyleOptionViewItem &option,
                    const QModelIndex &index) const;
    void PaintEmptyPlace(QPainter *painter, const QRect &pictureBox, int position) const;
    void PaintUnusable(QPainter *painter, const QStyleOptionViewItem &option,
                       const QModelIndex &index, const QRect &pictureBox,
                       const QString &stateText) const;
    // Until a screenshot comes: the position badge where the screenshot carries it, and
    // in the dark screen the tablet's name or serial and that no screenshot came yet.
    void PaintWithoutScreen(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index, const QRect &pictureBox) const;
    // The locate and details labels in the current language.
    void PaintLabels(QPainter *painter, const QRect &pictureBox) const;
    // The tile's state in the job it is in (a text in a pill), or the ✓ or ✗ of its last job.
    void PaintJobBadge(QPainter *painter, const QRect &pictureBox, int state,
                       const QString &text) const;
    // How the tablet stands against the cart's profile, a pill under the position badge.
    void PaintProfileBadge(QPainter *painter, const QRect &pictureBox, const QString &state,
                           const QString &text) const;

    int picture = PictureSize;
};

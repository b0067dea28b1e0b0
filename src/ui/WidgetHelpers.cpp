#include "ui/WidgetHelpers.h"

#include "common/TavLanguage.h"

#include "common/Global.h"
#include "common/TavConst.h"
#include "common/TavFunction.h"
#include "store/AppBusiness.h"
#include "store/Library.h"
#include "ui/Artwork.h"

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>

QString FormatEntry(const QString &entry, const QString &value) {
    if (entry.contains(QLatin1String("%d")) || entry.contains(QLatin1String("%s")))
        return TTavLanguage::Format(entry, {value});
    // "Brand:" wants a blank before the value; the full-width "品牌：" carries its own.
    if (entry.endsWith(u':'))
        return entry + u' ' + value;
    return entry + value;
}

void MakeDefaultButton(QDialog *window, QPushButton *button) {
    for (QPushButton *other : window->findChildren<QPushButton *>())
        other->setAutoDefault(false);
    button->setDefault(true);
}

QString FormatCount(const QString &entry, int count) {
    return FormatEntry(entry, QString::number(count));
}

QLabel *NewTitlePanel(const QString &text, QWidget *parent) {
    auto *title = new QLabel(text, parent);
    title->setObjectName(QStringLiteral("PanelTitle"));
    title->setFixedHeight(46);
    title->setContentsMargins(12, 0, 12, 0);
    title->setStyleSheet(QStringLiteral(
        "background-color: #1e78d2; color: white; font-family: \"微软雅黑\"; font-size: 16px;"));
    // The close mark: the one way out besides the window's action, never an OK.
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 4, 0);
    row->addStretch(1);
    auto *close = new QToolButton(title);
    close->setObjectName(QStringLiteral("ButtonClose"));
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    close->setStyleSheet(QStringLiteral("color: white; border: none; font-size: 16px;"));
    close->setCursor(Qt::PointingHandCursor);
    row->addWidget(close);
    QObject::connect(close, &QToolButton::clicked, title, [title] { title->window()->close(); });
    return title;
}

QTreeWidget *NewReportList(const QList<int> &widths, bool checkable, QWidget *parent) {
    auto *list = new QTreeWidget(parent);
    list->setColumnCount(int(widths.size()));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setIconSize(QSize(32, 32));
    list->setProperty("checkable", checkable);
    for (int i = 0; i < widths.size(); ++i) {
        if (widths[i] == 0)
            list->setColumnHidden(i, true);
        else
            list->setColumnWidth(i, widths[i]);
    }
    return list;
}

int CheckedCount(const QTreeWidget *list) {
    return int(CheckedItems(list).size());
}

QList<QTreeWidgetItem *> CheckedItems(const QTreeWidget *list) {
    QList<QTreeWidgetItem *> items;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->checkState(0) == Qt::Checked)
            items.append(list->topLevelItem(i));
    return items;
}

int CheckableCount(const QTreeWidget *list) {
    int count = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->flags() & Qt::ItemIsUserCheckable)
            ++count;
    return count;
}

void SetAllChecked(QTreeWidget *list, bool checked) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (QTreeWidgetItem *item = list->topLevelItem(i); item->flags() & Qt::ItemIsUserCheckable)
            item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void ResetSelectAll(QCheckBox *box, const QString &counterEntry) {
    const QSignalBlocker block(box);
    box->setChecked(false);
    box->setText(FormatCount(counterEntry, 0));
}

namespace {
// Recounts when the mouse button is released over the list, also where no tick changed.
class TRecountOnRelease : public QObject {
public:
    TRecountOnRelease(QObject *parent, std::function<void()> recount)
        : QObject(parent), recount(std::move(recount)) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonRelease)
            QMetaObject::invokeMethod(this, recount, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> recount;
};
} // namespace

void BindSelectAll(QTreeWidget *list, QCheckBox *box, std::function<QString()> counterEntry) {
    auto recount = [=] {
        const int count = CheckedCount(list);
        const QSignalBlocker block(box);
        box->setChecked(count == CheckableCount(list));
        box->setText(FormatCount(counterEntry(), count));
    };
    // Every change of a tick recounts, whether by mouse or keyboard, so the counter never
    // shows a stale number.
    QObject::connect(list, &QTreeWidget::itemChanged, box, [=](QTreeWidgetItem *, int column) {
        if (column == 0 && !list->signalsBlocked())
            recount();
    });
    // Rows deleted under a signal blocker (a delete from the library, an uninstall done) leave
    // the ticks of the rest: the counter follows them, not the number from before.
    QObject::connect(list->model(), &QAbstractItemModel::rowsRemoved, box,
                     [=](const QModelIndex &parent) {
                         if (!parent.isValid())
                             recount();
                     });
    list->viewport()->installEventFilter(new TRecountOnRelease(list, recount));
    QObject::connect(box, &QCheckBox::clicked, list, [=](bool checked) {
        {
            const QSignalBlocker block(list);
            SetAllChecked(list, checked);
        }
        list->viewport()->update();
        box->setText(FormatCount(counterEntry(), checked ? CheckableCount(list) : 0));
    });
}

QIcon DefaultAppIcon() {
    static const QIcon icon(Artwork::DefaultAppPicture(32));
    return icon;
}

QIcon AppIcon(const QString &iconFolder, const QString &package) {
    QImage image;
    if (!package.isEmpty() && LoadAppIcon(iconFolder, package, &image) && !image.isNull())
        return QIcon(QPixmap::fromImage(image));
    return QIcon();
}

QIcon FileKindIcon(int kind) {
    // One icon per kind, made once, so every list shows the same picture.
    static QList<QIcon> icons;
    if (icons.isEmpty())
        for (int k = 0; k < FileKindCount; ++k)
            icons.append(QIcon(Artwork::FileKindPicture(k, 32)));
    return icons.value(kind, icons.value(FileKindOther));
}

QVBoxLayout *FrameTitledWindow(QDialog *window, QLabel *&title) {
    window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint);
    auto *outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    title = NewTitlePanel(QString(), window);
    outer->addWidget(title);
    return outer;
}

QHBoxLayout *NewListHeader(QWidget *parent, QLabel *&title, QCheckBox *&selectAll) {
    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 0, 8, 0);
    title = new QLabel(parent);
    title->setFixedHeight(39);
    selectAll = new QCheckBox(parent);
    header->addWidget(title, 1);
    header->addWidget(selectAll);
    return header;
}

void AddCheckRow(QTreeWidget *list, const QStringList &texts, const QIcon &icon) {
    auto *item = new QTreeWidgetItem(texts);
    item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
    item->setCheckState(0, Qt::Unchecked);
    item->setIcon(0, icon);
    list->addTopLevelItem(item);
}

void LoadAppRows(QTreeWidget *list, QCheckBox *box, const QString &counterEntry,
                 const QString &iconFolder, const QString &groupId,
                 const std::function<QStringList(const TApkInfo &)> &texts) {
    ResetSelectAll(box, counterEntry);
    const QSignalBlocker block(list);
    list->clear();
    for (const TApkInfo &app : GetApps(groupId)) {
        QIcon icon = AppIcon(iconFolder, app.App.PackageName);
        AddCheckRow(list, texts(app), icon.isNull() ? DefaultAppIcon() : icon);
    }
}

void LoadGroupRows(QTreeWidget *list) {
    const QSignalBlocker block(list);
    list->clear();
    for (const TGroupInfo &group : GetGroups())
        list->addTopLevelItem(new QTreeWidgetItem({group.GroupName, group.Id}));
}

qint64 FolderBytes(const QString &folder) {
    namespace fs = std::filesystem;
    const fs::path root(QFile::encodeName(folder).toStdString());
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(root, error)))
        return -1;
    qint64 bytes = 0;
    // Links are counted as nothing and never followed: what a push of the folder would
    // refuse or skip is no part of its size.
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (!error && fs::is_regular_file(status)) {
            const std::uintmax_t size = it->file_size(error);
            if (!error)
                bytes += qint64(size);
        }
        error.clear();
    }
    return bytes;
}

void LoadFileRows(QTreeWidget *list, const std::function<QStringList(const TFileInfo &)> &texts) {
    const QSignalBlocker block(list);
    for (TFileInfo file : GetFiles()) {
        // A folder's row holds no size of its own: it shows what lies below it now.
        const qint64 bytes = FolderBytes(Library::LibraryFilePath(ProgramDir, file.FileName));
        if (bytes >= 0)
            file.FileSize = FormatFileSize(bytes);
        AddCheckRow(list, texts(file), FileKindIcon(file.FileKind));
    }
}

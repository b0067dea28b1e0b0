#pragma once

#include "store/AppBusiness.h"

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

// Pieces the library, detail and task windows share: titles, checkable report lists with
// their select-all box and counter, and the icons of apps and file kinds.

// A language text with its placeholder filled by value (TTavLanguage::Format); a text without
// one gets the value appended: the detail window's labels ("厂商：") are made that way, and a
// translation that dropped the placeholder still shows the number.
QString FormatEntry(const QString &entry, const QString &value);
QString FormatCount(const QString &entry, int count);

// The blue title panel of the library windows.
QLabel *NewTitlePanel(const QString &text, QWidget *parent);

// Frames a library window: a title bar with only the close mark, the title panel on top of
// a column without margins. Gives the column for the window's body.
QVBoxLayout *FrameTitledWindow(QDialog *window, QLabel *&title);
// Enter presses button wherever the focus is in window: no other push button of it takes
// Enter for itself (Qt makes every button of a dialog an "auto default" one).
void MakeDefaultButton(QDialog *window, QPushButton *button);

// The bar above a checkable list: its title and the select-all box on the right.
QHBoxLayout *NewListHeader(QWidget *parent, QLabel *&title, QCheckBox *&selectAll);

// A report-style list: one check box per row when checkable, whole-row selection,
// read-only; width 0 hides a column.
QTreeWidget *NewReportList(const QList<int> &widths, bool checkable, QWidget *parent);

// Ticked rows of a checkable list and ticking every row.
int CheckedCount(const QTreeWidget *list);
// Rows that take a tick (a row at work, or the one saying the list is coming, takes none).
int CheckableCount(const QTreeWidget *list);
void SetAllChecked(QTreeWidget *list, bool checked);
QList<QTreeWidgetItem *> CheckedItems(const QTreeWidget *list);

// Keeps a select-all box and its counter in step with a checkable list: a change of a row's
// tick and a removed row recount (ticked when every checkable row is ticked, so also for an
// empty list), a click on the box gives every checkable row its state.
void BindSelectAll(QTreeWidget *list, QCheckBox *box, std::function<QString()> counterEntry);
void ResetSelectAll(QCheckBox *box, const QString &counterEntry);

// The cached icon of a package in the icon folder, or the default app picture.
QIcon AppIcon(const QString &iconFolder, const QString &package);
QIcon DefaultAppIcon();
// The picture of a file kind (GetFileKind).
QIcon FileKindIcon(int kind);

// Fills a checkable list with the library's apps of a group ("0": all), each with its
// cached icon; texts gives a row's columns. Unticks the select-all box first.
void LoadAppRows(QTreeWidget *list, QCheckBox *box, const QString &counterEntry,
                 const QString &iconFolder, const QString &groupId,
                 const std::function<QStringList(const TApkInfo &)> &texts);
// Fills a group list with the library's groups: name, then id.
void LoadGroupRows(QTreeWidget *list);
// The bytes of the regular files below a folder, links neither counted nor followed; -1 when
// folder is no folder (a file, a link, missing).
qint64 FolderBytes(const QString &folder);
// Appends the library's files to a checkable list, each with its file-kind picture; a folder
// shows the size of what lies below it.
void LoadFileRows(QTreeWidget *list, const std::function<QStringList(const TFileInfo &)> &texts);
// Adds one unticked row.
void AddCheckRow(QTreeWidget *list, const QStringList &texts, const QIcon &icon);

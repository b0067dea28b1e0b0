#pragma once

#include <QDialog>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

// The design the install, uninstall and send windows share: a title, an optional group
// column, a checkable list with its select-all box, and one action button that ends the
// window with OK when at least one row is ticked. Any other way out is not OK.
class TFormSelectBase : public QDialog {
    Q_OBJECT
public:
    // Filled by the action button: one name per ticked row, top to bottom.
    QStringList SelectedNames;
    // What the ticked rows show of them (an app's label), in the same order.
    QStringList SelectedCaptions;

    QLabel *PanelTitle = nullptr;
    QLabel *PanelGroupAppTitle = nullptr;
    QCheckBox *CheckBoxSelectAll = nullptr;
    QTreeWidget *ListViewItems = nullptr;
    QPushButton *ActionButton = nullptr;
    // Group column (install and uninstall only).
    QPushButton *LabelAllApp = nullptr;
    QPushButton *LabelAppGroup = nullptr;
    QTreeWidget *ListViewGroup = nullptr;

public slots:
    void ActionAppAllExecute();
    void ActionAppGroupExecute();
    void ActionExecute();

protected:
    struct TTexts {
        QString Title, AllEntry, GroupEntry, Header, Button, Prompt;
        QStringList Columns;
        std::function<QString()> Counter;
    };
    TFormSelectBase(QWidget *parent, bool withGroups, QSize size, const QList<int> &widths,
                    int resultColumn);
    void ApplyTexts(const TTexts &texts);
    void showEvent(QShowEvent *event) override;
    virtual void LoadRows(const QString &groupId) = 0;
    void LoadGroups();
    void GroupSelectItem();

    QString iconFolder;
    QString prompt;

private:
    bool shown = false;
    int resultColumn = 0;
    std::function<QString()> counter;
};

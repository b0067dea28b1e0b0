#include "ui/SelectBase.h"

#include "common/TavFunction.h"
#include "ui/WidgetHelpers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

TFormSelectBase::TFormSelectBase(QWidget *parent, bool withGroups, QSize size,
                                 const QList<int> &widths, int resultColumn)
    : QDialog(parent), resultColumn(resultColumn) {
    QVBoxLayout *outer = FrameTitledWindow(this, PanelTitle);
    // Its size to start with; smaller down to what an 800 x 600 screen leaves, larger at will.
    resize(size);
    setMinimumSize(qMin(size.width(), 560), qMin(size.height(), 380));

    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    outer->addLayout(body, 1);
    if (withGroups) {
        auto *groups = new QWidget(this);
        groups->setObjectName(QStringLiteral("PanelGroup"));
        groups->setFixedWidth(129);
        auto *column = new QVBoxLayout(groups);
        column->setContentsMargins(0, 0, 0, 0);
        LabelAllApp = new QPushButton(groups);
        LabelAppGroup = new QPushButton(groups);
        for (QPushButton *entry : {LabelAllApp, LabelAppGroup}) {
            entry->setFlat(true);
            entry->setCheckable(true);
            entry->setFixedHeight(45);
            column->addWidget(entry);
        }
        LabelAllApp->setChecked(true);
        ListViewGroup = NewReportList({126, 0}, false, groups);
        ListViewGroup->setHeaderHidden(true);
        column->addWidget(ListViewGroup, 1);
        body->addWidget(groups);
        connect(LabelAllApp, &QPushButton::clicked, this, &TFormSelectBase::ActionAppAllExecute);
        connect(LabelAppGroup, &QPushButton::clicked, this,
                &TFormSelectBase::ActionAppGroupExecute);
        connect(ListViewGroup, &QTreeWidget::itemSelectionChanged, this,
                &TFormSelectBase::GroupSelectItem);
    }

    auto *right = new QVBoxLayout;
    right->setSpacing(0);
    right->addLayout(NewListHeader(this, PanelGroupAppTitle, CheckBoxSelectAll));
    ListViewItems = NewReportList(widths, true, this);
    right->addWidget(ListViewItems, 1);
    ActionButton = new QPushButton(this);
    ActionButton->setFixedHeight(37);
    right->addWidget(ActionButton);
    body->addLayout(right, 1);

    BindSelectAll(ListViewItems, CheckBoxSelectAll, [this] { return counter(); });
    connect(ActionButton, &QPushButton::clicked, this, &TFormSelectBase::ActionExecute);
    // Enter does the window's work whatever has the focus; Esc leaves it.
    MakeDefaultButton(this, ActionButton);
}

void TFormSelectBase::ApplyTexts(const TTexts &texts) {
    PanelTitle->setText(texts.Title);
    setWindowTitle(texts.Title);
    if (LabelAllApp) {
        LabelAllApp->setText(texts.AllEntry);
        LabelAppGroup->setText(texts.GroupEntry);
    }
    counter = texts.Counter;
    CheckBoxSelectAll->setText(FormatCount(counter(), 0));
    PanelGroupAppTitle->setText(texts.Header);
    ListViewItems->setHeaderLabels(texts.Columns);
    ActionButton->setText(texts.Button);
    prompt = texts.Prompt;
}

void TFormSelectBase::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (shown)
        return;
    shown = true;
    if (ListViewGroup)
        LoadGroups();
    LoadRows(QStringLiteral("0"));
}

void TFormSelectBase::LoadGroups() {
    LoadGroupRows(ListViewGroup);
}

void TFormSelectBase::ActionAppAllExecute() {
    LabelAllApp->setChecked(true);
    LabelAppGroup->setChecked(false);
    LoadRows(QStringLiteral("0"));
}

void TFormSelectBase::ActionAppGroupExecute() {
    LabelAllApp->setChecked(false);
    LabelAppGroup->setChecked(true);
}

void TFormSelectBase::GroupSelectItem() {
    const QList<QTreeWidgetItem *> selected = ListViewGroup->selectedItems();
    if (selected.isEmpty())
        return;
    ResetSelectAll(CheckBoxSelectAll, counter());
    PanelGroupAppTitle->setText(selected.first()->text(0));
    ActionAppGroupExecute();
    LoadRows(selected.first()->text(1));
}

void TFormSelectBase::ActionExecute() {
    SelectedNames.clear();
    SelectedCaptions.clear();
    for (QTreeWidgetItem *item : CheckedItems(ListViewItems)) {
        SelectedNames.append(item->text(resultColumn));
        SelectedCaptions.append(item->text(0));
    }
    if (!SelectedNames.isEmpty()) {
        accept();
        return;
    }
    ShowMessageBox(prompt, TMessageKind::Notice);
}

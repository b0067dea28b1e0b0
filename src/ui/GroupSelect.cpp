#include "ui/GroupSelect.h"

#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "store/AppBusiness.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TFormGroupSelect::TFormGroupSelect(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormGroupSelect"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    bsSkinListViewGroup = new QTableWidget(0, 2, this);
    bsSkinListViewGroup->setObjectName(QStringLiteral("bsSkinListViewGroup"));
    bsSkinListViewGroup->setEditTriggers(QAbstractItemView::NoEditTriggers);
    bsSkinListViewGroup->setSelectionBehavior(QAbstractItemView::SelectRows);
    bsSkinListViewGroup->setSelectionMode(QAbstractItemView::SingleSelection);
    bsSkinListViewGroup->setShowGrid(true);
    bsSkinListViewGroup->horizontalHeader()->hide();
    bsSkinListViewGroup->verticalHeader()->hide();
    // The name takes the list's whole width, however wide the dialog is made.
    bsSkinListViewGroup->horizontalHeader()->setStretchLastSection(true);
    bsSkinListViewGroup->setColumnHidden(1, true); // the id: width 0, never seen

    bsSkinButtonOK = new QPushButton(this);
    bsSkinButtonOK->setObjectName(QStringLiteral("bsSkinButtonOK"));
    bsSkinButtonOK->setDefault(true);
    bsSkinButtonCancel = new QPushButton(this);
    bsSkinButtonCancel->setObjectName(QStringLiteral("bsSkinButtonCancel"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(9, 9, 9, 9);
    column->addWidget(bsSkinListViewGroup, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bsSkinButtonOK);
    buttons->addWidget(bsSkinButtonCancel);
    buttons->addStretch(1);
    column->addLayout(buttons);
    resize(320, 193);
    connect(bsSkinButtonOK, &QPushButton::clicked, this, &TFormGroupSelect::bsSkinButtonOKClick);
    connect(bsSkinButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    ApplyLanguage();
    LoadGroups();
}

void TFormGroupSelect::ApplyLanguage() {
    const auto lang = TTavLanguage::Current();
    setWindowTitle(lang->GROUP_SELECT_TITLE());
    bsSkinListViewGroup->setHorizontalHeaderLabels(
        {lang->GROUP_SELECT_COL_GROUP_NAME(), lang->GROUP_SELECT_COL_GROUP_ID()});
    bsSkinButtonOK->setText(lang->GROUP_SELECT_BTN_OK());
    bsSkinButtonCancel->setText(lang->GROUP_SELECT_BTN_CANCEL());
}

void TFormGroupSelect::LoadGroups() {
    bsSkinListViewGroup->setUpdatesEnabled(false);
    bsSkinListViewGroup->setRowCount(0);
    const QList<TGroupInfo> groups = GetGroups();
    bsSkinListViewGroup->setRowCount(int(groups.size()));
    for (int row = 0; row < groups.size(); ++row) {
        bsSkinListViewGroup->setItem(row, 0, new QTableWidgetItem(groups[row].GroupName));
        bsSkinListViewGroup->setItem(row, 1, new QTableWidgetItem(groups[row].Id));
    }
    // The first group is chosen from the start, so OK takes what the list shows as chosen.
    if (!groups.isEmpty())
        bsSkinListViewGroup->selectRow(0);
    bsSkinListViewGroup->setUpdatesEnabled(true);
}

void TFormGroupSelect::bsSkinButtonOKClick() {
    const QList<QTableWidgetItem *> selected = bsSkinListViewGroup->selectedItems();
    if (!selected.isEmpty()) {
        const int row = selected.first()->row();
        SelectedGroupId = bsSkinListViewGroup->item(row, 1)->text();
        SelectedGroupName = bsSkinListViewGroup->item(row, 0)->text();
        accept();
        return;
    }
    ShowMessageBox(TTavLanguage::Current()->GROUP_SELECT_PROMPT_SELECT_GROUP(),
                   TMessageKind::Notice);
    bsSkinListViewGroup->setFocus();
}

#include "ui/GroupEdit.h"

#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "store/AppBusiness.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFormGroupEdit::TFormGroupEdit(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormGroupEdit"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    bsSkinLabelGroupName = new QLabel(this);
    bsSkinLabelGroupName->setObjectName(QStringLiteral("bsSkinLabelGroupName"));
    bsSkinEditGroupName = new QLineEdit(this);
    bsSkinEditGroupName->setObjectName(QStringLiteral("bsSkinEditGroupName"));
    bsSkinEditGroupName->setMaxLength(32767); // the widget's most: no limit of our own

    bsSkinButtonOK = new QPushButton(this);
    bsSkinButtonOK->setObjectName(QStringLiteral("bsSkinButtonOK"));
    bsSkinButtonOK->setDefault(true);
    bsSkinButtonCancel = new QPushButton(this);
    bsSkinButtonCancel->setObjectName(QStringLiteral("bsSkinButtonCancel"));

    // Laid out, not placed: a longer text in another language widens the dialog instead of
    // running under its neighbour.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(bsSkinLabelGroupName);
    column->addWidget(bsSkinEditGroupName);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bsSkinButtonOK);
    buttons->addWidget(bsSkinButtonCancel);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    resize(292, 135);
    connect(bsSkinButtonOK, &QPushButton::clicked, this, &TFormGroupEdit::bsSkinButtonOKClick);
    connect(bsSkinButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    ApplyLanguage();
    EditGroupId.clear();
}

void TFormGroupEdit::ApplyLanguage() {
    const auto lang = TTavLanguage::Current();
    setWindowTitle(EditGroupId.isEmpty() ? lang->GROUP_EDIT_TITLE()
                                         : lang->GROUP_EDIT_TITLE_RENAME());
    bsSkinLabelGroupName->setText(lang->GROUP_EDIT_GROUP_NAME());
    bsSkinButtonOK->setText(lang->GROUP_EDIT_BTN_OK());
    bsSkinButtonCancel->setText(lang->GROUP_EDIT_BTN_CANCEL());
}

void TFormGroupEdit::bsSkinButtonOKClick() {
    const auto lang = TTavLanguage::Current();
    const QString name = bsSkinEditGroupName->text().trimmed();
    bsSkinEditGroupName->setText(name);
    if (name.isEmpty()) {
        ShowMessageBox(lang->GROUP_EDIT_PROMPT_ENTER_GROUP_NAME(), TMessageKind::Notice);
        bsSkinEditGroupName->setFocus();
        return;
    }
    const bool renaming = !EditGroupId.isEmpty();
    if (renaming ? RenameGroup(EditGroupId, name) : AddGroup(name)) {
        accept();
        return;
    }
    ShowMessageBox(renaming ? lang->GROUP_EDIT_PROMPT_UPDATE_GROUP_FAILED()
                            : lang->GROUP_EDIT_PROMPT_CREATE_GROUP_FAILED(),
                   TMessageKind::Notice);
    bsSkinEditGroupName->setFocus();
}

#include "ui/GroupEdit.h"

#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "store/AppBusiness.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TFormGroupEdit::TFormGroupEdit(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormGroupEdit"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(292, 135);

    bsSkinLabelGroupName = new QLabel(this);
    bsSkinLabelGroupName->setObjectName(QStringLiteral("bsSkinLabelGroupName"));
    bsSkinLabelGroupName->setGeometry(24, 24, 247, 21);
    bsSkinEditGroupName = new QLineEdit(this);
    bsSkinEditGroupName->setObjectName(QStringLiteral("bsSkinEditGroupName"));
    bsSkinEditGroupName->setGeometry(24, 51, 247, 19);
    bsSkinEditGroupName->setMaxLength(32767); // the widget's most: no limit of our own

    bsSkinButtonOK = new QPushButton(this);
    bsSkinButtonOK->setObjectName(QStringLiteral("bsSkinButtonOK"));
    bsSkinButtonOK->setGeometry(72, 76, 75, 25);
    bsSkinButtonOK->setDefault(true);
    bsSkinButtonCancel = new QPushButton(this);
    bsSkinButtonCancel->setObjectName(QStringLiteral("bsSkinButtonCancel"));
    bsSkinButtonCancel->setGeometry(153, 76, 75, 25);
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

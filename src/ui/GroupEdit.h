#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// Creates a group (EditGroupId empty) or renames the group EditGroupId. With Accepted the
// library holds the change and the edit box the trimmed name that was stored.
class TFormGroupEdit : public QDialog {
    Q_OBJECT
public:
    explicit TFormGroupEdit(QWidget *parent = nullptr);

    QLabel *bsSkinLabelGroupName = nullptr;
    QLineEdit *bsSkinEditGroupName = nullptr;
    QPushButton *bsSkinButtonOK = nullptr;
    QPushButton *bsSkinButtonCancel = nullptr;

    QString EditGroupId;

    // The title says which of the two it does: call again once EditGroupId is set.
    void ApplyLanguage();

public slots:
    void bsSkinButtonOKClick();
};

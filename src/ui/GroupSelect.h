#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QTableWidget;

// Picks one app group of the library. With Accepted, SelectedGroupId and SelectedGroupName
// hold the picked group.
class TFormGroupSelect : public QDialog {
    Q_OBJECT
public:
    explicit TFormGroupSelect(QWidget *parent = nullptr);

    QTableWidget *bsSkinListViewGroup = nullptr;
    QPushButton *bsSkinButtonOK = nullptr;
    QPushButton *bsSkinButtonCancel = nullptr;

    QString SelectedGroupId;
    QString SelectedGroupName;

    void ApplyLanguage();
    void LoadGroups();

public slots:
    void bsSkinButtonOKClick();
};

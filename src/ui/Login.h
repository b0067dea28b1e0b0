#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class TClickLabel;

// The password window shown once at start-up. It ends with Accepted only after the library
// confirmed the password; Esc and the cancel label end it with Rejected. Retries are not
// limited.
class TFormLogin : public QDialog {
    Q_OBJECT
public:
    explicit TFormLogin(QWidget *parent = nullptr);

    QLabel *ImageLogin = nullptr;
    QLabel *LabelTitle = nullptr;
    QLabel *LabelLoginInfo = nullptr;
    QLabel *LabelEnterPassword = nullptr;
    QLineEdit *EditPassword = nullptr;
    TClickLabel *LabelLogin = nullptr;
    TClickLabel *LabelCancel = nullptr;

    void ApplyLanguage();

public slots:
    void LabelLoginClick();
    void LabelCancelClick();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

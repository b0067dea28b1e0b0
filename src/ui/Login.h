#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class TClickLabel;
class TTavLanguage;
struct TDbProblem;

// The operator's message for a library database that cannot serve, naming the file.
QString DatabaseProblemText(const TTavLanguage &lang, const QString &path,
                            const TDbProblem &problem);

// The password window shown once at start-up. It ends with Accepted only after the library
// confirmed the password; Esc and the cancel label end it with Rejected. Retries are not
// limited. A library database that did not open is told before the window shows, and the
// login then ends with Rejected at once: no password could ever match.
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
    int exec() override;

public slots:
    void LabelLoginClick();
    void LabelCancelClick();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

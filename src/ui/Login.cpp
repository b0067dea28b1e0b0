#include "ui/Login.h"

#include "common/TavFunction.h"
#include "common/TavLanguage.h"
#include "store/AppBusiness.h"
#include "store/DbMain.h"
#include "ui/Artwork.h"
#include "ui/ClickLabel.h"

#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

namespace {

QFont HeiFont(int pixels) {
    QFont font(QStringLiteral("黑体"));
    font.setPixelSize(pixels);
    return font;
}

} // namespace

QString DatabaseProblemText(const TTavLanguage &lang, const QString &path,
                            const TDbProblem &problem) {
    QString format;
    switch (problem.Fault) {
    case TDbFault::Missing:
        format = lang.LOGIN_PROMPT_DATABASE_MISSING();
        break;
    case TDbFault::CannotOpen:
        format = lang.LOGIN_PROMPT_DATABASE_CANNOT_OPEN();
        break;
    case TDbFault::Empty:
        format = lang.LOGIN_PROMPT_DATABASE_EMPTY();
        break;
    case TDbFault::Damaged:
        format = lang.LOGIN_PROMPT_DATABASE_DAMAGED();
        break;
    case TDbFault::MissingTable:
        format = lang.LOGIN_PROMPT_DATABASE_NO_TABLE();
        break;
    case TDbFault::MissingColumn:
        format = lang.LOGIN_PROMPT_DATABASE_NO_COLUMN();
        break;
    case TDbFault::NoPassword:
        format = lang.LOGIN_PROMPT_DATABASE_NO_PASSWORD();
        break;
    case TDbFault::Locked:
        format = lang.LOGIN_PROMPT_DATABASE_LOCKED();
        break;
    case TDbFault::None:
    case TDbFault::Failed:
        format = lang.LOGIN_PROMPT_DATABASE_FAILED();
        break;
    }
    return TTavLanguage::Format(format, {QDir::toNativeSeparators(path), problem.Detail});
}

TFormLogin::TFormLogin(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormLogin"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(600, 373);

    ImageLogin = new QLabel(this);
    ImageLogin->setObjectName(QStringLiteral("ImageLogin"));
    ImageLogin->setGeometry(0, 0, 600, 373);
    ImageLogin->setPixmap(Artwork::LoginBackground());

    auto label = [this](const char *name, QRect geometry, int pixels,
                        Qt::Alignment align) -> QLabel * {
        auto *l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(geometry);
        l->setFont(HeiFont(pixels));
        l->setAlignment(align);
        return l;
    };
    LabelTitle = label("LabelTitle", QRect(80, 16, 497, 24), 24, Qt::AlignCenter);
    LabelLoginInfo = label("LabelLoginInfo", QRect(280, 104, 268, 21), 16, Qt::AlignCenter);
    LabelEnterPassword =
        label("LabelEnterPassword", QRect(280, 186, 268, 21), 14, Qt::AlignLeft | Qt::AlignVCenter);

    // No frame, masked with "*", and the picture behind it shows through (the box's own
    // background is transparent over the picture label).
    EditPassword = new QLineEdit(this);
    EditPassword->setObjectName(QStringLiteral("EditPassword"));
    EditPassword->setGeometry(329, 233, 209, 16);
    EditPassword->setFrame(false);
    EditPassword->setEchoMode(QLineEdit::Password);
    EditPassword->setStyleSheet(QStringLiteral(
        "QLineEdit { background: transparent; color: white; lineedit-password-character: 42; }"));

    for (auto [field, name, geometry] :
         {std::tuple{&LabelLogin, "LabelLogin", QRect(280, 281, 128, 48)},
          std::tuple{&LabelCancel, "LabelCancel", QRect(422, 281, 133, 48)}}) {
        auto *l = new TClickLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(geometry);
        l->setFont(HeiFont(21));
        l->setAlignment(Qt::AlignCenter);
        *field = l;
    }
    connect(LabelLogin, &TClickLabel::clicked, this, &TFormLogin::LabelLoginClick);
    connect(LabelCancel, &TClickLabel::clicked, this, &TFormLogin::LabelCancelClick);

    // Key preview: the window sees the keys of its controls first.
    EditPassword->installEventFilter(this);

    ApplyLanguage();

    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TFormLogin::ApplyLanguage() {
    const auto lang = TTavLanguage::Current();
    LabelTitle->setText(lang->LOGIN_TITLE());
    LabelLoginInfo->setText(lang->LOGIN_LOGIN_INFO());
    LabelEnterPassword->setText(lang->LOGIN_ENTER_PASSWORD());
    LabelLogin->setText(lang->LOGIN_LOGIN());
    LabelCancel->setText(lang->LOGIN_CANCEL());
}

int TFormLogin::exec() {
    if (!Db.IsOpen()) {
        ShowMessageBox(
            DatabaseProblemText(*TTavLanguage::Current(), Db.DatabasePath(), Db.OpenProblem()),
            TMessageKind::Notice);
        setResult(Rejected);
        return Rejected;
    }
    return QDialog::exec();
}

void TFormLogin::showEvent(QShowEvent *event) {
    // Every label transparent and white, so the picture shows behind its text.
    for (QLabel *l : {LabelTitle, LabelLoginInfo, LabelEnterPassword,
                      static_cast<QLabel *>(LabelLogin), static_cast<QLabel *>(LabelCancel)}) {
        l->setAttribute(Qt::WA_TranslucentBackground);
        l->setStyleSheet(QStringLiteral("QLabel { background: transparent; color: white; }"));
    }
    QDialog::showEvent(event);
    EditPassword->setFocus();
}

void TFormLogin::LabelLoginClick() {
    const auto lang = TTavLanguage::Current();
    const QString password = EditPassword->text(); // as typed, blanks included
    if (password.isEmpty()) {
        ShowMessageBox(lang->LOGIN_PROMPT_PLEASE_ENTER_PASSWORD(), TMessageKind::Notice);
        EditPassword->setFocus();
        return;
    }
    if (CheckPassword(password)) {
        accept();
        return;
    }
    // A library that could not be read (locked past the waiting time) did not refuse the
    // password: the operator may try again once the other program lets go.
    if (const TDbProblem problem = TDb::LastProblem()) {
        ShowMessageBox(DatabaseProblemText(*lang, Db.DatabasePath(), problem),
                       TMessageKind::Notice);
        EditPassword->setFocus();
        return;
    }
    ShowMessageBox(lang->LOGIN_PROMPT_PASSWORD_ERROR(), TMessageKind::Notice);
    EditPassword->clear();
    EditPassword->setFocus();
}

void TFormLogin::LabelCancelClick() {
    reject();
}

bool TFormLogin::eventFilter(QObject *watched, QEvent *event) {
    // On the press, not the release: the release of the key that closed a message box
    // would otherwise start the next attempt (or, for Esc, end the login).
    if (watched == EditPassword && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            LabelLoginClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

#include "ui/WidgetHandlers.h"

#include "common/TavConst.h"
#include "common/TavFunction.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>

namespace {

// Windows button sets (the low four bits of the flags) in the order the buttons show.
struct TButtonSet {
    QList<QMessageBox::StandardButton> Buttons;
};

TButtonSet ButtonsOf(unsigned short flags) {
    switch (flags & 0x0F) {
    case Mb::OkCancel:
        return {{QMessageBox::Ok, QMessageBox::Cancel}};
    case 2: // abort, retry, ignore
        return {{QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore}};
    case 3: // yes, no, cancel
        return {{QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}};
    case Mb::YesNo:
        return {{QMessageBox::Yes, QMessageBox::No}};
    case 5: // retry, cancel
        return {{QMessageBox::Retry, QMessageBox::Cancel}};
    default:
        return {{QMessageBox::Ok}};
    }
}

QMessageBox::Icon IconOf(unsigned short flags) {
    switch (flags & 0xF0) {
    case Mb::IconError:
        return QMessageBox::Critical;
    case Mb::IconQuestion:
        return QMessageBox::Question;
    case Mb::IconWarning:
        return QMessageBox::Warning;
    case Mb::IconInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int IdOf(int button, unsigned short flags) {
    switch (button) {
    case QMessageBox::Ok:
        return Id::Ok;
    case QMessageBox::Cancel:
        return Id::Cancel;
    case QMessageBox::Abort:
        return Id::Abort;
    case QMessageBox::Retry:
        return Id::Retry;
    case QMessageBox::Ignore:
        return Id::Ignore;
    case QMessageBox::Yes:
        return Id::Yes;
    case QMessageBox::No:
        return Id::No;
    default:
        // Closed with Esc or the window's close mark: what Windows answers for such a box.
        return (flags & 0x0F) == Mb::YesNo ? Id::No : Id::Cancel;
    }
}

} // namespace

int ShowQtMessageBox(const QString &caption, const QString &text, unsigned short flags) {
    QMessageBox box(IconOf(flags), caption, text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    const TButtonSet set = ButtonsOf(flags);
    for (QMessageBox::StandardButton b : set.Buttons)
        box.addButton(b);
    box.setDefaultButton(set.Buttons.first());
    if (set.Buttons.contains(QMessageBox::Cancel))
        box.setEscapeButton(QMessageBox::Cancel);
    else if (set.Buttons.contains(QMessageBox::No))
        box.setEscapeButton(QMessageBox::No);
    else
        box.setEscapeButton(set.Buttons.first());
    box.exec();
    return IdOf(box.standardButton(box.clickedButton()), flags);
}

void InstallWidgetHandlers() {
    SetMessageBoxHandler(&ShowQtMessageBox);

    SetFolderPickerHandler([](const QString &startFolder) {
        return QFileDialog::getExistingDirectory(QApplication::activeWindow(),
                                                 QStringLiteral("请选择目录..."), startFolder);
    });

    // One dialog per copy: it appears when a copy runs longer than a moment and goes away
    // when the last byte is done or the operator cancels.
    SetCopyProgressHandler([](qint64 done, qint64 total) {
        static QPointer<QProgressDialog> dialog;
        if (!dialog) {
            if (done >= total)
                return true;
            dialog = new QProgressDialog(QString(), QObject::tr("Cancel"), 0, 1000,
                                         QApplication::activeWindow());
            dialog->setWindowTitle(ApplicationTitle());
            dialog->setWindowModality(Qt::ApplicationModal);
            dialog->setMinimumDuration(500);
            dialog->setAutoClose(false);
            dialog->setAutoReset(false);
        }
        const int value = total > 0 ? int(done * 1000 / total) : 1000;
        dialog->setValue(value);
        QApplication::processEvents();
        const bool goOn = !dialog->wasCanceled();
        if (!goOn || done >= total) {
            dialog->deleteLater();
            dialog = nullptr;
        }
        return goOn;
    });
}

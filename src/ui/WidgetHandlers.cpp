#include "ui/WidgetHandlers.h"

#include "common/TavFunction.h"
#include "common/TavLanguage.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>

TAnswer ShowQtMessageBox(const QString &caption, const QString &text, TMessageKind kind) {
    const bool question = kind != TMessageKind::Notice;
    QMessageBox box(question ? QMessageBox::Question : QMessageBox::Information, caption, text,
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setDefaultButton(kind == TMessageKind::CautiousQuestion ? QMessageBox::No
                         : question                             ? QMessageBox::Yes
                                                                : QMessageBox::Ok);
    box.setEscapeButton(question ? QMessageBox::No : QMessageBox::Ok);
    box.exec();
    if (!question)
        return TAnswer::Ok;
    // Esc and the close mark count as No.
    return box.standardButton(box.clickedButton()) == QMessageBox::Yes ? TAnswer::Yes : TAnswer::No;
}

void InstallWidgetHandlers() {
    SetMessageBoxHandler(&ShowQtMessageBox);

    SetFolderPickerHandler([](const QString &startFolder) {
        return QFileDialog::getExistingDirectory(QApplication::activeWindow(), SelectFolderTitle(),
                                                 startFolder);
    });

    // One dialog per copy: it appears when a copy runs longer than a moment and goes away
    // when the last byte is done or the operator cancels.
    SetCopyProgressHandler([](qint64 done, qint64 total) {
        static QPointer<QProgressDialog> dialog;
        if (!dialog) {
            if (done >= total)
                return true;
            dialog = new QProgressDialog(QString(), TTavLanguage::Current()->SYSTEM_BTN_CANCEL(), 0,
                                         1000, QApplication::activeWindow());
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
            // Gone at once, not at the next turn of the event loop: the result's message
            // comes right after the last byte.
            dialog->hide();
            dialog->deleteLater();
            dialog = nullptr;
        }
        return goOn;
    });
}

#include "UiTestSupport.h"
#include "ui/DeviceGrid.h"

#include <QAbstractScrollArea>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>

#include "../support/TestSupport.h"
#include "common/TavFunction.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

bool UseOwnAdbCopy(const QString &folder) {
    const QString tools = folder + QStringLiteral("tools");
    if (!QFile::remove(tools) || !QDir().mkpath(tools) ||
        !QFile::copy(BinDir() + QStringLiteral("tools/adb"), tools + QStringLiteral("/adb")))
        return false;
    for (const char *tool : {"aapt", "7z"})
        QFile::link(BinDir() + QStringLiteral("tools/") + QString::fromLatin1(tool),
                    tools + QLatin1Char('/') + QString::fromLatin1(tool));
    return true;
}

void AnswerModal(std::function<void(QWidget *)> act) {
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget *window = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(window);
        }
    });
    timer->start();
}

struct TMessageRecorder::TFormer {
    TMessageBoxHandler Handler;
};

TMessageRecorder::TMessageRecorder(TAnswer answer) : Answer(answer), former(new TFormer) {
    former->Handler =
        SetMessageBoxHandler([this](const QString &, const QString &text, TMessageKind kind) {
            Shown.append({text, kind});
            return Answer;
        });
}

TMessageRecorder::~TMessageRecorder() {
    SetMessageBoxHandler(former->Handler);
    delete former;
}

QStringList TMessageRecorder::Texts() const {
    QStringList texts;
    for (const auto &[text, kind] : Shown)
        texts.append(text);
    return texts;
}

QStringList ClippedTexts(const QWidget *window) {
    QStringList clipped;
    auto name = [](const QWidget *w) {
        return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                         : w->objectName();
    };
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->wordWrap() ||
            label->textFormat() == Qt::RichText)
            continue;
        for (const QString &line : label->text().split(u'\n'))
            if (label->fontMetrics().horizontalAdvance(line) > label->contentsRect().width())
                clipped.append(name(label) + QStringLiteral(": ") + line);
    }
    for (const QPushButton *button : window->findChildren<QPushButton *>()) {
        if (!button->isVisible() || button->text().isEmpty())
            continue;
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        if (button->fontMetrics().horizontalAdvance(button->text()) + icon > button->width())
            clipped.append(name(button) + QStringLiteral(": ") + button->text());
    }
    for (const QHeaderView *header : window->findChildren<QHeaderView *>()) {
        if (!header->isVisible())
            continue;
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i) || header->sectionSize(i) == 0)
                continue;
            const QString text = header->model()->headerData(i, header->orientation()).toString();
            if (header->fontMetrics().horizontalAdvance(text) > header->sectionSize(i))
                clipped.append(name(header->parentWidget()) + QStringLiteral(" header: ") + text);
        }
    }
    return clipped;
}

QStringList OverlappingWidgets(const QWidget *window) {
    QStringList found;
    auto name = [](const QWidget *w) {
        return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                         : w->objectName();
    };
    QList<const QWidget *> parents{window};
    for (const QWidget *w : window->findChildren<QWidget *>())
        parents.append(w);
    for (const QWidget *parent : parents) {
        if (!parent->isVisible())
            continue;
        // What a scroll area shows of its content is its own business.
        if (const auto *area = qobject_cast<const QAbstractScrollArea *>(parent->parentWidget());
            area && area->viewport() == parent)
            continue;
        QList<const QWidget *> children;
        for (QObject *object : parent->children()) {
            const auto *child = qobject_cast<const QWidget *>(object);
            if (!child || child->isWindow() || !child->isVisible())
                continue;
            const auto *picture = qobject_cast<const QLabel *>(child);
            if (picture && !picture->pixmap().isNull() && child->geometry() == parent->rect())
                continue;
            children.append(child);
        }
        for (qsizetype i = 0; i < children.size(); ++i) {
            if (!parent->rect().contains(children[i]->geometry()))
                found.append(name(children[i]) + QStringLiteral(" outside ") + name(parent));
            for (qsizetype j = i + 1; j < children.size(); ++j)
                if (children[i]->geometry().intersects(children[j]->geometry()))
                    found.append(name(children[i]) + QStringLiteral(" / ") + name(children[j]));
        }
    }
    return found;
}

int RowOfSerial(const TDeviceGridModel &model, const QString &serial) {
    for (int row = model.rowCount() - 1; row >= 0; --row)
        if (model.Serial(row) == serial)
            return row;
    return -1;
}

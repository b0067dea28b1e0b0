#include "UiTestSupport.h"

#include "common/TavFunction.h"

#include <QApplication>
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

TMessageRecorder::TMessageRecorder(int answer) : former(new TFormer) {
    former->Handler = SetMessageBoxHandler(
        [this, answer](const QString &, const QString &text, unsigned short flags) {
            Shown.append({text, flags});
            return answer;
        });
}

TMessageRecorder::~TMessageRecorder() {
    SetMessageBoxHandler(former->Handler);
    delete former;
}

QStringList TMessageRecorder::Texts() const {
    QStringList texts;
    for (const auto &[text, flags] : Shown)
        texts.append(text);
    return texts;
}

#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <utility>

class QWidget;

// True when something accepts connections on the loopback port.
bool Listening(int port);

// Calls act with the next modal window once it is up.
void AnswerModal(std::function<void(QWidget *)> act);

// Answers every message box with the given button and keeps the texts shown, for as long
// as it lives (the former handler comes back afterwards).
class TMessageRecorder {
public:
    explicit TMessageRecorder(int answer = 1);
    ~TMessageRecorder();
    TMessageRecorder(const TMessageRecorder &) = delete;
    TMessageRecorder &operator=(const TMessageRecorder &) = delete;

    QList<std::pair<QString, unsigned short>> Shown; // text, flags
    QStringList Texts() const;

private:
    struct TFormer;
    TFormer *former;
};

#pragma once

#include "common/TavFunction.h"

#include <QList>
#include <QString>

#include <functional>
#include <utility>

class QWidget;
class TDeviceGridModel;

// True when something accepts connections on the loopback port.
bool Listening(int port);

// The last row of the grid whose tablet has this serial, -1 when none.
int RowOfSerial(const TDeviceGridModel &model, const QString &serial);

// Every visible text of window and its children that is wider than its box: labels (not
// word-wrapped), push buttons (with their icons) and header sections, each as
// "object name: text".
QStringList ClippedTexts(const QWidget *window);

// Visible widgets of window that overlap a visible sibling or reach out of their parent, each
// as "name / name" or "name outside"; a picture label covering its whole parent is taken as
// the background the others lie on.
QStringList OverlappingWidgets(const QWidget *window);

// Calls act with the next modal window once it is up.
void AnswerModal(std::function<void(QWidget *)> act);

// Makes folder + "tools" a folder of its own holding a copy of the built adb (and links to
// aapt and 7z): stopping "our" adb server then reaches only servers started from there.
bool UseOwnAdbCopy(const QString &folder);

// Answers every message box with Answer and keeps the texts shown, for as long as it lives
// (the former handler comes back afterwards).
class TMessageRecorder {
public:
    explicit TMessageRecorder(TAnswer answer = TAnswer::Ok);
    TAnswer Answer;
    ~TMessageRecorder();
    TMessageRecorder(const TMessageRecorder &) = delete;
    TMessageRecorder &operator=(const TMessageRecorder &) = delete;

    QList<std::pair<QString, TMessageKind>> Shown;
    QStringList Texts() const;

private:
    struct TFormer;
    TFormer *former;
};

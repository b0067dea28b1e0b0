#pragma once

#include <QList>
#include <QString>

#include <utility>

// Copies the delivered bin/data/data.db to folder + "data/data.db" (folder ends in "/").
// Gives the copy's path, empty when the copy failed.
QString CopyDeliveredDatabase(const QString &folder);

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

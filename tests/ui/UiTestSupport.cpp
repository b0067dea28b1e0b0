#include "UiTestSupport.h"

#include "../support/TestSupport.h"
#include "common/TavFunction.h"

#include <QDir>
#include <QFile>
#include <QStringList>

QString CopyDeliveredDatabase(const QString &folder) {
    const QString target = folder + QStringLiteral("data/data.db");
    QDir().mkpath(folder + QStringLiteral("data"));
    QFile::remove(target);
    if (!QFile::copy(BinDir() + QStringLiteral("data/data.db"), target))
        return QString();
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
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

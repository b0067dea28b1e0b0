#include "common/Messages.h"

#include "common/TavConst.h"

#include <mutex>

namespace {
std::mutex handlerLock;
TMessageBoxHandler messageBoxHandler;
TFolderPickerHandler folderPickerHandler;
TCopyProgressHandler copyProgressHandler;
QString applicationTitle;
} // namespace

TCopyProgressHandler CurrentCopyProgressHandler() {
    std::lock_guard lock(handlerLock);
    return copyProgressHandler;
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler) {
    std::lock_guard lock(handlerLock);
    std::swap(handler, messageBoxHandler);
    return handler;
}

void SetApplicationTitle(const QString &title) {
    std::lock_guard lock(handlerLock);
    applicationTitle = title;
}

QString ApplicationTitle() {
    std::lock_guard lock(handlerLock);
    return applicationTitle;
}

int ShowMessageBox(const QString &text, unsigned short flags) {
    if (flags == 0)
        flags |= Mb::IconInformation;
    else if (flags >= 1 && flags <= 5)
        flags |= Mb::IconQuestion;
    TMessageBoxHandler handler;
    QString caption;
    {
        std::lock_guard lock(handlerLock);
        handler = messageBoxHandler;
        caption = applicationTitle;
    }
    if (handler)
        return handler(caption, text, flags);
    // Nobody to ask: a question is answered No, so nothing starts unasked.
    switch (flags & 0xF) {
    case Mb::Ok:
        return Id::Ok;
    case 3: // Yes/No/Cancel
    case Mb::YesNo:
        return Id::No;
    default:
        return Id::Cancel;
    }
}

QString SelectFolderTitle() {
    return QStringLiteral("请选择目录...");
}

QString SelectFolder(const QString &startFolder) {
    TFolderPickerHandler handler;
    {
        std::lock_guard lock(handlerLock);
        handler = folderPickerHandler;
    }
    if (!handler)
        return QString();
    QString folder = handler(startFolder);
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

TFolderPickerHandler SetFolderPickerHandler(TFolderPickerHandler handler) {
    std::lock_guard lock(handlerLock);
    std::swap(handler, folderPickerHandler);
    return handler;
}

TCopyProgressHandler SetCopyProgressHandler(TCopyProgressHandler handler) {
    std::lock_guard lock(handlerLock);
    std::swap(handler, copyProgressHandler);
    return handler;
}

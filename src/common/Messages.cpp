#include "common/Messages.h"

#include "common/TavLanguage.h"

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

TAnswer ShowMessageBox(const QString &text, TMessageKind kind) {
    TMessageBoxHandler handler;
    QString caption;
    {
        std::lock_guard lock(handlerLock);
        handler = messageBoxHandler;
        caption = applicationTitle;
    }
    if (handler)
        return handler(caption, text, kind);
    return kind == TMessageKind::Notice ? TAnswer::Ok : TAnswer::No;
}

QString SelectFolderTitle() {
    return TTavLanguage::Current()->SYSTEM_SELECT_FOLDER();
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

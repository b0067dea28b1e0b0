#include "common/TavFunction.h"

#include "common/Global.h"
#include "common/TavConst.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// ---- Tool runner -------------------------------------------------------------------------

namespace {
bool CanMakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    close(fds[0]);
    close(fds[1]);
    return true;
}
} // namespace

TRunResult RunTool(const QStringList &argv, const TRunOptions &options) {
    const int timeoutMs = options.TimeoutMs;
    const QString &stopText = options.StopText;
    TRunResult result;
    if (options.Stop.stop_requested()) {
        result.Stopped = true;
        return result;
    }
    if (argv.isEmpty())
        return result;
    // A tool that is not there is not a failure of the runner: the callers see no output.
    const QFileInfo tool(argv.first());
    if (!tool.exists() || tool.isDir())
        return result;

    QProcess process;
    // One pipe for both streams keeps what the tool wrote in the order it wrote it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProgram(argv.first());
    process.setArguments(argv.mid(1));
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        const QString why = process.errorString();
        // The child reports a failed exec ("execvp: Exec format error", "... Permission
        // denied"): the tool cannot be started, which callers see as no output.
        if (why.startsWith(QStringLiteral("execv")))
            return result;
        // Anything else failed on our side (descriptors, fork). Qt's text does not tell a
        // pipe apart from the rest, so ask the system whether a pipe can be made now.
        result.Output =
            CanMakePipe() ? QStringLiteral("Execute error") : QStringLiteral("CreatePipe error");
        OutputDebugString(result.Output + QStringLiteral("\r\n") + why);
        return result;
    }

    // The end of output is the end of the process, not end-of-file on the pipe: a daemon
    // the tool leaves behind (adb's server) may hold the pipe open. With a stop text the
    // output is looked at while the tool runs.
    const QByteArray stop = stopText.toUtf8();
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    QByteArray bytes;
    for (;;) {
        int slice = deadline.isForever() ? -1 : int(std::max<qint64>(0, deadline.remainingTime()));
        if (!stop.isEmpty() || options.Stop.stop_possible())
            slice = slice < 0 ? 50 : std::min(slice, 50);
        const bool finished = process.waitForFinished(slice);
        bytes += process.readAll();
        if (finished)
            break;
        if (process.state() == QProcess::NotRunning) {
            if (process.error() == QProcess::ReadError) {
                OutputDebugString(QStringLiteral("Execute error\r\n") + process.errorString());
                result.Output = QStringLiteral("Execute error");
                return result;
            }
            break;
        }
        if (options.Stop.stop_requested()) {
            result.Stopped = true;
            process.kill();
            process.waitForFinished(-1);
            break;
        }
        const bool sawStop = !stop.isEmpty() && bytes.contains(stop);
        if (sawStop || deadline.hasExpired()) {
            (sawStop ? result.SawStopText : result.TimedOut) = true;
            OutputDebugString((sawStop
                                   ? QStringLiteral("Tool stopped on \"%1\": ").arg(stopText)
                                   : QStringLiteral("Tool killed after %1 ms: ").arg(timeoutMs)) +
                              argv.join(QLatin1Char(' ')));
            process.kill();
            process.waitForFinished(-1);
            break;
        }
    }
    bytes += process.readAll();
    // Decoded once as a whole, so a multi-byte sequence split across reads stays whole.
    result.Output = QString::fromUtf8(bytes);
    return result;
}

QString RunAndCapture(const QStringList &argv, int timeoutMs) {
    return RunTool(argv, {timeoutMs, {}, {}}).Output;
}

QStringList SplitLines(const QString &text, const QString &separator) {
    QString s = text;
    const qsizetype nul = s.indexOf(QChar(u'\0'));
    if (nul >= 0)
        s.truncate(nul);
    if (!separator.isEmpty())
        s.replace(separator, QStringLiteral("\r\n"));

    QStringList lines;
    QString current;
    bool pending = false; // text or a break seen since the last entry was closed
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < s.size() && s.at(i + 1) == u'\n')
                ++i;
            lines.append(current);
            current.clear();
            pending = false;
        } else {
            current.append(c);
            pending = true;
        }
    }
    if (pending)
        lines.append(current);
    return lines;
}

QString ToolPath(const QString &name) {
    return ProgramDir + QStringLiteral("tools/") + name;
}

QString ShellQuote(const QString &value) {
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// ---- Messages to the operator ------------------------------------------------------------

namespace {
std::mutex handlerLock;
TMessageBoxHandler messageBoxHandler;
TFolderPickerHandler folderPickerHandler;
TCopyProgressHandler copyProgressHandler;
QString applicationTitle;
} // namespace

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

// ---- Text and names ----------------------------------------------------------------------

QString StrToMD5(const QString &text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString BracketFileName(const QString &name) {
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > slash ? name.mid(dot) : QString();
    if (extension.isEmpty())
        return QStringLiteral("[%1]").arg(name);
    return QStringLiteral("[%1]%2").arg(name.left(name.indexOf(extension)), extension);
}

QByteArray ToUTF8(const QString &text) {
    return text.toUtf8();
}

// ---- Files and folders -------------------------------------------------------------------

void FindFiles(const QString &folder, const QString &mask, QStringList *list) {
    if (!list)
        return;
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QDir dir(base);
    const QFileInfoList entries = dir.entryInfoList(
        {mask}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            FindFiles(base + entry.fileName(), mask, list);
        else if (!entry.isDir())
            list->append(base + entry.fileName());
    }
}

QString GetTempDir() {
    QString dir = QDir::tempPath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString GetLocalAppDataDir() {
    QString dir = qEnvironmentVariable("XDG_DATA_HOME");
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share");
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString GetShortPath(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists())
        return QString();
    return info.canonicalFilePath();
}

qint64 FileSizeOf(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

QString FormatFileSize(qint64 size) {
    if (size < 1024)
        return QStringLiteral("%1B").arg(size);
    if (size < 1048576)
        return QString::asprintf("%.2fK", double(size) / 1024.0);
    if (size < 1073741824)
        return QString::asprintf("%.2fM", double(size) / 1048576.0);
    return QString::asprintf("%.2fG", double(size) / 1073741824.0);
}

QString GetLastPathPart(const QString &path) {
    const QStringList parts = SplitLines(path, QStringLiteral("/"));
    if (parts.isEmpty())
        return QString();
    if (!parts.last().isEmpty())
        return parts.last();
    if (parts.size() >= 2)
        return parts.at(parts.size() - 2);
    return QString();
}

int GetFileKind(const QString &extension) {
    static const QList<QPair<int, QStringList>> kinds = {
        {FileKindVideo, {".avi", ".flv", ".mp4", ".mpg", ".wmv"}},
        {FileKindAudio, {".mp3", ".wav", ".mid"}},
        {FileKindPicture, {".jpg", ".jpeg", ".bmp", ".png", ".gif", ".psd"}},
        {FileKindDocument, {".doc", ".docx", ".rtf"}},
        {FileKindSpreadsheet, {".xls", ".xlsx"}},
        {FileKindPresentation, {".ppt", ".pptx"}},
        {FileKindArchive, {".rar", ".zip"}},
        {FileKindText, {".txt", ".ini", ".log"}},
        {FileKindPdf, {".pdf"}},
    };
    if (extension.isEmpty())
        return FileKindNoExtension;
    const QString lower = extension.toLower();
    for (const auto &[kind, extensions] : kinds) {
        if (extensions.contains(lower))
            return kind;
    }
    return FileKindOther;
}

namespace {
bool RemoveEntry(const QFileInfo &entry) {
    if (entry.isDir() && !entry.isSymLink())
        return QDir(entry.filePath()).removeRecursively();
    return QFile::remove(entry.filePath());
}
} // namespace

bool DeletePath(const QString &path) {
    const QFileInfo target(path);
    QString name = target.fileName();
    if (!name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?'))) {
        if (!target.exists() && !target.isSymLink())
            return false;
        return RemoveEntry(target);
    }
    // "*.*" means every entry, also those without a dot, as it always has for this program.
    if (name == QStringLiteral("*.*"))
        name = QStringLiteral("*");
    const QDir dir = target.absoluteDir();
    bool ok = true;
    const QFileInfoList entries = dir.entryInfoList(
        {name}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries)
        ok = RemoveEntry(entry) && ok;
    return ok;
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

bool KillProcessByPath(const QString &exePath, bool sameFolder) {
    const QFileInfo given(exePath);
    const QString canonical = given.canonicalFilePath();
    const QFileInfo wanted(canonical.isEmpty() ? given.absoluteFilePath() : canonical);
    const QString wantedName = wanted.fileName();
    const QString wantedFolder = wanted.absolutePath();
    if (wantedName.isEmpty())
        return false;

    const pid_t self = getpid();
    bool attempted = false;
    bool lastStopped = false;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric || pid <= 0 || pid == self)
            continue;
        // Other users' processes, kernel threads and zombies have no readable link.
        const QByteArray link = QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit();
        char buffer[4096];
        const ssize_t length = readlink(link.constData(), buffer, sizeof buffer - 1);
        if (length <= 0)
            continue;
        QString running = QString::fromLocal8Bit(buffer, length);
        // The executable was replaced or removed while the process ran.
        const QString deleted = QStringLiteral(" (deleted)");
        if (running.endsWith(deleted))
            running.chop(deleted.size());
        const QFileInfo runningInfo(running);
        if (runningInfo.fileName() != wantedName)
            continue;
        if (sameFolder && runningInfo.absolutePath() != wantedFolder)
            continue;
        attempted = true;
        lastStopped = kill(pid, SIGKILL) == 0;
    }
    return attempted && lastStopped;
}

namespace {

struct TCopyItem {
    QString source;
    QString target;
    qint64 size = 0;
};

QString WithoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The replace question speaks the system's language, as the file manager's own would.
QString ReplaceQuestion(const QString &name) {
    if (QLocale::system().language() == QLocale::Chinese)
        return QStringLiteral("目标文件夹中已有名为“%1”的文件。\n要替换它吗？").arg(name);
    return QStringLiteral("The destination already has a file named \"%1\".\n"
                          "Do you want to replace it?")
        .arg(name);
}

// Copies one file in pieces so that progress can be shown and the copy cancelled. The new
// file replaces the old one only when it is complete.
bool CopyOneFile(const TCopyItem &item, qint64 &done, qint64 total,
                 const TCopyProgressHandler &progress, bool &cancelled) {
    QFile in(item.source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(item.target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n)
            return false;
        done += n;
        if (progress && !progress(done, total)) {
            cancelled = true;
            return false;
        }
    }
    if (!out.commit())
        return false;
    QFile::setPermissions(item.target, in.permissions());
    return true;
}

} // namespace

bool CopyToFolder(const QStringList &sources, const QString &target) {
    const QString targetDir = WithoutTrailingSlash(target);
    if (targetDir.isEmpty() || sources.isEmpty())
        return false;
    const QString targetCanonical = QFileInfo(targetDir).canonicalFilePath();

    // Everything is planned first: a missing source copies nothing at all.
    QList<TCopyItem> files;
    QStringList folders;
    qint64 total = 0;
    for (const QString &rawSource : sources) {
        const QString source = WithoutTrailingSlash(rawSource);
        const QFileInfo info(source);
        if (source.isEmpty() || !info.exists())
            return false;
        const QString base = targetDir + QLatin1Char('/') + info.fileName();
        if (!info.isDir()) {
            files.append({info.absoluteFilePath(), base, info.size()});
            total += info.size();
            continue;
        }
        // A folder copied into itself would never end.
        const QString sourceCanonical = info.canonicalFilePath();
        if (!targetCanonical.isEmpty() &&
            (targetCanonical == sourceCanonical ||
             targetCanonical.startsWith(sourceCanonical + QLatin1Char('/'))))
            return false;
        folders.append(base);
        const QDir root(info.absoluteFilePath());
        QDirIterator it(info.absoluteFilePath(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo entry = it.fileInfo();
            const QString to = base + QLatin1Char('/') + root.relativeFilePath(entry.filePath());
            if (entry.isDir()) {
                folders.append(to);
            } else {
                files.append({entry.filePath(), to, entry.size()});
                total += entry.size();
            }
        }
    }

    TCopyProgressHandler progress;
    {
        std::lock_guard lock(handlerLock);
        progress = copyProgressHandler;
    }
    if (progress && !progress(0, total))
        return false;

    bool ok = QDir().mkpath(targetDir);
    for (const QString &folder : std::as_const(folders))
        ok = QDir().mkpath(folder) && ok;
    qint64 done = 0;
    for (const TCopyItem &item : std::as_const(files)) {
        const QFileInfo existing(item.target);
        if (existing.exists() || existing.isSymLink()) {
            if (existing.isDir() && !existing.isSymLink()) {
                ok = false;
                done += item.size;
                continue;
            }
            if (existing.canonicalFilePath() == QFileInfo(item.source).canonicalFilePath()) {
                done += item.size;
                continue;
            }
            // No keeps the file that is there; the folder then still holds a file of that
            // name, so the copy counts as done.
            if (ShowMessageBox(ReplaceQuestion(existing.fileName()), Mb::Question) != Id::Yes) {
                done += item.size;
                continue;
            }
        }
        bool cancelled = false;
        if (!CopyOneFile(item, done, total, progress, cancelled)) {
            if (cancelled)
                return false;
            ok = false;
        }
    }
    if (progress)
        progress(total, total);
    return ok;
}

// ---- Drawing -----------------------------------------------------------------------------

unsigned int ColorToARGB(unsigned int bgr) {
    const unsigned int red = bgr & 0xFF;
    const unsigned int green = (bgr >> 8) & 0xFF;
    const unsigned int blue = (bgr >> 16) & 0xFF;
    return 0xFF000000u | (red << 16) | (green << 8) | blue;
}

QPainterPath RoundRectPath(double left, double top, double width, double height, double radius) {
    // Four quarter arcs, clockwise on screen from the top-left corner; straight edges join
    // them when the figure is closed.
    const double d = radius * 2;
    QPainterPath path;
    path.arcMoveTo(left, top, d, d, 180);
    path.arcTo(left, top, d, d, 180, -90);
    path.arcTo(left + width - d, top, d, d, 90, -90);
    path.arcTo(left + width - d, top + height - d, d, d, 0, -90);
    path.arcTo(left, top + height - d, d, d, 270, -90);
    path.closeSubpath();
    return path;
}

void DrawRoundRect(QPainter &painter, unsigned int outlineBgr, unsigned int fillBgr, int left,
                   int top, int right, int bottom, int radius, int outlineWidth, bool fill) {
    const QPainterPath path = RoundRectPath(left, top, right - left, bottom - top, radius);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(QColor::fromRgba(ColorToARGB(outlineBgr)));
    pen.setWidth(outlineWidth);
    painter.strokePath(path, pen);
    if (fill)
        painter.fillPath(path, QColor::fromRgba(ColorToARGB(fillBgr)));
}

QImage MakeThumbnail(const QString &imagePath, const QString &bitmapPath, int width) {
    const QImage source(imagePath);
    if (source.isNull() || width <= 0)
        return QImage();
    const int longer = std::max(source.width(), source.height());
    const int shorter = std::min(source.width(), source.height());
    // The default rounding mode rounds halves to even.
    const int height = std::max(1, int(std::nearbyint(double(width) * shorter / longer)));
    QImage thumb(width, height, QImage::Format_RGB16);
    thumb.fill(Qt::white);
    {
        QPainter painter(&thumb);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRect(0, 0, width, height), source);
    }
    if (!thumb.save(bitmapPath, "BMP"))
        return QImage();
    return thumb;
}

void LowerThreadPriority() {
    const pid_t tid = gettid();
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, id_t(tid));
    if (errno == 0)
        setpriority(PRIO_PROCESS, id_t(tid), current + 2);
}

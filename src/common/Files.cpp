#include "common/TavFunction.h"

#include "common/Log.h"
#include "common/Messages.h"
#include "common/TavConst.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // The XDG rules: a relative XDG_DATA_HOME is ignored, as if unset.
    QString dir = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(dir))
        dir = QDir::homePath() + QStringLiteral("/.local/share");
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString SystemToolPath(const QString &name) {
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty())
        return onPath;
    // A desktop session may start the program with a PATH that lacks /usr/bin.
    QStringList candidates{QStringLiteral("/usr/bin/") + name,
                           QStringLiteral("/usr/lib/android-sdk/platform-tools/") + name};
    const QDir buildTools(QStringLiteral("/usr/lib/android-sdk/build-tools"));
    const QStringList versions =
        buildTools.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    for (const QString &version : versions)
        candidates.append(buildTools.filePath(version) + QLatin1Char('/') + name);
    for (const QString &candidate : std::as_const(candidates)) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return candidates.first();
}

qint64 FileSizeOf(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

qint64 FolderBytes(const QString &folder) {
    namespace fs = std::filesystem;
    const fs::path root(QFile::encodeName(folder).toStdString());
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(root, error)))
        return -1;
    qint64 bytes = 0;
    // Links are counted as nothing and never followed: what a push of the folder would
    // refuse or skip is no part of its size.
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (!error && fs::is_regular_file(status)) {
            const std::uintmax_t size = it->file_size(error);
            if (!error)
                bytes += qint64(size);
        }
        error.clear();
    }
    return bytes;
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
    qint64 written = 0;
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n)
            return false;
        written += n;
        done += n;
        if (progress && !progress(done, total)) {
            cancelled = true;
            return false;
        }
    }
    // QSaveFile keeps a small file in its buffer, and a flush that fails inside commit() (a
    // full disk) does not stop commit() from renaming the short file into place.
    if (!out.flush() || out.size() != written || written != in.size()) {
        out.cancelWriting();
        return false;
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

    const TCopyProgressHandler progress = CurrentCopyProgressHandler();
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
            if (ShowMessageBox(ReplaceQuestion(existing.fileName()), TMessageKind::Question) !=
                TAnswer::Yes) {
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

namespace {

// Makes path and its missing parents with mode 0700; the parents that exist stay as they are.
bool MakePrivatePath(const QString &path) {
    const QByteArray bytes = QFile::encodeName(QDir::cleanPath(path));
    for (qsizetype i = 1; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes.at(i) != '/')
            continue;
        const QByteArray part = bytes.left(i);
        if (mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Empties the folder open at fd, entry by entry, never leaving it by a link.
bool EmptyOpenFolder(int fd) {
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat info {};
        if (fstatat(dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW: an entry swapped for a link meanwhile is not entered.
            const int inner =
                openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner < 0 || !EmptyOpenFolder(inner)) {
                ok = false;
                continue;
            }
            ok = unlinkat(dirfd(dir), name, AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = unlinkat(dirfd(dir), name, 0) == 0 && ok;
        }
    }
    closedir(dir);
    return ok;
}

} // namespace

QString ProgramCacheDir(const QString &programDir) {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QString canonical = QFileInfo(programDir).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(QFileInfo(programDir).absoluteFilePath());
    if (base.isEmpty())
        return QString();
    // Two program folders on one machine keep two caches; a hash keeps the name short.
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const QString folder = QDir::cleanPath(base) + u'/' + name;
    if (!MakePrivatePath(folder)) {
        LogWarning(lcCommon(), QStringLiteral("The cache folder %1 cannot be made: %2")
                                   .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
        return QString();
    }
    struct stat info {};
    const QByteArray path = QFile::encodeName(folder);
    if (lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        LogWarning(lcCommon(),
                   QStringLiteral("The cache folder %1 is a link, no folder or not this "
                                  "account's; it is not used.")
                       .arg(folder));
        return QString();
    }
    if ((info.st_mode & 07777) != 0700 && chmod(path.constData(), 0700) != 0)
        return QString();
    return folder + u'/';
}

bool EmptyFolderNoFollow(const QString &folder) {
    // Without a trailing slash, or lstat and open would follow a link at the folder's place.
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    if (path.isEmpty() || path == "/")
        return false;
    struct stat info {};
    if (lstat(path.constData(), &info) != 0)
        return errno == ENOENT;
    if (S_ISLNK(info.st_mode)) {
        if (unlink(path.constData()) != 0)
            return false;
        return mkdir(path.constData(), 0700) == 0;
    }
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 && EmptyOpenFolder(fd);
}

bool WriteFileReplacing(const QString &path, const QByteArray &bytes, QString *error) {
    const QFileInfo target(path);
    const auto failed = [&](const QString &temp) {
        const int saved = errno;
        if (!temp.isEmpty())
            ::unlink(QFile::encodeName(temp).constData());
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(saved));
        return false;
    };
    QString temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target.absolutePath() + QStringLiteral("/.") + target.fileName() + u'.' +
               QString::number(QRandomGenerator::global()->generate64(), 36) +
               QStringLiteral(".tmp");
        fd = ::open(QFile::encodeName(temp).constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            return failed(QString());
    }
    if (fd < 0)
        return failed(QString());
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            ::close(fd);
            return failed(temp);
        }
        done += n;
    }
    if (::fsync(fd) != 0) {
        ::close(fd);
        return failed(temp);
    }
    if (::close(fd) != 0)
        return failed(temp);
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
        return failed(temp);
    return true;
}

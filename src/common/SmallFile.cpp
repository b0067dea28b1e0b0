#include "common/SmallFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TSmallFile Result(TSmallFileStatus status, const QString &error, unsigned int mode = 0) {
    TSmallFile result;
    result.Status = status;
    result.Error = error;
    result.Mode = mode;
    return result;
}

// strerror is not safe on the worker threads that look up texts.
QString CannotRead(int error) {
    return QStringLiteral("cannot be read (%1)").arg(qt_error_string(error));
}

class TFd {
public:
    explicit TFd(int fd) : fd(fd) {}
    ~TFd() {
        if (fd >= 0)
            ::close(fd);
    }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    int get() const { return fd; }

private:
    int fd;
};

} // namespace

TSmallFile ReadSmallFile(const QString &path, qint64 maxBytes) {
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK the open of a FIFO would wait for a writer.
    const TFd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT)
            return Result(TSmallFileStatus::Missing, QStringLiteral("does not exist"));
        return Result(TSmallFileStatus::Unreadable, CannotRead(error));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return Result(TSmallFileStatus::Unreadable, CannotRead(errno));
    if (!S_ISREG(info.st_mode)) {
        return Result(TSmallFileStatus::NotRegular,
                      S_ISDIR(info.st_mode) ? QStringLiteral("is a folder")
                                            : QStringLiteral("is not a regular file"),
                      info.st_mode);
    }
    const QString tooLarge = QStringLiteral("is larger than %1 bytes").arg(maxBytes);
    if (info.st_size > maxBytes)
        return Result(TSmallFileStatus::TooLarge, tooLarge, info.st_mode);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return Result(TSmallFileStatus::Unreadable, CannotRead(errno));

    // One byte more than the cap tells a file that grew past it since the fstat.
    QByteArray bytes(qsizetype(std::min<qint64>(info.st_size, maxBytes) + 1), Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (done > maxBytes)
                return Result(TSmallFileStatus::TooLarge, tooLarge, info.st_mode);
            bytes.resize(qsizetype(std::min<qint64>(done * 2, maxBytes + 1)));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Result(TSmallFileStatus::Unreadable, CannotRead(errno));
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(qsizetype(done));
    TSmallFile result = Result(TSmallFileStatus::Read, QString(), info.st_mode);
    result.Bytes = std::move(bytes);
    return result;
}

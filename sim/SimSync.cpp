// The sync service ("sync:"): STAT, LIST, SEND, RECV and QUIT, as adb push and pull use it.

#include "sim/SimInternal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <sys/time.h>

using namespace sim;

namespace {

// Answers file requests on one stream, working directly on the host files that HostPath gives for
// tablet paths. ServeSync reads an eight-byte header and then a path, and hands LIST, SEND and
// RECV to methods that return false when the stream can take no further request. A path that
// cannot be opened is reported in a FAIL record and the loop goes on. Replies are built with the
// small record helpers; since just the lengths separate one record from the next, each side must
// consume exactly what was announced.
void AppendU32(QByteArray *out, uint32_t v) {
    char b[4];
    PutU32(b, v);
    out->append(b, 4);
}

QByteArray SyncRecord(const char *id, uint32_t length) {
    QByteArray out(id, 4);
    AppendU32(&out, length);
    return out;
}

QByteArray SyncFail(const QString &message) {
    const QByteArray text = message.toUtf8();
    return SyncRecord("FAIL", uint32_t(text.size())) + text;
}

} // namespace

void TSimTabletImpl::ServeSync(TStream &stream) {
    QByteArray header;
    QByteArray request;
    while (stream.ReadExact(8, &header)) {
        const QByteArray id = header.left(4);
        const uint32_t length = GetU32(header.constData() + 4);
        // Tested before the length is looked at, because nothing is read after a QUIT header.
        if (id == "QUIT")
            return;
        // The path bytes are still unread here, so the next header could not be found; the service
        // ends instead of going on.
        if (length > 1024) {
            stream.Write(SyncFail(QStringLiteral("path too long")));
            return;
        }
        if (!stream.ReadExact(qsizetype(length), &request))
            return;
        const QString path = QString::fromUtf8(request);
        if (id == "STAT") {
            struct stat st {};
            QByteArray reply("STAT", 4);
            // lstat describes a symbolic link itself, not its target. STAT has no failure record:
            // three zeros, and so a mode of 0, tell the client that the path does not exist.
            if (::lstat(QFile::encodeName(HostPath(path)).constData(), &st) == 0) {
                AppendU32(&reply, st.st_mode);
                AppendU32(&reply, uint32_t(st.st_size));
                AppendU32(&reply, uint32_t(st.st_mtime));
            } else {
                AppendU32(&reply, 0);
                AppendU32(&reply, 0);
                AppendU32(&reply, 0);
            }
            if (!stream.Write(reply))
                return;
        } else if (id == "LIST") {
            if (!SyncList(stream, path))
                return;
        } else if (id == "SEND") {
            if (!SyncSend(stream, path))
                return;
        } else if (id == "RECV") {
            if (!SyncRecv(stream, path))
                return;
        } else {
            stream.Write(SyncFail(QStringLiteral("unknown sync request")));
            return;
        }
    }
}

// A path that is no directory gives an empty listing, just the DONE record, and not a FAIL.
bool TSimTabletImpl::SyncList(TStream &stream, const QString &path) {
    const QString host = HostPath(path);
    QByteArray batch;
    QDir dir(host);
    if (QFileInfo(host).isDir()) {
        // The two dot entries are added by hand to come first; the filter below leaves them out so
        // they do not appear twice.
        QStringList names = {QStringLiteral("."), QStringLiteral("..")};
        names += dir.entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : names) {
            struct stat st {};
            // An entry can vanish between the listing and this call; it is left out.
            if (::lstat(QFile::encodeName(dir.filePath(name)).constData(), &st) != 0)
                continue;
            const QByteArray n = name.toUtf8();
            batch += "DENT";
            AppendU32(&batch, st.st_mode);
            AppendU32(&batch, uint32_t(st.st_size));
            AppendU32(&batch, uint32_t(st.st_mtime));
            AppendU32(&batch, uint32_t(n.size()));
            batch += n;
            // Large directories go out in pieces of about 64 KiB; the remainder travels with DONE.
            if (batch.size() >= 64 * 1024) {
                if (!stream.Write(batch))
                    return false;
                batch.clear();
            }
        }
    }
    batch += "DONE";
    // DONE is padded to the 20 bytes of a DENT record without its name, since the client reads
    // that fixed size before it looks at the id.
    for (int i = 0; i < 4; ++i)
        AppendU32(&batch, 0);
    return stream.Write(batch);
}

bool TSimTabletImpl::SyncSend(TStream &stream, const QString &profile) {
    Cart->TransferStarted(Index);
    // The destructor reports the end on each way out of the method, so starts and ends stay
    // paired.
    struct TEnded {
        TSimTabletImpl *Tablet;
        ~TEnded() { Tablet->Cart->TransferEnded(Tablet->Index); }
    } ended{this};
    // The request is the path, a comma and the mode. Splitting at the last comma keeps commas in
    // names: "/sdcard/a,b.txt,33188" gives "/sdcard/a,b.txt". The mode is not applied.
    const qsizetype comma = profile.lastIndexOf(u',');
    const QString path = comma >= 0 ? profile.left(comma) : profile;
    const QString host = HostPath(path);
    // A failure is remembered, not sent at once: the client goes on sending DATA, which ServeSync
    // would otherwise read as new requests. The loop drains it and answers at DONE.
    QString failure;
    QFile file(host);
    const QFileInfo info(host);
    if (info.isDir())
        failure = QStringLiteral("couldn't create file: Is a directory");
    else if (!QDir().mkpath(info.absolutePath()))
        failure = QStringLiteral("secure_mkdirs() failed: Not a directory");
    else if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        failure = QStringLiteral("couldn't create file: Permission denied");

    QByteArray header;
    QByteArray data;
    for (;;) {
        if (!stream.ReadExact(8, &header))
            return false; // cut off: what arrived so far stays, as on a tablet
        const QByteArray id = header.left(4);
        const uint32_t length = GetU32(header.constData() + 4);
        if (id == "DATA") {
            if (length > 64 * 1024 || !stream.ReadExact(qsizetype(length), &data))
                return false;
            if (failure.isEmpty() && file.write(data) != data.size())
                failure = QStringLiteral("write failed: No space left on device");
        } else if (id == "DONE") {
            if (failure.isEmpty()) {
                // Closing flushes buffered data, which must happen before the times are set or the
                // late write would change them again. In a DONE record the length field carries
                // the modification time in seconds.
                file.close();
                struct timeval times[2] = {{time_t(length), 0}, {time_t(length), 0}};
                ::utimes(QFile::encodeName(host).constData(), times);
                const bool written = stream.Write(SyncRecord("OKAY", 0));
                bool unplug = false;
                {
                    std::lock_guard lock(Mutex);
                    // Reads and clears the request in one step under the lock, so it unplugs after
                    // one push. OKAY has been written by then, and the port is closed once the
                    // lock is released.
                    std::swap(unplug, UnplugAfterPush);
                    if (unplug)
                        Plugged = false;
                }
                if (unplug)
                    ClosePort(false); // this stream's own thread: do not wait for it
                return written && !unplug;
            }
            // True if the reply went out: the data was consumed up to DONE, so the stream can
            // serve another request.
            return stream.Write(SyncFail(failure));
        } else {
            stream.Write(SyncFail(QStringLiteral("invalid data message")));
            return false;
        }
    }
}

bool TSimTabletImpl::SyncRecv(TStream &stream, const QString &path) {
    QFile file(HostPath(path));
    if (QFileInfo(file.fileName()).isDir())
        return stream.Write(SyncFail(QStringLiteral("read failed: Is a directory")));
    if (!file.open(QIODevice::ReadOnly))
        return stream.Write(SyncFail(QStringLiteral("open failed: No such file or directory")));
    // Whole DATA records per WRTE: four to a 256 KiB packet.
    const qsizetype payload = stream.Conn->PayloadMax();
    // With a payload of 262144 the chunk is 65528, and with its 8-byte header a record takes
    // 65536. batchSize is then 196608: three records do not exceed it, the fourth fills the packet
    // exactly and triggers the write.
    const qsizetype chunk = std::clamp<qsizetype>(payload / 4 - 8, 256, 64 * 1024);
    const qsizetype batchSize = payload - chunk - 8; // flush before the next would not fit
    QByteArray batch;
    batch.reserve(batchSize + chunk + 8);
    for (;;) {
        // Straight into the batch, behind room for the DATA header.
        const qsizetype at = batch.size();
        // Grows by a full record and is cut back to what was read. This stays within the reserved
        // size, because a batch above batchSize has already been sent.
        batch.resize(at + 8 + chunk);
        const qint64 got = file.read(batch.data() + at + 8, chunk);
        if (got < 0)
            return stream.Write(SyncFail(QStringLiteral("read failed: I/O error")));
        batch.resize(at + 8 + got);
        if (got == 0) {
            // At the end of the file the room for the header goes too, so an empty file sends DONE
            // alone.
            batch.resize(at);
            break;
        }
        // The header is filled in after the read because a short read decides its length.
        const QByteArray header = SyncRecord("DATA", uint32_t(got));
        std::memcpy(batch.data() + at, header.constData(), 8);
        if (batch.size() > batchSize) {
            if (!stream.Write(batch))
                return false;
            batch.clear();
            // clear() gives up the memory, so the room is reserved again.
            batch.reserve(batchSize + chunk + 8);
        }
    }
    // What remains is at most batchSize, which leaves room for these 8 bytes in the same packet.
    batch += SyncRecord("DONE", 0);
    return stream.Write(batch);
}

#include "device/AdbSocket.h"

#include "common/TavFunction.h"
#include "common/TavLanguage.h"

#include <QDeadlineTimer>

#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <semaphore>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace AdbSocket {

// ---- The protocol ----------------------------------------------------------------------------

namespace {

std::optional<quint32> Hex4(QByteArrayView digits) {
    quint32 value = 0;
    for (const char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 16 + quint32(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
}

quint32 Le32(QByteArrayView bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// A chunk of the sync service is at most 64 KiB; anything larger is no chunk.
constexpr quint32 MaxSyncChunk = 64 * 1024;

} // namespace

QByteArray Request(QByteArrayView text) {
    if (text.size() > 0xffff)
        return QByteArray();
    return QByteArray::number(qulonglong(text.size()), 16).rightJustified(4, '0') +
           QByteArray(text.data(), text.size());
}

TRead ReadStatus(QByteArrayView buffer, qsizetype *used, QByteArray *text) {
    *used = 0;
    if (buffer.size() < 4)
        return TRead::Incomplete;
    const QByteArrayView word = buffer.first(4);
    if (word == "OKAY") {
        *used = 4;
        return TRead::Okay;
    }
    if (word != "FAIL")
        return TRead::Bad;
    qsizetype frameUsed = 0;
    const TRead frame = ReadFrame(buffer.sliced(4), &frameUsed, text);
    if (frame != TRead::Frame)
        return frame;
    *used = 4 + frameUsed;
    return TRead::Fail;
}

TRead ReadFrame(QByteArrayView buffer, qsizetype *used, QByteArray *text) {
    *used = 0;
    if (buffer.size() < 4)
        return TRead::Incomplete;
    const std::optional<quint32> length = Hex4(buffer.first(4));
    if (!length)
        return TRead::Bad;
    if (buffer.size() < 4 + qsizetype(*length))
        return TRead::Incomplete;
    *text = buffer.sliced(4, *length).toByteArray();
    *used = 4 + *length;
    return TRead::Frame;
}

QByteArray SyncRequest(QByteArrayView id, QByteArrayView argument) {
    QByteArray request(id.data(), id.size());
    const quint32 n = quint32(argument.size());
    const char length[4] = {char(n & 0xff), char((n >> 8) & 0xff), char((n >> 16) & 0xff),
                            char((n >> 24) & 0xff)};
    request.append(length, 4);
    request.append(argument.data(), argument.size());
    return request;
}

TRead ReadSyncChunk(QByteArrayView buffer, qsizetype *used, QByteArray *data) {
    *used = 0;
    if (buffer.size() < 8)
        return TRead::Incomplete;
    const QByteArrayView id = buffer.first(4);
    const quint32 length = Le32(buffer.sliced(4, 4));
    const bool isData = id == "DATA";
    const bool isFail = id == "FAIL";
    if (id == "DONE") {
        *used = 8;
        return TRead::Done;
    }
    if ((!isData && !isFail) || length > MaxSyncChunk)
        return TRead::Bad;
    if (buffer.size() < 8 + qsizetype(length))
        return TRead::Incomplete;
    *data = buffer.sliced(8, length).toByteArray();
    *used = 8 + length;
    return isData ? TRead::Data : TRead::Fail;
}

// ---- One connection to the server --------------------------------------------------------------

namespace {

// The server listens with a short backlog: many connections at the same moment overflow it,
// and the kernel then drops handshakes that are only tried again a second later. Connections
// are opened a few at a time, each until the server has answered its first request.
std::counting_semaphore<> &OpeningSlots() {
    static std::counting_semaphore<> opening(4);
    return opening;
}

class TConnection {
public:
    enum class TEnd { None, Closed, TimedOut, Stopped, Failed };

    TConnection(const TAdbServer &server, std::stop_token stopToken, int timeoutMs)
        : stop(std::move(stopToken)),
          deadline(timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                 : QDeadlineTimer(timeoutMs)) {
        port = quint16(server.PortOrDefault().toUInt());
        // A remote cart's tunnel listens on 127.0.0.1 alone.
        v4Only = server.Remote();
    }
    ~TConnection() {
        callback.reset();
        if (fd >= 0)
            ::close(fd);
    }
    TConnection(const TConnection &) = delete;
    TConnection &operator=(const TConnection &) = delete;

    // Connects and sends the first request, and reads the server's answer to it.
    bool Open(QByteArrayView firstRequest, QByteArray *failText) {
        while (!OpeningSlots().try_acquire_for(std::chrono::milliseconds(50)))
            if (Ending())
                return false;
        const bool ok = Connect() && Send(Request(firstRequest)) && Status(failText);
        OpeningSlots().release();
        return ok;
    }
    bool Send(QByteArrayView bytes) {
        while (!bytes.isEmpty()) {
            if (Ending())
                return false;
            const ssize_t n = ::send(fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                Finish(TEnd::Failed);
                return false;
            }
            bytes = bytes.sliced(n);
        }
        return true;
    }
    // Reads what comes next into buffer; false at the end of the stream or when it ended
    // early (End() says which).
    bool Receive() {
        for (;;) {
            if (Ending())
                return false;
            pollfd entry{fd, POLLIN, 0};
            const qint64 left = deadline.remainingTime();
            const int wait = left < 0 ? -1 : int(std::min<qint64>(left, 1000));
            const int ready = ::poll(&entry, 1, wait);
            if (ready < 0 && errno != EINTR) {
                Finish(TEnd::Failed);
                return false;
            }
            if (ready <= 0)
                continue;
            char chunk[64 * 1024];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0) {
                // A stop shuts the socket down, which reads as its end.
                Finish(stop.stop_requested() ? TEnd::Stopped
                       : n == 0              ? TEnd::Closed
                                             : TEnd::Failed);
                return false;
            }
            buffer.append(chunk, n);
            return true;
        }
    }
    // Reads the answer to a request: OKAY true, FAIL false with the server's words.
    bool Status(QByteArray *failText) {
        for (;;) {
            qsizetype used = 0;
            QByteArray text;
            const TRead read = ReadStatus(buffer, &used, &text);
            if (read == TRead::Incomplete) {
                if (!Receive())
                    return false;
                continue;
            }
            buffer.remove(0, used);
            if (read == TRead::Okay)
                return true;
            if (failText)
                *failText = read == TRead::Fail ? text : QByteArray("protocol fault");
            Finish(TEnd::Failed);
            return false;
        }
    }
    TEnd End() const { return end; }
    QByteArray buffer; // read and not yet taken

private:
    bool Ending() {
        if (end != TEnd::None)
            return true;
        if (stop.stop_requested())
            Finish(TEnd::Stopped);
        else if (deadline.hasExpired())
            Finish(TEnd::TimedOut);
        return end != TEnd::None;
    }
    void Finish(TEnd why) {
        if (end == TEnd::None)
            end = why;
    }
    bool Connect() {
        // The server listens on the loopback of IPv4, on some systems of IPv6 only.
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        v6.sin6_addr = in6addr_loopback;
        const std::pair<const sockaddr *, socklen_t> addresses[] = {
            {reinterpret_cast<const sockaddr *>(&v4), sizeof v4},
            {reinterpret_cast<const sockaddr *>(&v6), sizeof v6}};
        for (const auto &[address, length] : addresses) {
            if (v4Only && address->sa_family != AF_INET)
                break;
            fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && ::connect(fd, address, length) == 0) {
                // From here on a stop ends whatever waits on the socket.
                const int socket = fd;
                callback.emplace(stop, [socket] { ::shutdown(socket, SHUT_RDWR); });
                return true;
            }
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        Finish(TEnd::Failed);
        return false;
    }

    std::stop_token stop;
    QDeadlineTimer deadline;
    quint16 port = 0;
    bool v4Only = false;
    int fd = -1;
    TEnd end = TEnd::None;
    std::optional<std::stop_callback<std::function<void()>>> callback;
};

QByteArray TransportRequest(const TTabletAddress &tablet) {
    return tablet.TransportId.isEmpty() ? "host:transport:" + tablet.Serial.toUtf8()
                                        : "host:transport-id:" + tablet.TransportId.toUtf8();
}

// What a call that ended early says, as the adb client's answer says it.
void MarkEnd(const TConnection &connection, TAdbAnswer *answer) {
    switch (connection.End()) {
    case TConnection::TEnd::TimedOut:
        answer->TimedOut = true;
        break;
    case TConnection::TEnd::Stopped:
        answer->Stopped = true;
        break;
    default:
        break;
    }
}

void Refused(const QByteArray &words, TAdbAnswer *answer) {
    answer->Output = QStringLiteral("error: ") +
                     (words.isEmpty() ? QStringLiteral("no answer") : QString::fromUtf8(words));
}

void TooLarge(TAdbAnswer *answer) {
    answer->TooLarge = true;
    answer->Output = TTavLanguage::Current()->SYSTEM_TASK_REASON_TOO_LARGE();
    answer->Bytes.clear();
}

// The connection bound to the tablet with its service open; false (and the answer filled)
// when the server or the tablet refused.
bool OpenService(TConnection &connection, const TTabletAddress &tablet, const QByteArray &service,
                 TAdbAnswer *answer) {
    QByteArray words;
    if (!connection.Open(TransportRequest(tablet), &words) || !connection.Send(Request(service)) ||
        !connection.Status(&words)) {
        MarkEnd(connection, answer);
        if (!answer->Ended())
            Refused(connection.End() == TConnection::TEnd::Failed && words.isEmpty()
                        ? QByteArray("cannot reach the adb server on port ") +
                              tablet.Server.PortOrDefault().toUtf8()
                        : words,
                    answer);
        return false;
    }
    return true;
}

// The service's whole output, up to maxBytes, into Bytes.
TAdbAnswer ReadToEnd(const TTabletAddress &tablet, const QByteArray &service, int timeoutMs,
                     qint64 maxBytes, std::stop_token stop) {
    TAdbAnswer answer;
    answer.TimeoutMs = timeoutMs;
    TConnection connection(tablet.Server, std::move(stop), timeoutMs);
    if (!OpenService(connection, tablet, service, &answer))
        return answer;
    // The first bytes may have come with the server's OKAY.
    do {
        if (connection.buffer.size() > maxBytes) {
            TooLarge(&answer);
            return answer;
        }
    } while (connection.Receive());
    MarkEnd(connection, &answer);
    if (!answer.Ended())
        answer.Bytes = std::move(connection.buffer);
    return answer;
}

} // namespace

TAdbAnswer Exec(const TTabletAddress &tablet, const QByteArray &command, int timeoutMs,
                qint64 maxBytes, std::stop_token stop) {
    return ReadToEnd(tablet, "exec:" + command, timeoutMs, maxBytes, std::move(stop));
}

TAdbAnswer Shell(const TTabletAddress &tablet, const QByteArray &command, int timeoutMs,
                 std::stop_token stop) {
    TAdbAnswer answer =
        ReadToEnd(tablet, "shell:" + command, timeoutMs, DefaultMaxOutputBytes, std::move(stop));
    if (!answer.Bytes.isEmpty())
        answer.Output = QString::fromUtf8(answer.Bytes);
    answer.Bytes.clear();
    return answer;
}

TAdbAnswer Pull(const TTabletAddress &tablet, const QByteArray &devicePath, int timeoutMs,
                qint64 maxBytes, std::stop_token stop) {
    TAdbAnswer answer;
    answer.TimeoutMs = timeoutMs;
    TConnection connection(tablet.Server, std::move(stop), timeoutMs);
    if (!OpenService(connection, tablet, "sync:", &answer) ||
        !connection.Send(SyncRequest("RECV", devicePath))) {
        MarkEnd(connection, &answer);
        return answer;
    }
    QByteArray file;
    for (;;) {
        qsizetype used = 0;
        QByteArray data;
        const TRead read = ReadSyncChunk(connection.buffer, &used, &data);
        if (read == TRead::Incomplete) {
            if (!connection.Receive())
                break;
            continue;
        }
        connection.buffer.remove(0, used);
        if (read == TRead::Data) {
            file += data;
            if (file.size() > maxBytes) {
                TooLarge(&answer);
                return answer;
            }
            continue;
        }
        if (read == TRead::Done) {
            // The session ends as adb's own client ends it.
            connection.Send(SyncRequest("QUIT", {}));
            answer.Bytes = std::move(file);
            return answer;
        }
        Refused(read == TRead::Fail ? data : QByteArray("protocol fault"), &answer);
        return answer;
    }
    MarkEnd(connection, &answer);
    if (!answer.Ended())
        Refused("the transfer ended early", &answer);
    return answer;
}

bool TrackDevices(const TAdbServer &server, const std::function<bool(const QString &)> &listing,
                  std::stop_token stop) {
    // No time limit while it follows: the server speaks only at a change.
    TConnection connection(server, std::move(stop), -1);
    if (!connection.Open("host:track-devices-l", nullptr))
        return false;
    for (;;) {
        // Of the frames that came together, only the last one is the cart as it is now.
        std::optional<QByteArray> last;
        for (;;) {
            qsizetype used = 0;
            QByteArray text;
            const TRead read = ReadFrame(connection.buffer, &used, &text);
            if (read == TRead::Bad)
                return true;
            if (read == TRead::Incomplete)
                break;
            connection.buffer.remove(0, used);
            last = std::move(text);
        }
        if (last && !listing(QString::fromUtf8(*last)))
            return true;
        if (!connection.Receive())
            return true;
    }
}

} // namespace AdbSocket

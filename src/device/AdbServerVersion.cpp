#include "device/AdbServerVersion.h"

#include "common/TavFunction.h"
#include "common/TavLanguage.h"

#include <QRegularExpression>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int ClientVersionTimeoutMs = 10000;

// Exactly four hex digits: no sign, blank or "0x", which a number conversion would take.
std::optional<int> HexOf(const QByteArray &digits) {
    if (digits.size() != 4)
        return std::nullopt;
    for (const char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    return digits.toInt(nullptr, 16);
}

QString Printable(const QByteArray &bytes) {
    return ShownSafely(QString::fromLatin1(bytes.left(64)));
}

class TSocket {
public:
    TSocket() : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~TSocket() {
        if (fd >= 0)
            close(fd);
    }
    TSocket(const TSocket &) = delete;
    TSocket &operator=(const TSocket &) = delete;
    int fd;
};

using TClock = std::chrono::steady_clock;

int RemainingMs(TClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits until fd is ready for events; false when the deadline passed first.
bool WaitReady(int fd, short events, TClock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, RemainingMs(deadline));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

QString SystemWords(int error) {
    return QString::fromLocal8Bit(strerror(error));
}

} // namespace

QByteArray HostVersionRequest() {
    const QByteArray service = "host:version";
    return QByteArray::number(service.size(), 16).rightJustified(4, '0') + service;
}

THostVersionAnswer ParseHostVersionAnswer(const QByteArray &bytes) {
    THostVersionAnswer answer;
    const QByteArray status = bytes.left(4);
    if (bytes.size() < 4) {
        if (!QByteArray("OKAY").startsWith(status) && !QByteArray("FAIL").startsWith(status)) {
            answer.Complete = true;
            answer.Failure = QStringLiteral("the server answered \"%1\"").arg(Printable(bytes));
        }
        return answer;
    }
    if (status != "OKAY" && status != "FAIL") {
        answer.Complete = true;
        answer.Failure = QStringLiteral("the server answered \"%1\"").arg(Printable(bytes));
        return answer;
    }
    if (bytes.size() < 8)
        return answer;
    const std::optional<int> length = HexOf(bytes.mid(4, 4));
    if (!length) {
        answer.Complete = true;
        answer.Failure = QStringLiteral("the server answered \"%1\"").arg(Printable(bytes));
        return answer;
    }
    if (bytes.size() < 8 + *length)
        return answer;
    const QByteArray payload = bytes.mid(8, *length);
    answer.Complete = true;
    if (status == "FAIL") {
        answer.Failure = QString::fromUtf8(payload);
        return answer;
    }
    const std::optional<int> version = HexOf(payload);
    if (!version || *version == 0)
        answer.Failure = QStringLiteral("the server answered \"%1\"").arg(Printable(bytes));
    else
        answer.Version = *version;
    return answer;
}

std::optional<int> ParseAdbClientVersion(const QString &output) {
    static const QRegularExpression line(
        QStringLiteral("^Android Debug Bridge version \\d+\\.\\d+\\.(\\d+)\\s*$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int version = match.captured(1).toInt(&ok);
    return ok && version > 0 ? std::optional<int>(version) : std::nullopt;
}

TServerVersion AskServerVersion(quint16 port, int timeoutMs) {
    TServerVersion result;
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    const TSocket socket;
    if (socket.fd < 0) {
        result.Error = SystemWords(errno);
        return result;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            result.Error = SystemWords(errno);
            return result;
        }
        if (!WaitReady(socket.fd, POLLOUT, deadline)) {
            result.Error = QStringLiteral("no connection within %1 ms").arg(timeoutMs);
            return result;
        }
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
            result.Error = SystemWords(error);
            return result;
        }
    }
    const QByteArray request = HostVersionRequest();
    qsizetype sent = 0;
    while (sent < request.size()) {
        if (!WaitReady(socket.fd, POLLOUT, deadline)) {
            result.Error =
                QStringLiteral("the request could not be sent within %1 ms").arg(timeoutMs);
            return result;
        }
        const ssize_t n = send(socket.fd, request.constData() + sent, size_t(request.size() - sent),
                               MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            result.Error = SystemWords(errno);
            return result;
        }
        sent += n > 0 ? n : 0;
    }
    QByteArray bytes;
    for (;;) {
        const THostVersionAnswer answer = ParseHostVersionAnswer(bytes);
        if (answer.Complete) {
            result.Version = answer.Version;
            result.Error = answer.Failure;
            return result;
        }
        if (!WaitReady(socket.fd, POLLIN, deadline)) {
            result.Error = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
            return result;
        }
        char buffer[256];
        const ssize_t n = recv(socket.fd, buffer, sizeof buffer, 0);
        if (n == 0) {
            result.Error = QStringLiteral("the connection closed before an answer");
            return result;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            // A tunnel whose far end finds no server resets the connection.
            result.Error = errno == ECONNRESET
                               ? QStringLiteral("the connection closed before an answer")
                               : SystemWords(errno);
            return result;
        }
        bytes.append(buffer, n);
    }
}

std::optional<int> LocalAdbClientVersion(const QString &adbPath) {
    return ParseAdbClientVersion(
        RunTool({adbPath, QStringLiteral("version")}, {.TimeoutMs = ClientVersionTimeoutMs})
            .Output);
}

QString VersionMismatchText(int serverVersion, int clientVersion) {
    return TTavLanguage::Format(TTavLanguage::Current()->SYSTEM_CART_ADB_VERSION(),
                                {QString::number(serverVersion), QString::number(clientVersion)});
}

#pragma once

// A loopback listener that answers every connection with fixed bytes, for the answers no
// real adb server can be made to give (another version, a refusal, silence). It keeps what
// each connection sent, so a test can see that nothing but the version was asked for.

#include <QByteArray>
#include <QList>

#include <atomic>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class TFakeAdbServer {
public:
    enum class TMode { Answer, Close, Silent };

    // answer is written once the request's whole frame (4 hex digits of length, then that
    // many bytes) came; Close ends each connection at once; Silent reads and never answers.
    explicit TFakeAdbServer(QByteArray answerBytes, TMode answerMode = TMode::Answer)
        : answer(std::move(answerBytes)), mode(answerMode) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            listen(listener, 16) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
        thread = std::thread([this] { Serve(); });
    }
    ~TFakeAdbServer() {
        done = true;
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            close(listener);
    }
    TFakeAdbServer(const TFakeAdbServer &) = delete;
    TFakeAdbServer &operator=(const TFakeAdbServer &) = delete;

    quint16 Port() const { return port; }
    // What each connection sent, in order.
    QList<QByteArray> Requests() const {
        std::lock_guard guard(lock);
        return requests;
    }

private:
    void Serve() {
        while (!done) {
            pollfd entry{listener, POLLIN, 0};
            if (poll(&entry, 1, 20) <= 0)
                continue;
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            QByteArray got;
            bool recorded = false;
            const auto record = [&] {
                std::lock_guard guard(lock);
                requests.append(got);
                recorded = true;
            };
            if (mode != TMode::Close) {
                // Until the frame is whole, the peer closes or the test ends.
                while (!done) {
                    pollfd in{client, POLLIN, 0};
                    if (poll(&in, 1, 20) <= 0)
                        continue;
                    char buffer[256];
                    const ssize_t n = recv(client, buffer, sizeof buffer, 0);
                    if (n <= 0)
                        break;
                    got.append(buffer, n);
                    bool ok = false;
                    const int length = got.left(4).toInt(&ok, 16);
                    if (mode == TMode::Answer && ok && got.size() >= 4 + length) {
                        // Kept before the answer goes: the client may look right after it.
                        record();
                        [[maybe_unused]] const ssize_t w =
                            send(client, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
                        break;
                    }
                }
            }
            if (!recorded)
                record();
            close(client);
        }
    }

    const QByteArray answer;
    const TMode mode;
    int listener = -1;
    quint16 port = 0;
    std::atomic<bool> done{false};
    mutable std::mutex lock;
    QList<QByteArray> requests;
    std::thread thread;
};

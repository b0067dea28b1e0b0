// The adb transport on the tablet's side: messages, streams and flow control.

#include "sim/SimInternal.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace sim {

namespace {

bool ReadFull(int fd, char *buffer, size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, buffer, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        n -= size_t(got);
    }
    return true;
}

uint32_t ByteSum(const QByteArray &data) {
    uint32_t sum = 0;
    for (const char c : data)
        sum += uint8_t(c);
    return sum;
}

} // namespace

// ---- Stream ------------------------------------------------------------------------------

bool TStream::Write(const QByteArray &data) {
    qsizetype pos = 0;
    while (pos < data.size()) {
        const qsizetype n = std::min<qsizetype>(data.size() - pos, Conn->PayloadMax());
        if (!Conn->Tablet->PassLimits(n, [this] { return !IsOpen(); }))
            return false;
        {
            // One WRTE in flight: the host's OKAY for the previous one comes first.
            std::unique_lock lock(Mutex);
            Cv.wait(lock, [this] { return Closed || !AwaitingOkay; });
            if (Closed)
                return false;
            AwaitingOkay = true;
        }
        if (!Conn->Send(A_WRTE, LocalId, RemoteId, n == data.size() ? data : data.mid(pos, n)))
            return false;
        pos += n;
    }
    return true;
}

bool TStream::NextPacket() {
    TPacket packet;
    {
        std::unique_lock lock(Mutex);
        Cv.wait(lock, [this] { return Closed || !Incoming.empty(); });
        if (Incoming.empty())
            return false;
        packet = std::move(Incoming.front());
        Incoming.pop_front();
    }
    if (!packet.Acknowledged) {
        // Acknowledged once taken, so a slow reader (or a rate limit) holds the host back.
        if (!Conn->Tablet->PassLimits(packet.Data.size(), [this] { return !IsOpen(); }))
            return false;
        if (!Conn->Send(A_OKAY, LocalId, RemoteId))
            return false;
    }
    if (BufferPos >= Buffer.size()) {
        Buffer = std::move(packet.Data);
        BufferPos = 0;
    } else {
        Buffer = Buffer.mid(BufferPos) + packet.Data;
        BufferPos = 0;
    }
    return true;
}

bool TStream::ReadExact(qsizetype n, QByteArray *out) {
    out->clear();
    while (out->size() < n) {
        if (BufferPos >= Buffer.size() && !NextPacket())
            return false;
        const qsizetype take = std::min(n - out->size(), Buffer.size() - BufferPos);
        out->append(Buffer.constData() + BufferPos, take);
        BufferPos += take;
    }
    return true;
}

bool TStream::ReadSome(QByteArray *out) {
    if (BufferPos >= Buffer.size() && !NextPacket())
        return false;
    *out = Buffer.mid(BufferPos);
    BufferPos = Buffer.size();
    return true;
}

bool TStream::IsOpen() {
    std::lock_guard lock(Mutex);
    return !Closed && !Conn->IsClosed();
}

bool TStream::HostClosed() {
    std::lock_guard lock(Mutex);
    return Closed;
}

void TStream::OnData(QByteArray data) {
    std::lock_guard lock(Mutex);
    // Without a rate limit a short queue is acknowledged at once, which keeps the host
    // sending while the handler writes; beyond it the handler's pace holds the host back.
    const bool early = !Conn->Tablet->Limited() && Incoming.size() < 2;
    if (early && !Conn->Send(A_OKAY, LocalId, RemoteId))
        return;
    Incoming.push_back({std::move(data), early});
    Cv.notify_all();
}

void TStream::OnOkay() {
    std::lock_guard lock(Mutex);
    AwaitingOkay = false;
    Cv.notify_all();
}

void TStream::OnClose() {
    std::lock_guard lock(Mutex);
    Closed = true;
    Cv.notify_all();
}

// ---- Thread pool -------------------------------------------------------------------------

void TThreadPool::Reserve(int threads) {
    std::lock_guard lock(Mutex);
    Stopping = false;
    while (Idle < threads) {
        ++Idle;
        Threads.emplace_back([this] { Work(); });
    }
}

void TThreadPool::Run(std::function<void()> job) {
    std::lock_guard lock(Mutex);
    if (Stopping)
        return;
    Jobs.push_back(std::move(job));
    if (Idle >= int(Jobs.size())) {
        Cv.notify_one();
        return;
    }
    ++Idle;
    Threads.emplace_back([this] { Work(); });
}

void TThreadPool::Work() {
    std::unique_lock lock(Mutex);
    for (;;) {
        Cv.wait(lock, [this] { return Stopping || !Jobs.empty(); });
        if (Stopping)
            return;
        std::function<void()> job = std::move(Jobs.front());
        Jobs.pop_front();
        --Idle;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        ++Idle;
    }
}

void TThreadPool::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(Mutex);
        Stopping = true;
        Jobs.clear();
        threads = std::move(Threads);
        Threads.clear();
        Idle = 0;
    }
    Cv.notify_all();
    for (std::thread &t : threads)
        t.join();
}

// ---- Throttle ----------------------------------------------------------------------------

void TThrottle::SetRate(qint64 bytesPerSecond) {
    std::lock_guard lock(Mutex);
    Rate = std::max<qint64>(0, bytesPerSecond);
    HasLimit = Rate > 0;
    Next = std::chrono::steady_clock::now();
}

TThrottle::TClock::time_point TThrottle::Book(qint64 n, TClock::time_point now) {
    std::lock_guard lock(Mutex);
    if (Rate <= 0)
        return now;
    if (Next < now)
        Next = now;
    Next += std::chrono::nanoseconds(n * 1000000000 / Rate);
    return Next;
}

TThrottle::TClock::time_point BookLimits(TThrottle &tablet, TThrottle *rootPort, qint64 n,
                                         TThrottle::TClock::time_point now) {
    const auto own = tablet.Book(n, now);
    return rootPort ? std::max(own, rootPort->Book(n, now)) : own;
}

// ---- Connection --------------------------------------------------------------------------

TConnection::TConnection(TSimTabletImpl *tablet, int fd) : Tablet(tablet), Fd(fd) {}

TConnection::~TConnection() {
    std::lock_guard lock(FdMutex);
    if (!FdClosed)
        ::close(Fd);
}

void TConnection::Start() {
    {
        std::lock_guard lock(Tablet->NetMutex);
        ++Tablet->LiveThreads;
    }
    Tablet->Cart->Pool.Run([self = shared_from_this()] { self->Run(); });
}

void TConnection::Shutdown() {
    Closed = true;
    std::lock_guard lock(FdMutex);
    if (!FdClosed)
        ::shutdown(Fd, SHUT_RDWR);
}

bool TConnection::Send(uint32_t command, uint32_t arg0, uint32_t arg1, const QByteArray &data) {
    if (Closed)
        return false;
    char header[24];
    PutU32(header, command);
    PutU32(header + 4, arg0);
    PutU32(header + 8, arg1);
    PutU32(header + 12, uint32_t(data.size()));
    // Version 0x01000001 hosts do not need the byte sum of data packets.
    const bool sum = command == A_CNXN || command == A_AUTH || HostVersion.load() < A_VERSION;
    PutU32(header + 16, sum ? ByteSum(data) : 0);
    PutU32(header + 20, command ^ 0xffffffffu);
    iovec parts[2] = {{header, sizeof header},
                      {const_cast<char *>(data.constData()), size_t(data.size())}};
    size_t total = sizeof header + size_t(data.size());
    std::lock_guard lock(WriteMutex);
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = data.isEmpty() ? 1 : 2;
    while (total > 0) {
        const ssize_t put = ::sendmsg(Fd, &message, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            Closed = true;
            return false;
        }
        total -= size_t(put);
        // Skip what went out; a short write leaves the rest in the iovecs.
        size_t done = size_t(put);
        while (done > 0 && message.msg_iovlen > 0) {
            iovec &first = message.msg_iov[0];
            const size_t step = std::min(done, first.iov_len);
            first.iov_base = static_cast<char *>(first.iov_base) + step;
            first.iov_len -= step;
            done -= step;
            if (first.iov_len == 0) {
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
    return true;
}

void TConnection::Run() {
    {
        // The order Authorize and Connect take them in: this connection's state, then the
        // tablet's.
        std::lock_guard stateLock(StateMutex);
        std::lock_guard lock(Tablet->Mutex);
        State = Tablet->Profile.State;
    }
    char header[24];
    while (!Closed) {
        if (!ReadFull(Fd, header, sizeof header))
            break;
        const uint32_t command = GetU32(header);
        const uint32_t length = GetU32(header + 12);
        if (GetU32(header + 20) != (command ^ 0xffffffffu) || length > 2 * 1024 * 1024)
            break;
        QByteArray data(qsizetype(length), Qt::Uninitialized);
        if (length > 0 && !ReadFull(Fd, data.data(), length))
            break;
        Dispatch(command, GetU32(header + 4), GetU32(header + 8), std::move(data));
    }
    Closed = true;
    {
        std::lock_guard lock(FdMutex);
        ::shutdown(Fd, SHUT_RDWR);
    }
    // Wake every handler and wait for them: they use this object and its socket.
    std::unique_lock lock(StreamMutex);
    for (auto &[id, stream] : Streams)
        stream->OnClose();
    StreamCv.wait(lock, [this] { return Handlers == 0; });
    Streams.clear();
    lock.unlock();
    {
        std::lock_guard fdLock(FdMutex);
        ::close(Fd);
        FdClosed = true;
    }
    std::lock_guard netLock(Tablet->NetMutex);
    --Tablet->LiveThreads;
    Tablet->ThreadsCv.notify_all();
}

void TConnection::Connect(uint32_t hostVersion, uint32_t hostMaxData) {
    MaxData = std::min<uint32_t>(std::max<uint32_t>(hostMaxData, 4096), MaxPayload);
    HostVersion = std::min(hostVersion, A_VERSION);
    TSimTabletProfile profile;
    {
        std::lock_guard lock(Tablet->Mutex);
        profile = Tablet->Profile;
    }
    // No features: the client then uses the legacy shell and push-then-pm-install.
    const QString banner = QStringLiteral("device::ro.product.name=%1;ro.product.model=%2;"
                                          "ro.product.device=%3;")
                               .arg(profile.Product, profile.Model, profile.Device);
    QByteArray payload = banner.toUtf8();
    payload.append('\0');
    Online = Send(A_CNXN, A_VERSION, MaxPayload, payload);
}

void TConnection::Authorize() {
    std::lock_guard lock(StateMutex);
    State = TSimAuthState::Device;
    if (HostAsked && !Online)
        Connect(HostArg0, HostArg1);
}

void TConnection::Dispatch(uint32_t command, uint32_t arg0, uint32_t arg1, QByteArray data) {
    switch (command) {
    case A_CNXN: {
        std::lock_guard lock(StateMutex);
        HostAsked = true;
        HostArg0 = arg0;
        HostArg1 = arg1;
        if (State == TSimAuthState::Offline)
            return; // never answers: the server shows the transport as offline
        if (State == TSimAuthState::Unauthorized) {
            QByteArray token(20, Qt::Uninitialized);
            for (char &c : token)
                c = char(QRandomGenerator::global()->bounded(256));
            Send(A_AUTH, AuthToken, 0, token);
            return;
        }
        Connect(arg0, arg1);
        return;
    }
    case A_AUTH: {
        std::lock_guard lock(StateMutex);
        if (State == TSimAuthState::Unauthorized && arg0 == AuthSignature) {
            // Refuses every signature; after the last key the host offers its public key,
            // which nobody on the tablet accepts.
            QByteArray token(20, '\x5a');
            Send(A_AUTH, AuthToken, 0, token);
        }
        return;
    }
    case A_OPEN: {
        if (!Online || arg0 == 0)
            return;
        QString service = QString::fromUtf8(data);
        const qsizetype nul = service.indexOf(QChar(u'\0'));
        if (nul >= 0)
            service.truncate(nul);
        std::shared_ptr<TStream> stream;
        {
            std::lock_guard lock(StreamMutex);
            const uint32_t id = NextId++;
            if (NextId == 0)
                NextId = 1;
            stream = std::make_shared<TStream>(this, id, arg0);
            Streams[id] = stream;
            ++Handlers;
        }
        ++Tablet->LiveStreams;
        Tablet->Cart->Pool.Run(
            [self = shared_from_this(), stream, service] { self->Serve(stream, service); });
        return;
    }
    case A_OKAY:
    case A_WRTE:
    case A_CLSE: {
        std::shared_ptr<TStream> stream;
        {
            std::lock_guard lock(StreamMutex);
            const auto it = Streams.find(arg1);
            if (it == Streams.end())
                return;
            stream = it->second;
        }
        if (command == A_OKAY)
            stream->OnOkay();
        else if (command == A_WRTE)
            stream->OnData(std::move(data));
        else
            stream->OnClose();
        return;
    }
    default:
        return;
    }
}

void TConnection::Serve(std::shared_ptr<TStream> stream, QString service) {
    const auto refuse = [&] { Send(A_CLSE, 0, stream->RemoteId); };
    bool accepted = true;
    const bool exec = service.startsWith(QLatin1String("exec:"));
    if (service.startsWith(QLatin1String("shell:")) || (exec && Tablet->HasExecService()) ||
        service == QLatin1String("sync:")) {
        Send(A_OKAY, stream->LocalId, stream->RemoteId);
        if (service == QLatin1String("sync:"))
            Tablet->ServeSync(*stream);
        else if (service.startsWith(QLatin1String("shell:")))
            Tablet->ServeShell(*stream, service.mid(6), false);
        else
            Tablet->ServeShell(*stream, service.mid(5), true);
    } else if (service.startsWith(QLatin1String("reboot:"))) {
        Send(A_OKAY, stream->LocalId, stream->RemoteId);
        if (service == QLatin1String("reboot:") + QStringLiteral("p"))
            Tablet->PowerOff();
        else
            Tablet->RunShell(QStringLiteral("reboot"), [&] { return Tablet->Cancelled(*stream); });
    } else {
        accepted = false;
        refuse();
    }
    if (accepted && !stream->HostClosed())
        Send(A_CLSE, stream->LocalId, stream->RemoteId);
    --Tablet->LiveStreams;
    std::lock_guard lock(StreamMutex);
    Streams.erase(stream->LocalId);
    --Handlers;
    StreamCv.notify_all();
}

} // namespace sim

#include "sim/testing/VncKeys.h"

#include "sim/testing/SimFixture.h"

#include <QByteArray>
#include <QTcpSocket>

namespace {

bool ReadExactly(QTcpSocket &socket, qint64 size, QByteArray *out) {
    while (socket.bytesAvailable() < size)
        if (!socket.waitForReadyRead(10000))
            return false;
    *out = socket.read(size);
    return true;
}

} // namespace

bool TypeOverVnc(int port, const QString &text, std::chrono::milliseconds deadline) {
    QTcpSocket socket;
    const bool connected = SimWaitUntil(
        [&] {
            socket.abort();
            socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
            return socket.waitForConnected(1000);
        },
        deadline);
    QByteArray data;
    // Qt's server speaks RFB 3.3 and names the security type itself, "None".
    if (!connected || !ReadExactly(socket, 12, &data) || !data.startsWith("RFB "))
        return false;
    socket.write("RFB 003.003\n");
    if (!ReadExactly(socket, 4, &data) || data != QByteArray("\0\0\0\1", 4))
        return false;
    socket.write(QByteArray(1, char(1))); // shared
    if (!ReadExactly(socket, 24, &data))
        return false;
    const quint32 nameLength = (quint8(data[20]) << 24) | (quint8(data[21]) << 16) |
                               (quint8(data[22]) << 8) | quint8(data[23]);
    if (!ReadExactly(socket, nameLength, &data))
        return false;
    const auto key = [&](quint32 keysym) {
        for (const char down : {char(1), char(0)}) {
            QByteArray event(8, '\0');
            event[0] = 4;
            event[1] = down;
            for (int b = 0; b < 4; ++b)
                event[4 + b] = char((keysym >> (24 - 8 * b)) & 0xff);
            socket.write(event);
        }
    };
    for (const QChar c : text)
        key(c.unicode()); // Latin-1 keysyms are the characters themselves
    key(0xff0d);          // Return
    socket.flush();
    socket.waitForBytesWritten(5000);
    socket.disconnectFromHost();
    return true;
}

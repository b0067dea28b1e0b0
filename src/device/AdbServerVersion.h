#pragma once

// The version check before a cart's first adb command. When the client's version and the
// server's differ, adb's client kills the server and starts its own; on another host it
// cannot start one again, and the cart would be gone. So the server is asked for its version
// first, with the one request that changes nothing ("host:version"), and the cart is used only
// when the versions agree.

#include <QByteArray>
#include <QString>

#include <optional>

struct THostVersionAnswer {
    bool Complete = false; // a whole answer came: OKAY with the version, or FAIL with words
    int Version = 0;       // the server's protocol version (41 for adb 29), 0 when none
    QString Failure;       // the server's words after FAIL, or why the bytes are no answer
};

// The request as adb's client writes it: 4 hex digits of length, then the service.
QByteArray HostVersionRequest();

// The server's answer to host:version: "OKAY" + "0004" + 4 hex digits of the version, or
// "FAIL" + 4 hex digits of length + the words. Bytes that stop short are not Complete and
// carry no Failure; anything else is Complete with a Failure that says what came.
THostVersionAnswer ParseHostVersionAnswer(const QByteArray &bytes);

// The client's version from what `adb version` prints: "Android Debug Bridge version 1.0.41"
// gives 41.
std::optional<int> ParseAdbClientVersion(const QString &output);

struct TServerVersion {
    int Version = 0; // 0 when none came
    // Why none came: the system's words for a refused or timed-out connection, "the
    // connection closed before an answer", the server's FAIL words.
    QString Error;
};

// Asks the adb server on 127.0.0.1:port for its version, giving up after timeoutMs in all
// (connecting, writing and reading). Blocks; sends nothing but host:version.
TServerVersion AskServerVersion(quint16 port, int timeoutMs);

// `adb version` of the client at adbPath, run with a short time limit; nullopt when it
// printed no version. It talks to no server.
std::optional<int> LocalAdbClientVersion(const QString &adbPath);

// "the cart's adb speaks version N, this PC's M", in the operator's language.
QString VersionMismatchText(int serverVersion, int clientVersion);

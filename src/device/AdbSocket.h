#pragma once

// A client of the adb server's own socket, for the work that runs all day: the screen captures
// of every tablet and the server's notices of tablets coming and going. Starting an adb client
// process costs some milliseconds of CPU each time, too much for 80 tablets asked every second
// or two; a request on the socket costs the server about as much as the client's would, and
// us almost nothing.
//
// The server's protocol (the "smart socket"): every request is 4 hex digits of its length and
// the text; the server answers "OKAY", or "FAIL" with 4 hex digits of length and its words.
// "host:transport-id:N" (or "host:transport:SERIAL") binds the connection to one tablet, whose
// services ("exec:...", "shell:...", "sync:") then follow on it. The parsers below are pure
// functions of the bytes read so far; the calls beneath them block their thread, end at their
// time limit and end at once on a stop.

#include "device/Adb.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <stop_token>

namespace AdbSocket {

// ---- The protocol, as pure functions ---------------------------------------------------------

// "000chost:version" for "host:version"; empty for a text longer than 0xffff.
QByteArray Request(QByteArrayView text);

enum class TRead {
    Incomplete, // more bytes are needed
    Okay,       // (status) OKAY
    Fail,       // (status) FAIL with the server's words; (sync) FAIL with the tablet's
    Frame,      // (frame) one length-prefixed text
    Data,       // (sync) one DATA chunk
    Done,       // (sync) DONE: the file is whole
    Bad,        // bytes of no answer the protocol knows
};

// The server's answer to a request at the start of buffer: *used gets the bytes it took,
// *text the server's words after FAIL.
TRead ReadStatus(QByteArrayView buffer, qsizetype *used, QByteArray *text);
// One "4 hex digits of length + text" frame, as host:track-devices-l sends the listing.
TRead ReadFrame(QByteArrayView buffer, qsizetype *used, QByteArray *text);

// The sync service: a request is a 4-letter id, a little-endian 32-bit length and the
// argument; a RECV is answered by DATA chunks (id, length, bytes) and DONE, or FAIL with the
// tablet's words.
QByteArray SyncRequest(QByteArrayView id, QByteArrayView argument);
TRead ReadSyncChunk(QByteArrayView buffer, qsizetype *used, QByteArray *data);

// ---- Calls on the server of one cart -----------------------------------------------------------

// The answers come as adb's own client gives them: a refusal of the server or the tablet in
// Output as "error: <its words>", standard output in Bytes (exec, pull) or in Output
// (shell), and the reasons a call was ended early.
TAdbAnswer Exec(const TTabletAddress &tablet, const QByteArray &command, int timeoutMs,
                qint64 maxBytes, std::stop_token stop = {});
// The tablet's legacy shell (no exit code travels; output ends when the command does).
TAdbAnswer Shell(const TTabletAddress &tablet, const QByteArray &command, int timeoutMs,
                 std::stop_token stop = {});
// The file at devicePath, through the sync service, into Bytes.
TAdbAnswer Pull(const TTabletAddress &tablet, const QByteArray &devicePath, int timeoutMs,
                qint64 maxBytes, std::stop_token stop = {});

// Follows host:track-devices-l: calls listing with the text of `adb devices -l`, less its
// heading, once at once and again at every change, until the server goes away, stop, or
// listing returns false. Returns whether a connection was made at all.
bool TrackDevices(const TAdbServer &server, const std::function<bool(const QString &)> &listing,
                  std::stop_token stop);

} // namespace AdbSocket

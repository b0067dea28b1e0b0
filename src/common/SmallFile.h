#pragma once

#include <QByteArray>
#include <QString>

// Files the program reads whole (Config.ini, language files, the command line's password
// file) are small. Reading one that is a FIFO would block until a writer comes, and one that
// is a device such as /dev/zero would fill the memory, so only a regular file under a cap is
// read.

inline constexpr qint64 SmallFileMaxBytes = 1024 * 1024;

enum class TSmallFileStatus {
    Read,       // Bytes holds the whole file
    Missing,    // nothing at the path (or a link to nothing)
    NotRegular, // a FIFO, device, socket or folder, also behind a link
    TooLarge,   // more than the cap, also when it grew while being read
    Unreadable, // any other failure to open or read
};

struct TSmallFile {
    TSmallFileStatus Status = TSmallFileStatus::Unreadable;
    QByteArray Bytes;
    QString Error; // why it was not read, to follow the file's name: "is not a regular file"
    unsigned int Mode = 0; // st_mode of the opened file, when it was opened
};

// Reads the file at path (links followed) when it is a regular file of at most maxBytes.
// The kind and size are taken from the opened descriptor, so the file cannot be swapped for
// another between the check and the read, and at most maxBytes + 1 bytes are ever read.
TSmallFile ReadSmallFile(const QString &path, qint64 maxBytes = SmallFileMaxBytes);

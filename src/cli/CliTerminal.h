#pragma once

// The few things slatehub-cli asks of the person at the terminal: the library password
// (never from the command line, which other users can read in the process list) and a
// yes-or-no answer.

#include <QString>

// The password is the first line of the file, as typed (line end removed, nothing trimmed).
// False with error set when the file cannot be read or holds no password. warning is set
// when other users may read the file.
bool ReadPasswordFile(const QString &path, QString *password, QString *error,
                      QString *warning = nullptr);

// Asks on the controlling terminal (/dev/tty) with echo switched off; the terminal's state
// comes back also when the program is interrupted while it waits. False with error set when
// there is no terminal.
bool ReadPasswordFromTerminal(const QString &prompt, QString *password, QString *error);

// Writes the question to standard error and reads one line from standard input: true for
// "y" or "yes" in any case; anything else, and the end of the input, is no.
bool AskYesNo(const QString &question);

// Whether standard error is a terminal (the progress line is shown only there).
bool StandardErrorIsTerminal();

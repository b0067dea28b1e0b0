#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <stdexcept>

// INI files with the rules of the Windows private-profile functions, which Config.ini and the
// language files were written for: section and key names match without regard to case, a
// value comes back trimmed and without one pair of quotes that encloses it whole, an empty
// value is a value (not a missing key), and at most IniMaxValueLength characters are read.
// Files are read as UTF-8 (with or without BOM) or UTF-16 with BOM, and written as UTF-8.
// Only a regular file of at most SmallFileMaxBytes is read (ReadSmallFile); anything else
// counts as missing, with a diagnostic.
// Every call opens the file, does its one operation and closes it; nothing is cached.

inline constexpr int IniMaxValueLength = 2047;

// A write that could not be carried out. what() is "Unable to write to <path>".
class TIniWriteError : public std::runtime_error {
public:
    explicit TIniWriteError(const QString &fileName);
    QString FileName() const { return fileName; }

private:
    QString fileName;
};

// The value of key in section, or defaultValue where the file, the section or the key is
// missing, or the file cannot or may not be read (then with one diagnostic per file and
// cause).
QString IniReadString(const QString &fileName, const QString &section, const QString &key,
                      const QString &defaultValue);

// Every "key = value" line of the first section of that name, in file order, keys trimmed and
// values as IniReadString gives them; a key written twice comes twice. Empty where the file or
// the section is missing or the file is refused (as IniReadString).
QList<QPair<QString, QString>> IniReadSection(const QString &fileName, const QString &section);

// Sets key in section to value. Every other line of the file stays as it was, comments
// included; the file and the section are created when missing. Throws TIniWriteError when
// the file cannot be read or written (the file then keeps its former content, and a FIFO or
// device in its place stays as it is) or when a name or the value holds a line break, which
// would add lines of its own to the file.
void IniWriteString(const QString &fileName, const QString &section, const QString &key,
                    const QString &value);

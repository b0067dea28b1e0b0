#pragma once

#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QStringList>

// Config.ini beside the program: the interface language, the name of the sync folder and
// the order of the PC's USB root-hub ports. Nothing is cached: every read and every write
// goes to the file. The program writes no keys but SYSTEM/LANGUAGE, SYSTEM/TILE_SIZE,
// SYSTEM/TICK_WHEN_ALLOWED and the section WINDOW.
class TConfig {
public:
    explicit TConfig(const QString &programDir);
    // The same reader over a file of another name or place.
    static TConfig OfFile(const QString &fileName);

    QString FileName() const { return fileName; }

    // SYSTEM/LANGUAGE, "CN" where the file, the section or the key is missing.
    QString ReadLanguage() const;
    // Stores the code as SYSTEM/LANGUAGE, creating file and section where missing. Throws
    // TIniWriteError ("Unable to write to <path>") when the file cannot be written.
    void WriteLanguage(const QString &code);

    // SYSTEM/TILE_SIZE: the side of a tile's picture in the main window's grid, kept within
    // [minimum, maximum]; maximum where the key is missing or not a number.
    int ReadTileSize(int minimum, int maximum) const;
    // Throws TIniWriteError as WriteLanguage does.
    void WriteTileSize(int size);

    // SYSTEM/TICK_WHEN_ALLOWED: "1" ticks a tablet once USB debugging is allowed on it;
    // anything else (the key missing) leaves it unticked. Throws as WriteLanguage does.
    bool ReadTickWhenAllowed() const;
    void WriteTickWhenAllowed(bool tick);

    // WINDOW/LEFT, TOP, WIDTH, HEIGHT and MAXIMIZED: where the main window was when it last
    // closed. Known is false where a key is missing or not a number, or the size is not
    // positive. Throws as WriteLanguage does.
    struct TWindowPlace {
        QRect Geometry;
        bool Maximized = false;
        bool Known = false;
    };
    TWindowPlace ReadWindowPlace() const;
    void WriteWindowPlace(const QRect &geometry, bool maximized);

    // SYSTEM/PATH_NAME trimmed; "syncfile" when missing, blank or not a sync folder name
    // (a diagnostic line then says why).
    QString ReadPathName() const;
    // One path segment of letters, digits, "_", "-" and ".", other than "." and "..": the
    // tablet's shell empties "/sdcard/<name>/", so nothing else may reach it.
    static bool IsSyncFolderName(const QString &name);

    // The trimmed, non-empty values of USB/usb1 to USB/usb5 in key order; empty keys leave
    // no gap.
    QStringList ReadUsbPorts() const;
    // The same over another section (a second cart's); keys, when given, receives the key of
    // each value ("usb2" where usb1 is empty).
    QStringList ReadUsbPorts(const QString &section, QStringList *keys = nullptr) const;
    // Position (from 1) of the decimal text of number in ports, letters compared without
    // regard to case; 0 when it is not listed.
    static int RankOf(const QStringList &ports, int number);

    QString ReadString(const QString &section, const QString &key,
                       const QString &defaultValue) const;
    // Every "key = value" line of the section, in file order (IniReadSection).
    QList<QPair<QString, QString>> ReadSection(const QString &section) const;
    void WriteString(const QString &section, const QString &key, const QString &value);

private:
    QString fileName;
};

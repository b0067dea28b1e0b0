#pragma once

#include <QString>

#include <atomic>

// Process-wide folders and values. They are written once during start-up, before any worker
// thread exists, and only read afterwards. All folders end in "/".

// Folder of the executable: the prefix of every tool path and of every file kept beside it.
inline QString ProgramDir;
// $XDG_DATA_HOME/Padrack/ (per-user data: the app icon folder).
inline QString UserDataDir;
// Qt's temporary folder.
inline QString TempDir;
// Name of the sync folder (Config.ini SYSTEM/PATH_NAME, "syncfile" when blank) and the
// library folders below it, relative to ProgramDir.
inline QString SyncName = QStringLiteral("syncfile");
inline QString SyncDir = QStringLiteral("syncfile/");
inline QString SyncAppDir = QStringLiteral("syncfile/app/");
inline QString SyncFileDir = QStringLiteral("syncfile/file/");

// Set when the main window closes: refresh and screenshot passes and the install and push
// jobs stop before their next element.
inline std::atomic<bool> AppClosing{false};

// Sets ProgramDir (with a trailing "/"), UserDataDir and TempDir for the program folder, and
// clears AppClosing: the start of the program and of the command line alike.
void SetProcessFolders(const QString &programDir);

// Sets SyncName, SyncDir, SyncAppDir and SyncFileDir from a PATH_NAME value.
void SetSyncName(const QString &pathName);

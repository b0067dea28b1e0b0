#pragma once

#include <QString>

// Process-wide folders and values. They are written once during start-up, before any worker
// thread exists, and only read afterwards. All folders end in "/".

// The folder the program works in: the prefix of the library database, Config.ini and the
// sync folder. A program folder (the executable's own, holding data/) is its own; an installed
// copy works in its per-user folder, $XDG_DATA_HOME/Slatehub/.
inline QString ProgramDir;
// $XDG_DATA_HOME/Slatehub/ (per-user data: the app icon folder), the folder an installed copy
// works in as well.
inline QString UserDataDir;
// An installed copy runs the system's adb, aapt and 7z and reads the language files from
// DeliveredDir (share/slatehub/); a program folder runs its own tools/ and reads its own.
inline bool InstalledCopy = false;
inline QString DeliveredDir;
// Name of the sync folder (Config.ini SYSTEM/PATH_NAME, "syncfile" when blank) and the
// library folders below it, relative to ProgramDir.
inline QString SyncName = QStringLiteral("syncfile");
inline QString SyncDir = QStringLiteral("syncfile/");
inline QString SyncAppDir = QStringLiteral("syncfile/app/");
inline QString SyncFileDir = QStringLiteral("syncfile/file/");

// Sets ProgramDir (with a trailing "/") and UserDataDir for the program folder: the
// start of the program and of the command line alike.
void SetProcessFolders(const QString &programDir);
// The same for an installed copy: every library folder the program writes is in userDir, the
// delivered files are read from deliveredDir.
void SetInstalledFolders(const QString &userDir, const QString &deliveredDir);
// The folder of the language files: DeliveredDir for an installed copy, else ProgramDir.
QString LanguageDir();

// Sets SyncName, SyncDir, SyncAppDir and SyncFileDir from a PATH_NAME value.
void SetSyncName(const QString &pathName);

#pragma once

// The library as both front ends use it: where its copies lie, importing into it and deleting
// from it, the thread count for the jobs, and the start-up of a program folder. Questions to
// the operator go only through ShowMessageBox (CopyToFolder's "replace?"); what the windows
// or the command line show of a result stays with them.

#include <QString>
#include <QStringList>

#include <memory>

class TTavLanguage;

// One result of an import: what was given and what became of it.
struct TImportResult {
    QString Path;
    QString StoredName; // the name in the library
    bool Succeeded = false;
    QString Reason;
    bool Copied = false; // the copy into the library folder was made
};

namespace Library {

// ---- Where the library keeps its copies --------------------------------------------------
// Folders end in "/" and follow ProgramDir, UserDataDir and the sync folder name.

QString AppFolder();  // ProgramDir + SyncAppDir
QString FileFolder(); // ProgramDir + SyncFileDir
QString IconFolder(); // UserDataDir + "app_icon/"

// The name an APK's copy has in the app folder: game.apk lies as [game].apk.
QString StoredApkName(const QString &apkName);
// Where the library keeps its copy of an APK, for a program folder ending in "/".
QString LibraryApkPath(const QString &baseFolder, const QString &apkName);
// Where the library keeps a file or folder entry, for a program folder ending in "/".
QString LibraryFilePath(const QString &baseFolder, const QString &fileName);
// True when the cleaned host path lies below the file folder (the folder itself does not
// count), so that "x/../../" cannot climb out of it.
bool InFileFolder(const QString &hostPath);
// True for an entry name that stays inside the file folder when appended to it: not empty,
// no "/", neither "." nor "..".
bool IsPlainEntryName(const QString &name);

// ---- Import ------------------------------------------------------------------------------
// Each path is checked first; when one fails its check nothing is copied. The copy is one
// CopyToFolder for all paths (one progress, one "replace?" per existing name); when it
// fails no path is added. Results come in the order of paths.

// APKs into the app folder, each added to the library under its bracketed name
// (StoreImportedApk with the icons in iconDir).
QList<TImportResult> ImportApks(const QStringList &paths, const QString &iconDir);
// Files into the file folder, each added with its formatted size.
QList<TImportResult> ImportFiles(const QStringList &paths);
// A folder tree into the file folder, added as its last path part with size "0".
TImportResult ImportFolder(const QString &path);

// ---- Deletion ----------------------------------------------------------------------------
// The row goes first; its stored copy only when the row went. A copy that is already gone
// is no error.

bool RemoveApp(const QString &appId, const QString &apkName);
// The rows of the group's apps and their stored copies (the group's own row stays).
bool RemoveGroupApps(const QString &groupId);
// A file or folder entry; a name that would leave the file folder removes no copy.
bool RemoveFile(const QString &fileId, const QString &fileName);

// ---- Thread count ------------------------------------------------------------------------

// How many tablets a job serves at once: the stored count, 0 (no limit) when the stored text
// is no whole number.
int JobThreadCount();
bool StoreThreadCount(int count);

// ---- Start-up ----------------------------------------------------------------------------

struct TStartOptions {
    bool ResolveLinks = false;   // ProgramDir from the canonical path of the folder
    bool MakeFolders = true;     // the app, file and icon folders
    bool InstallLanguage = true; // a catalogue of Config.ini's language made current
};

struct TStart {
    QString Error;                          // empty when the folder was set up
    QString LanguageCode;                   // Config.ini's SYSTEM/LANGUAGE
    std::shared_ptr<TTavLanguage> Language; // the current catalogue when installed
};

// Sets the process folders for an existing program folder, the sync folder name from its
// Config.ini, makes the library folders and installs the language, as options say. A
// folder that does not exist changes nothing and gives an error text.
TStart SetUpProgramFolder(const QString &folder, const TStartOptions &options = {});
// Makes the app, file and icon folders; true when all of them exist.
bool MakeLibraryFolders();

// ProgramDir + "data/data.db".
QString DatabasePath();
// Opens the library database of the program folder.
bool OpenDatabase();

} // namespace Library

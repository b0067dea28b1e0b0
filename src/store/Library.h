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
    bool ReasonForOperator = false; // Reason is a catalogue text that the window can show
    bool Copied = false;            // the copy into the library folder was made
    // A folder import: "path inside the folder: why" per entry left out; an APK: an icon
    // left out for its size.
    QStringList Skipped;
};

// What does not match between the rows of the library and the files it keeps.
enum class TMismatchKind {
    RowWithoutFile, // a row whose stored file or folder is missing
    FileWithoutRow, // an entry of the app or file folder that no row stands for
    SharedFile,     // one stored APK file for rows of different APK names
};
struct TLibraryMismatch {
    TMismatchKind Kind = TMismatchKind::RowWithoutFile;
    bool IsApp = false; // the app folder and tav_app, else the file folder and tav_file
    QString Id;         // the row's id (rows only)
    QString Name;       // the row's name, or the entry's name in its folder
};
struct TLibraryCheck {
    bool Read = false; // false when the rows could not be read: nothing was judged
    QList<TLibraryMismatch> Mismatches;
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
// Each path is checked first; when one fails its check nothing is copied. An entry whose
// stored name is already taken is replaced only after a Yes to the replace question
// (ShowMessageBox); a No leaves it and its row as they are. The copies are made into a
// staging folder inside the library folder (one CopyToFolder for all paths, one progress),
// checked whole, and only then moved to their stored names, so that no stored file of
// another entry is ever touched and a row never stands for a copy that is not in place.
// An APK that aapt cannot read or that names no package, and a name of blanks, with a double
// quote or not in UTF-8, are refused. Programs on one library take turns: the stored name's
// check, the rename into place and the row happen under the library lock (a file beside the
// database) and in one write transaction; a name another program stored meanwhile is not
// replaced. Each reason names its cause (aapt missing, the database's words, the icon folder).
// Results come in the order of paths.

// APKs into the app folder, each added to the library under its bracketed name with its
// icons in iconDir. A re-imported APK keeps its row, with it its group. A split APK set
// (IsApkSetName) is stored as its container, read from its base APK, with its splits and OBB
// size in tav_app_set; a container that fails CheckSetListing or InspectApkSet stores nothing.
QList<TImportResult> ImportApks(const QStringList &paths, const QString &iconDir);
// Files into the file folder, each added with its formatted size.
QList<TImportResult> ImportFiles(const QStringList &paths);
// A folder tree into the file folder, added as its last path part with size "0". Entries
// whose names could never reach a tablet, links (never followed), FIFOs, sockets, devices and
// unreadable files are left out and listed in Skipped with their reasons.
TImportResult ImportFolder(const QString &path);

// ---- Consistency -------------------------------------------------------------------------

// Compares the rows with the app and file folders (a crash in the middle of an import or a
// deletion leaves one without the other).
TLibraryCheck CheckLibrary();
// Removes rows without files and files without rows; rows sharing one file stay, since
// which of them the file belongs to cannot be told. Under the library lock it checks again and
// removes only what is still unmatched; a running import's staging folder stays. Where the
// folders hold the file of none of at least two rows it removes nothing and tells the operator
// the folder it looked in. True when every removal succeeded.
bool RepairLibrary(const QList<TLibraryMismatch> &mismatches);
// One line per mismatch in the current language.
QStringList MismatchTexts(const QList<TLibraryMismatch> &mismatches);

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
// folder that does not exist changes nothing and gives an error text. The folder of an
// installed copy (see DeliveredFolderOf) works in UserFolder() instead, made from the
// delivered files at the first start.
TStart SetUpProgramFolder(const QString &folder, const TStartOptions &options = {});
// The delivered files (data/data.db, the language files) of an installed copy whose executable
// lies in folder: <prefix>/share/slatehub/ beside <prefix>/bin/. Empty for a program folder,
// which has a data/ of its own or no delivered library beside it.
QString DeliveredFolderOf(const QString &folder);
// $XDG_DATA_HOME/Slatehub/ (~/.local/share/Slatehub/ where it is unset or relative): the
// working folder of an installed copy.
QString UserFolder();
// The language code for Config.ini of a locale given by these variables: "CN" for Chinese
// (zh*), "EN" for everything else.
QString LanguageOfLocale(const QString &language, const QString &lcAll, const QString &lcMessages,
                         const QString &lang);
// Makes userDir with data/data.db, a copy of the delivered library, where there is none yet;
// a library that is there is the operator's and stays. With the library it makes Config.ini,
// in the language of the locale, where there is none. An empty text when it is in place.
QString PrepareUserFolder(const QString &userDir, const QString &deliveredDir);
// Makes the app, file and icon folders; true when all of them exist.
bool MakeLibraryFolders();

// ProgramDir + "data/data.db".
QString DatabasePath();
// Opens the library database of the program folder.
bool OpenDatabase();

} // namespace Library

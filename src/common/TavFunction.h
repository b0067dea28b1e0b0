#pragma once

#include <QByteArray>
#include <QImage>
#include <QPainterPath>
#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>

class QPainter;

// ---- Tool runner -------------------------------------------------------------------------

// Every field has an initializer, so a caller names only those it sets ({.TimeoutMs = 500})
// without a missing-initializer warning.
// Enough for any text answer of a tablet or of adb; a screenshot's raw bytes need more.
inline constexpr qint64 DefaultMaxOutputBytes = 4LL * 1024 * 1024;

struct TRunOptions {
    int TimeoutMs = -1;        // < 0: no limit
    QString StopText = {};     // the tool is ended as soon as its output holds this
    std::stop_token Stop = {}; // a stop request ends the tool at once
    // Standard output kept apart, byte for byte, in TRunResult::Bytes (a PNG, say); Output
    // then holds standard error only.
    bool RawOutput = false;
    // Most bytes kept of what the tool prints (both streams together); past it the tool is
    // ended and TooLarge set. < 0: no limit.
    qint64 MaxOutputBytes = DefaultMaxOutputBytes;
};

struct TRunResult {
    QString Output;           // standard output and standard error, merged in write order
    QByteArray Bytes;         // standard output as written, with RawOutput only
    bool TimedOut = false;    // outlived TimeoutMs and was ended
    bool SawStopText = false; // printed StopText and was ended
    bool Stopped = false;     // a stop was requested (before or while it ran) and it was ended
    bool TooLarge = false;    // printed more than MaxOutputBytes and was ended; what it printed
                              // is cut at the limit
};

// Runs one tool with an argument vector (argv[0] is the tool's path; no shell is involved),
// waits for it to end and returns everything it printed, decoded as UTF-8. A tool that does
// not exist gives the empty text; the platform failing to make the pipes gives
// "CreatePipe error", any other failure to run it "Execute error".
// The tool runs in a process group of its own: ending it (time limit, stop text, stop
// request) ends everything it started that stayed in that group. A process that left it
// with setsid (adb's server) lives on. A stop requested before the call runs nothing.
// The stop text is for a tool that announces it is going to wait without end.
TRunResult RunTool(const QStringList &argv, const TRunOptions &options = {});

// Replaces every occurrence of separator by a line break, then cuts at CR LF, CR and LF.
// Two breaks in a row give an empty entry; a break at the very end gives none. The text is
// read up to its first NUL.
QStringList SplitLines(const QString &text, const QString &separator);

// ProgramDir + "tools/" + name; for an installed copy, SystemToolPath(name).
QString ToolPath(const QString &name);

// A text from outside (a tablet's model, a file name, a tool's words) with its control
// characters written as escapes, so that none reaches the terminal to move the cursor,
// recolour or retitle it, or reorder what follows: "\n", "\r", "\t", "\x1b" for C0 codes
// and DEL, "\x9b" for C1 codes, "\u202e" for the bidirectional controls. Everything else,
// backslashes included, stays as it is, so a text shown safely twice is shown the same.
QString ShownSafely(const QString &text);
// The same for a message of several lines: its line breaks (LF, CR LF) stay as they are.
QString ShownSafelyByLine(const QString &text);

// Quotes a value for the tablet's shell: single quotes, each inner ' written as '\''.
QString ShellQuote(const QString &value);

// ---- Processes ---------------------------------------------------------------------------

// Background work yields to the window: the calling thread goes two nice steps below where
// it was (Linux keeps a nice value per thread), and the tools it starts inherit that.
void LowerThreadPriority();

// ---- Messages to the operator ------------------------------------------------------------

// A notice shows the information icon and an OK button; a question the question icon and
// Yes and No, Yes the default; a cautious question has No for its default (before work that
// removes or stops something). Only a Yes to a question goes on.
enum class TMessageKind { Notice, Question, CautiousQuestion };
enum class TAnswer { Ok, Yes, No };

// Shows a message box captioned with the application title.
TAnswer ShowMessageBox(const QString &text, TMessageKind kind);

// What actually shows the box. The program installs a Qt message box; tests install one
// that answers and records. Without a handler a notice answers Ok and a question No, so
// nothing starts unasked. Returns the previous handler.
using TMessageBoxHandler =
    std::function<TAnswer(const QString &caption, const QString &text, TMessageKind kind)>;
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);

// The application title, the caption of every message box (set once at start-up).
void SetApplicationTitle(const QString &title);
QString ApplicationTitle();

// Asks the operator for a folder through the folder picker handler (the program installs a
// Qt folder dialog titled SelectFolderTitle()); "" when cancelled or without a handler.
// Result ends in "/".
QString SelectFolder(const QString &startFolder);
using TFolderPickerHandler = std::function<QString(const QString &startFolder)>;
TFolderPickerHandler SetFolderPickerHandler(TFolderPickerHandler handler);
QString SelectFolderTitle(); // SYSTEM.SELECT_FOLDER of the current language

// Progress of a copy: called with bytes done and in all; returns false when the operator
// cancelled. The program installs a progress dialog.
using TCopyProgressHandler = std::function<bool(qint64 done, qint64 total)>;
TCopyProgressHandler SetCopyProgressHandler(TCopyProgressHandler handler);

// ---- Text and names ----------------------------------------------------------------------

// MD5 of the text's UTF-8 bytes as 32 lower-case hex digits. ASCII texts give the digests
// of their ASCII bytes, so stored passwords and icon file names keep their values.
QString StrToMD5(const QString &text);

// "game.apk" -> "[game].apk"; "readme" -> "[readme]"; "a.apk.apk" -> "[a].apk".
QString BracketFileName(const QString &name);

// ---- Files and folders -------------------------------------------------------------------

// Appends every file below folder (depth first, hidden files included) whose name matches
// mask to list, as full paths. Folders whose names match the mask are entered.
void FindFiles(const QString &folder, const QString &mask, QStringList *list);
QString GetTempDir();         // Qt's temporary folder, with a trailing "/"
QString GetLocalAppDataDir(); // $XDG_DATA_HOME (default ~/.local/share), trailing "/"
// The system's adb, aapt or 7z: the first on PATH, else where Debian's packages put it
// (/usr/bin, /usr/lib/android-sdk/...). "/usr/bin/" + name when there is none, so that the run
// fails as a missing tool.
QString SystemToolPath(const QString &name);
qint64 FileSizeOf(const QString &path);       // 0 for a missing file
QString FormatFileSize(qint64 size);          // "1023B", "1.50K", "1.00M", "5.00G"
QString GetLastPathPart(const QString &path); // "/a/b/" and "/a/b" give "b"
int GetFileKind(const QString &extension);    // TFileKind of ".Mp4", ".pdf", "" ...

// Copies files and folder trees into target (created when missing), asking through
// ShowMessageBox (Yes/No) before a file is replaced, and reporting progress through the
// copy progress handler. A No keeps the file that is there and still counts as copied.
// False when a source is missing, a folder would be copied into itself, a file could not
// be written or the operator cancelled.
bool CopyToFolder(const QStringList &sources, const QString &target);

// Removes a file or folder tree for good. The last component may be a wildcard pattern
// ("dir/*.*" empties dir and keeps it). True when everything matched was removed.
bool DeletePath(const QString &path);

// The account's own cache folder for a program folder (ends in "/"): Qt's cache location
// and below it one folder per program folder, named by a hash of its canonical path, made
// with mode 0700, as are the parents made for it. "" (and a diagnostic) when it cannot be
// made, is a link or no folder, or belongs to another account.
QString ProgramCacheDir(const QString &programDir);
// Removes everything inside folder without following any link: a link inside is removed
// itself, never what it points to, and no name is expanded as a pattern. A link at
// folder's own place is removed, and an empty folder of mode 0700 made there. True when
// the folder is left empty.
bool EmptyFolderNoFollow(const QString &folder);
// Writes bytes to a new file beside path (a name of its own, made with O_EXCL), syncs it and
// renames it over path: the name then holds the whole file or what it held before. A link at
// path is replaced, never followed, unlike QSaveFile. False with the system's words in error
// when a write, the sync, the close or the rename fails; the new file is removed then.
bool WriteFileReplacing(const QString &path, const QByteArray &bytes, QString *error);

// ---- Drawing -----------------------------------------------------------------------------

unsigned int ColorToARGB(unsigned int bgr); // 0x00BBGGRR -> 0xFFRRGGBB
QPainterPath RoundRectPath(double left, double top, double width, double height, double radius);
void DrawRoundRect(QPainter &painter, unsigned int outlineBgr, unsigned int fillBgr, int left,
                   int top, int right, int bottom, int radius, int outlineWidth, bool fill);

// Scales the image to width x round(width * shorter / longer) (halves to even), saves it as
// BMP at bitmapPath and returns it. A null image when the image cannot be read or saved.
QImage MakeThumbnail(const QString &imagePath, const QString &bitmapPath, int width);

#pragma once

// Pure parsers of adb's answers. Each takes the text one adb run printed (standard output and
// error merged) and knows nothing of processes, so tests feed them real outputs directly.

#include "store/AppBusiness.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// A position as the badge, the task names and the command line show it; "–" for none (0).
QString PositionText(int position);
// Port numbers as the operator reads them: "1, 6".
QString PortListText(const QList<int> &ports);

// Lines of a tool's output: CR LF, LF and CR each end a line, tabs become blanks.
QStringList OutputLines(const QString &output);

// Drops the lines the adb client adds while it starts its server ("* daemon not running;
// starting now at tcp:5037", "* daemon started successfully"), which precede the answer.
QString StripDaemonLines(const QString &output);

// Text up to the first line end, or the whole text.
QString FirstLine(const QString &output);

// The battery level of "dumpsys battery": the trimmed text after the first "level:" up to the
// end of its line ("level: 85" and "level:85" both give "85"); "" when there is no "level:".
QString ParseBattery(const QString &output);

// "used / size" from df: the second and third columns of the first line that mentions
// "/storage/" and has both; " / " when there is none.
QString ParseStorage(const QString &output);

// The line that ends each answer of the one-call detail read (Adb::ReadDetails).
inline const QString DetailSeparator = QStringLiteral("@@slatehub@@");

// The answers of the one-call detail read, in the order asked (model, maker, release,
// dumpsys battery, df): the text before each separator line. Empty when the answer does not
// hold all five separators (adb's own error, the tablet gone mid-way).
QStringList SplitDetailAnswers(const QString &output);

// Every property of a plain "getprop", which lists them as "[name]: [value]" one a line; a
// line of any other shape is left out, so an answer that is no listing gives none.
QMap<QString, QString> ParseProperties(const QString &output);

// Whether a tablet of this release ("4.4.4", "5.1.1", "10") has the exec: service behind
// "adb exec-out" (Android 5 and later); true for an unknown release.
bool OffersExecOut(const QString &release);

// Whether bytes start as a PNG file does.
bool IsPng(const QByteArray &bytes);

// Package names of "pm list packages": what follows the first ":" of each line that holds
// "package" and ":", in the tablet's order.
QList<TAppInfo> ParseAppList(const QString &output);

// One line of "adb devices -l" (or of plain "adb devices", which has the first two only).
struct TListedDevice {
    QString Serial;      // "" where adb prints "(no serial number)"
    QString State;       // lower-cased: "device", "offline", "unauthorized", "no permissions" ...
    QString Hint;        // adb's words after the state, "(user in plugdev group; ...) see [...]"
    QString UsbPath;     // "1-3.1.2": the kernel's name of its USB port, on the server's machine
    QString Product;     // the rest come only from a tablet that is online
    QString Model;       // sanitised by adb: "SM_T560" where getprop says "SM-T560"
    QString DeviceName;  //
    QString TransportId; // adb's id of this attachment: a re-plugged tablet gets a new one
};

// Every tablet line of the listing, whatever its state, in listing order; the header, the
// daemon start-up lines and empty lines are left out. Read by tokens: the state may hold
// blanks, the fields are "key:value" tokens. ok is false when the output is not a listing at
// all (no header line, or adb's "error:" answer).
QList<TListedDevice> ParseDeviceStates(const QString &output, bool *ok);

// Every tablet of the listing with its state, in listing order; nullopt when the output is
// no listing or has fewer than two lines (the registry must stay as it is).
std::optional<QList<TListedDevice>> ParseDeviceListing(const QString &output);

// adb's own refusal ("error: device 'X' not found", "error: device offline",
// "adb: error: ..."): the first such line, or "" when there is none.
QString AdbErrorLine(const QString &output);

// Install and uninstall: true when the package manager answered "Success" on a line of its
// own. Otherwise reason gets adb's failure words ("Failure [INSTALL_FAILED_...]" or its
// "error:" line), or the whole trimmed output.
bool JudgePackageAnswer(const QString &output, QString *reason);

// Push: true when adb reported the pushed file(s) and no failure.
bool JudgePushAnswer(const QString &output, QString *reason);

// mkdir: prints nothing on success; an existing folder ("File exists") counts as success.
bool JudgeMkDirAnswer(const QString &output, QString *reason);

// Commands that print nothing when they work (rm -rf, reboot -p), whose exit code adb does
// not carry: true only for an answer of blank lines and the linker warnings of old tablets.
// Anything else is a failure, whether a known one ("error: device offline", "rm: /sdcard/x:
// Read-only file system", "reboot: Operation not permitted") or words nobody expects; reason
// gets adb's error line, or else the first line of the answer that is neither.
bool JudgeQuietAnswer(const QString &output, QString *reason);

// ---- Folder pushes ---------------------------------------------------------------------------

// adb's summary of one push: "<src>: 3 files pushed, 0 skipped. 0.0 MB/s (4 bytes in 0.002s)"
// (Debian's 29.0.6; "0 files pushed, 0 skipped." for an empty folder), "<src>: 1 file
// pushed. 12.3 MB/s (...)" (other clients, no skipped count).
struct TPushSummary {
    int Pushed = 0;
    int Skipped = 0; // special files adb left out ("adb: warning: skipping special file ...")
    QString Line;    // the summary line, trimmed
};

// The summary of the last line that has one; nullopt when adb printed none (it failed
// before the end: "adb: error: failed to copy ...").
std::optional<TPushSummary> ParsePushSummary(const QString &output);

// The first "adb: warning: ..." line, or "".
QString AdbWarningLine(const QString &output);

// ---- Split APK sets --------------------------------------------------------------------------

// What a tablet tells of itself for choosing splits (Adb::ReadSplitTraits).
struct TSplitTraits {
    QString Release;
    int Sdk = 0;      // 0: not told
    QStringList Abis; // most preferred first
    int Density = 0;  // dpi; 0: not told
    QString Locale;   // "de-DE"; "" when not told
};
// nullopt when the answer does not hold all eleven answers. The ABIs are the ABI list where
// there is one, else abi and abi2; the density wm's override, else its physical density
// ("Physical density: 320"), else ro.sf.lcd_density; the locale persist.sys.locale, else
// ro.product.locale, else persist.sys.language and persist.sys.country.
std::optional<TSplitTraits> ParseSplitTraits(const QString &output);

// The session id of "Success: created install session [1234567]", or "".
QString ParseCreatedSession(const QString &output);

// install-write ("Success: streamed 1234 bytes"), install-commit and install-abandon
// ("Success"): true when a line starts with "Success" and none is a failure. reason gets the
// package manager's words ("Failure [INSTALL_FAILED_MISSING_SPLIT: Missing split for x]",
// "Error: ...") or adb's error line.
bool JudgeSessionAnswer(const QString &output, QString *reason);

// The split names of "pm path PKG": "package:/data/app/x-1/split_config.arm64_v8a.apk" gives
// "config.arm64_v8a"; the base.apk line none. In the tablet's order.
QStringList ParseInstalledSplits(const QString &output);

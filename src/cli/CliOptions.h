#pragma once

// The command line of slatehub-cli, parsed into a plain record. Parsing prints nothing and
// exits nothing, so tests call it with argument lists.

#include <QList>
#include <QString>
#include <QStringList>

enum class TCliCommand {
    None,
    Devices,
    Screenshot,
    Install,
    Uninstall,
    Send,
    Recycle,
    Shutdown,
    Library,
    ImportApk,
    ImportFile,
    ImportFolder,
    Profile,
    Inventory,
};

enum class TLibraryPart { Apps, Groups, Files, Check };

enum class TProfilePart { List, Show, Create, Delete, Check, Apply };

struct TCliOptions {
    TCliCommand Command = TCliCommand::None;
    QStringList Arguments; // APK names, packages, library entries or host paths
    TLibraryPart Library = TLibraryPart::Apps;
    TProfilePart Profile = TProfilePart::List;
    QString ProfileName;
    // profile create: --app (library APK names), --file (library entries), --remove
    // (packages), --grant
    QStringList ProfileApps;
    QStringList ProfileFiles;
    QStringList ProfileRemove;
    bool Grant = false;
    QString CsvFile; // inventory --csv; "-" is standard output

    QStringList Serials;  // --serial, in the order given
    QList<int> Positions; // --position N: places of the local cart
    QStringList Carts;    // --cart, in the order given
    // --position NAME:N, places of named carts.
    struct TCartPosition {
        QString Cart;
        int Position = 0;
        bool operator==(const TCartPosition &) const = default;
    };
    QList<TCartPosition> CartPositions;
    bool Yes = false;
    bool Repair = false; // library check --repair
    bool Json = false;
    QString OutDir; // screenshot --out; "" means the current folder
    QString PasswordFile;
    QString ProgramDir; // "" means the executable's folder
};

struct TCliParseResult {
    TCliOptions Options;
    // Set when the arguments are not usable; the program prints it and exits with 2.
    QString Error;
    // --help or --version: print Text on standard output and exit with 0.
    bool ShowText = false;
    QString Text;
};

// arguments[0] is the program name, as in QCoreApplication::arguments().
TCliParseResult ParseCliArguments(const QStringList &arguments);

// Command name as typed ("install", "library" ...).
QString CliCommandName(TCliCommand command);

// Commands that run a batch job on tablets and print tasks.
bool IsJobCommand(TCliCommand command);

// Commands that work on the tablets --serial and --position choose ("profile" only with check
// and apply).
bool ChoosesTablets(TCliCommand command);

// Exit codes.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2; // bad usage, refused login or an unusable library database

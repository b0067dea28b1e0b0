#include "cli/CliOptions.h"

#include "device/CartConfig.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace {

struct TCommandInfo {
    TCliCommand Command;
    const char *Name;
    int MinArguments;
    int MaxArguments; // -1: no limit
};

constexpr TCommandInfo Commands[] = {
    {TCliCommand::Devices, "devices", 0, 0},
    {TCliCommand::Screenshot, "screenshot", 0, 0},
    {TCliCommand::Install, "install", 1, -1},
    {TCliCommand::Uninstall, "uninstall", 1, -1},
    {TCliCommand::Send, "send", 1, -1},
    {TCliCommand::Recycle, "recycle", 0, 0},
    {TCliCommand::Shutdown, "shutdown", 0, 0},
    {TCliCommand::Library, "library", 1, 1},
    {TCliCommand::ImportApk, "import-apk", 1, -1},
    {TCliCommand::ImportFile, "import-file", 1, -1},
    {TCliCommand::ImportFolder, "import-folder", 1, 1},
};

const char *const Description =
    "Batch work on the tablets of the cart and the library, from a terminal.\n"
    "\n"
    "Commands:\n"
    "  devices                 list attached tablets, sorted by position\n"
    "  install APK_NAME...     install library apps (names as imported, e.g. game.apk)\n"
    "  uninstall PACKAGE...    uninstall packages\n"
    "  send NAME...            copy library files or folders into the sync folder\n"
    "  recycle                 empty the sync folder (asks unless --yes)\n"
    "  shutdown                power the tablets off (asks unless --yes)\n"
    "  screenshot [--out DIR]  save the screens as POSITION-SERIAL.png in DIR (default: the\n"
    "                          current folder, made when missing); none-SERIAL.png for a\n"
    "                          tablet without a position\n"
    "  library apps|groups|files   list the library\n"
    "  library check [--repair]    compare the library with its files; --repair removes\n"
    "                          rows without files and files without rows (asks unless --yes)\n"
    "  import-apk PATH...      import APK files and split APK sets (.apks, .xapk, .apkm)\n"
    "  import-file PATH...     import files into the library\n"
    "  import-folder PATH      import a folder into the library\n"
    "\n"
    "Device work and screenshots go to every attached tablet unless --serial or --position\n"
    "choose some; a position that more than one tablet shows is refused (exit 2) with their\n"
    "serials. With carts in Config.ini's [CARTS], every cart is used unless --cart chooses\n"
    "some; --position NAME:N is place N of cart NAME, a bare N the local cart's.\n"
    "The library password is asked for without echo, or read from --password-file.\n"
    "Exit status: 0 when every task succeeded, 1 when any failed (an import that skipped\n"
    "entries, a library check that found a mismatch, a screen not saved), 2 for bad usage\n"
    "(also a shared position), a refused password or a library database that cannot be\n"
    "used.";

} // namespace

QString CliCommandName(TCliCommand command) {
    for (const TCommandInfo &info : Commands) {
        if (info.Command == command)
            return QString::fromLatin1(info.Name);
    }
    return QString();
}

bool ChoosesTablets(TCliCommand command) {
    return IsJobCommand(command) || command == TCliCommand::Screenshot;
}

bool IsJobCommand(TCliCommand command) {
    switch (command) {
    case TCliCommand::Install:
    case TCliCommand::Uninstall:
    case TCliCommand::Send:
    case TCliCommand::Recycle:
    case TCliCommand::Shutdown:
        return true;
    default:
        return false;
    }
}

TCliParseResult ParseCliArguments(const QStringList &arguments) {
    TCliParseResult result;
    TCliOptions &options = result.Options;

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Show the version."));
    const QCommandLineOption serialOption(
        QStringLiteral("serial"), QStringLiteral("Work on the tablet with this adb serial."),
        QStringLiteral("S"));
    const QCommandLineOption positionOption(
        QStringLiteral("position"), QStringLiteral("Work on the tablet(s) at this position."),
        QStringLiteral("N"));
    const QCommandLineOption cartOption(
        QStringLiteral("cart"),
        QStringLiteral("Work on the cart of this name of Config.ini's [CARTS] (repeatable)."),
        QStringLiteral("NAME"));
    const QCommandLineOption yesOption(
        {QStringLiteral("y"), QStringLiteral("yes")},
        QStringLiteral("Do not ask: recycle and shut down at once, replace files on import."));
    const QCommandLineOption jsonOption(QStringLiteral("json"),
                                        QStringLiteral("Print machine-readable JSON."));
    const QCommandLineOption passwordFileOption(
        QStringLiteral("password-file"),
        QStringLiteral("Read the library password from the first line of FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption programDirOption(
        QStringLiteral("program-dir"),
        QStringLiteral("Program folder with tools/, data/data.db and Config.ini "
                       "(default: the folder of this program)."),
        QStringLiteral("DIR"));
    const QCommandLineOption repairOption(
        QStringLiteral("repair"),
        QStringLiteral("With \"library check\": remove rows without files and files without "
                       "rows."));
    const QCommandLineOption outOption(
        QStringLiteral("out"),
        QStringLiteral("With \"screenshot\": the folder for the pictures (default: the current "
                       "folder)."),
        QStringLiteral("DIR"));
    parser.addOptions({versionOption, serialOption, positionOption, cartOption, yesOption,
                       jsonOption, passwordFileOption, programDirOption, repairOption, outOption});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do."),
                                 QStringLiteral("COMMAND [ARGUMENTS...]"));

    if (!parser.parse(arguments)) {
        result.Error = parser.errorText();
        return result;
    }
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        result.ShowText = true;
        result.Text = parser.helpText();
        return result;
    }
    if (parser.isSet(versionOption)) {
        result.ShowText = true;
        result.Text = QStringLiteral("slatehub-cli %1\n").arg(QStringLiteral(SLATEHUB_VERSION));
        return result;
    }

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        result.Error = QStringLiteral("No command given.");
        return result;
    }
    const QString name = positional.takeFirst();
    const TCommandInfo *info = nullptr;
    for (const TCommandInfo &candidate : Commands) {
        if (name == QLatin1String(candidate.Name))
            info = &candidate;
    }
    if (!info) {
        result.Error = QStringLiteral("Unknown command \"%1\".").arg(name);
        return result;
    }
    options.Command = info->Command;
    if (positional.size() < info->MinArguments ||
        (info->MaxArguments >= 0 && positional.size() > info->MaxArguments)) {
        if (info->MaxArguments == 0)
            result.Error = QStringLiteral("\"%1\" takes no arguments.").arg(name);
        else if (info->MaxArguments == 1)
            result.Error = QStringLiteral("\"%1\" takes exactly one argument.").arg(name);
        else
            result.Error = QStringLiteral("\"%1\" needs at least one argument.").arg(name);
        return result;
    }
    options.Arguments = positional;

    if (options.Command == TCliCommand::Library) {
        const QString part = positional.first();
        if (part == QLatin1String("apps")) {
            options.Library = TLibraryPart::Apps;
        } else if (part == QLatin1String("groups")) {
            options.Library = TLibraryPart::Groups;
        } else if (part == QLatin1String("files")) {
            options.Library = TLibraryPart::Files;
        } else if (part == QLatin1String("check")) {
            options.Library = TLibraryPart::Check;
        } else {
            result.Error = QStringLiteral("\"library\" lists apps, groups or files or checks, "
                                          "not \"%1\".")
                               .arg(part);
            return result;
        }
    }
    options.Repair = parser.isSet(repairOption);
    if (options.Repair &&
        (options.Command != TCliCommand::Library || options.Library != TLibraryPart::Check)) {
        result.Error = QStringLiteral("--repair goes with \"library check\" only.");
        return result;
    }

    options.Serials = parser.values(serialOption);
    options.Carts = parser.values(cartOption);
    for (const QString &cart : std::as_const(options.Carts)) {
        if (!IsCartName(cart)) {
            result.Error = QStringLiteral("--cart needs a cart name, not \"%1\".").arg(cart);
            return result;
        }
    }
    if (!options.Carts.isEmpty() && options.Command != TCliCommand::Devices &&
        !ChoosesTablets(options.Command)) {
        result.Error = QStringLiteral("--cart goes with devices, batch work and screenshots; "
                                      "\"%1\" takes none.")
                           .arg(name);
        return result;
    }
    for (const QString &text : parser.values(positionOption)) {
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon >= 0) {
            const QString cart = text.left(colon);
            bool ok = false;
            const int position = text.mid(colon + 1).trimmed().toInt(&ok);
            if (!IsCartName(cart) || !ok || position < 1) {
                result.Error = QStringLiteral("--position needs N or NAME:N, a cart's name and a "
                                              "whole number from 1, not \"%1\".")
                                   .arg(text);
                return result;
            }
            options.CartPositions.append({cart, position});
            continue;
        }
        bool ok = false;
        const int position = text.trimmed().toInt(&ok);
        // 0 is no position: the tablets without a number are chosen with --serial.
        if (!ok || position < 1) {
            result.Error =
                QStringLiteral("--position needs a whole number from 1, not \"%1\".").arg(text);
            return result;
        }
        options.Positions.append(position);
    }
    for (const QString &serial : std::as_const(options.Serials)) {
        if (serial.isEmpty()) {
            result.Error = QStringLiteral("--serial needs a serial.");
            return result;
        }
    }
    if ((!options.Serials.isEmpty() || !options.Positions.isEmpty() ||
         !options.CartPositions.isEmpty()) &&
        !ChoosesTablets(options.Command)) {
        result.Error = QStringLiteral("--serial and --position choose tablets for batch work "
                                      "and screenshots; \"%1\" takes neither.")
                           .arg(name);
        return result;
    }
    if (parser.isSet(outOption)) {
        options.OutDir = parser.value(outOption);
        if (options.Command != TCliCommand::Screenshot) {
            result.Error = QStringLiteral("--out goes with \"screenshot\" only.");
            return result;
        }
        if (options.OutDir.isEmpty()) {
            result.Error = QStringLiteral("--out needs a folder.");
            return result;
        }
    }
    options.Yes = parser.isSet(yesOption);
    options.Json = parser.isSet(jsonOption);
    options.PasswordFile = parser.value(passwordFileOption);
    if (parser.isSet(passwordFileOption) && options.PasswordFile.isEmpty()) {
        result.Error = QStringLiteral("--password-file needs a file name.");
        return result;
    }
    options.ProgramDir = parser.value(programDirOption);
    if (parser.isSet(programDirOption) && options.ProgramDir.isEmpty()) {
        result.Error = QStringLiteral("--program-dir needs a folder.");
        return result;
    }
    return result;
}

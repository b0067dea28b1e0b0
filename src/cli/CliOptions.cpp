#include "cli/CliOptions.h"

#include "device/CartConfig.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <utility>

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
    {TCliCommand::Profile, "profile", 1, 2},
    {TCliCommand::Inventory, "inventory", 0, 0},
};

struct TProfilePartInfo {
    TProfilePart Part;
    const char *Name;
    bool TakesName;
};

constexpr TProfilePartInfo ProfileParts[] = {
    {TProfilePart::List, "list", false},    {TProfilePart::Show, "show", true},
    {TProfilePart::Create, "create", true}, {TProfilePart::Delete, "delete", true},
    {TProfilePart::Check, "check", true},   {TProfilePart::Apply, "apply", true},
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
    "  profile list            list the profiles: the states the tablets should be in\n"
    "  profile show NAME       show a profile's apps, files, removals and grant\n"
    "  profile create NAME [--app APK_NAME]... [--file NAME]... [--remove PACKAGE]...\n"
    "                 [--grant]\n"
    "                          store a profile: library apps at least at the version the\n"
    "                          library holds, library files and folders for the sync\n"
    "                          folder, packages to remove; --grant: grant the runtime\n"
    "                          permissions at install (Android 6 and later)\n"
    "  profile delete NAME     delete a profile (asks unless --yes)\n"
    "  profile check NAME      a line per tablet: whether it matches, or what differs\n"
    "  profile apply NAME      install, uninstall and send what each tablet lacks; a tablet\n"
    "                          that matches gets nothing\n"
    "  inventory [--csv FILE]  each tablet's third-party packages with their version codes;\n"
    "                          --csv writes one row per tablet and one column per package\n"
    "                          to FILE (\"-\": standard output)\n"
    "\n"
    "Device work, screenshots, profile check and apply and the inventory go to every\n"
    "attached tablet unless --serial or --position choose some; a position that more\n"
    "than one tablet shows is refused (exit 2) with their serials. With carts in\n"
    "Config.ini's [CARTS], every cart is used unless --cart chooses some; --position\n"
    "NAME:N is place N of cart NAME, a bare N the local cart's.\n"
    "The library password is asked for without echo, or read from --password-file.\n"
    "Exit status: 0 when every task succeeded, 1 when any failed (an import that skipped\n"
    "entries, a library check that found a mismatch, a screen not saved, a profile check\n"
    "that found a tablet differing, an inventory that could not read a tablet), 2 for bad\n"
    "usage (also a shared position, a profile that is not there or cannot be created), a\n"
    "refused password or a library database that cannot be used.";

} // namespace

QString CliCommandName(TCliCommand command) {
    for (const TCommandInfo &info : Commands) {
        if (info.Command == command)
            return QString::fromLatin1(info.Name);
    }
    return QString();
}

bool ChoosesTablets(TCliCommand command) {
    return IsJobCommand(command) || command == TCliCommand::Screenshot ||
           command == TCliCommand::Profile || command == TCliCommand::Inventory;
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
    const QCommandLineOption appOption(
        QStringLiteral("app"),
        QStringLiteral("With \"profile create\": a library app the tablets must have."),
        QStringLiteral("APK_NAME"));
    const QCommandLineOption fileOption(
        QStringLiteral("file"),
        QStringLiteral("With \"profile create\": a library file or folder for the sync folder."),
        QStringLiteral("NAME"));
    const QCommandLineOption removeOption(
        QStringLiteral("remove"),
        QStringLiteral("With \"profile create\": a package the tablets must not have."),
        QStringLiteral("PACKAGE"));
    const QCommandLineOption grantOption(
        QStringLiteral("grant"),
        QStringLiteral("With \"profile create\": grant runtime permissions at install "
                       "(Android 6 and later)."));
    const QCommandLineOption csvOption(
        QStringLiteral("csv"),
        QStringLiteral("With \"inventory\": write the table as CSV to FILE (\"-\": standard "
                       "output)."),
        QStringLiteral("FILE"));
    parser.addOptions({versionOption, serialOption, positionOption, cartOption, yesOption,
                       jsonOption, passwordFileOption, programDirOption, repairOption, outOption,
                       appOption, fileOption, removeOption, grantOption, csvOption});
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
    if (options.Command == TCliCommand::Profile) {
        const QString part = positional.first();
        const TProfilePartInfo *partInfo = nullptr;
        for (const TProfilePartInfo &candidate : ProfileParts) {
            if (part == QLatin1String(candidate.Name))
                partInfo = &candidate;
        }
        if (!partInfo) {
            result.Error = QStringLiteral("\"profile\" lists, shows, creates, deletes, checks "
                                          "or applies, not \"%1\".")
                               .arg(part);
            return result;
        }
        options.Profile = partInfo->Part;
        if (partInfo->TakesName != (positional.size() == 2)) {
            result.Error =
                partInfo->TakesName
                    ? QStringLiteral("\"profile %1\" needs the profile's name.").arg(part)
                    : QStringLiteral("\"profile %1\" takes no name.").arg(part);
            return result;
        }
        options.ProfileName = positional.value(1);
        if ((!parser.values(serialOption).isEmpty() || !parser.values(positionOption).isEmpty()) &&
            options.Profile != TProfilePart::Check && options.Profile != TProfilePart::Apply) {
            result.Error = QStringLiteral("--serial and --position choose tablets for \"profile "
                                          "check\" and \"profile apply\", not \"profile %1\".")
                               .arg(part);
            return result;
        }
    }
    options.ProfileApps = parser.values(appOption);
    options.ProfileFiles = parser.values(fileOption);
    options.ProfileRemove = parser.values(removeOption);
    options.Grant = parser.isSet(grantOption);
    const bool creating =
        options.Command == TCliCommand::Profile && options.Profile == TProfilePart::Create;
    if (!creating && (parser.isSet(appOption) || parser.isSet(fileOption) ||
                      parser.isSet(removeOption) || options.Grant)) {
        result.Error = QStringLiteral("--app, --file, --remove and --grant go with \"profile "
                                      "create\" only.");
        return result;
    }
    if (creating) {
        if (options.ProfileApps.isEmpty() && options.ProfileFiles.isEmpty() &&
            options.ProfileRemove.isEmpty()) {
            result.Error = QStringLiteral("\"profile create\" needs at least one --app, --file "
                                          "or --remove.");
            return result;
        }
        const std::pair<const char *, const QStringList *> lists[] = {
            {"--app", &options.ProfileApps},
            {"--file", &options.ProfileFiles},
            {"--remove", &options.ProfileRemove}};
        for (const auto &[option, values] : lists) {
            for (qsizetype i = 0; i < values->size(); ++i) {
                const QString &value = values->at(i);
                if (value.isEmpty()) {
                    result.Error = QStringLiteral("%1 needs a name.").arg(QLatin1String(option));
                    return result;
                }
                if (values->indexOf(value) != i) {
                    result.Error =
                        QStringLiteral("%1 %2 is given twice.").arg(QLatin1String(option), value);
                    return result;
                }
            }
        }
    }
    if (parser.isSet(csvOption)) {
        options.CsvFile = parser.value(csvOption);
        if (options.Command != TCliCommand::Inventory) {
            result.Error = QStringLiteral("--csv goes with \"inventory\" only.");
            return result;
        }
        if (options.CsvFile.isEmpty()) {
            result.Error = QStringLiteral("--csv needs a file name (\"-\" for standard output).");
            return result;
        }
        if (options.CsvFile == QLatin1String("-") && parser.isSet(jsonOption)) {
            result.Error =
                QStringLiteral("--csv - and --json would both print on standard output.");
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

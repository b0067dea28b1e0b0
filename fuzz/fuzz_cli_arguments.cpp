// The command line of slatehub-cli: the input is its arguments, one a line.

#include "FuzzSupport.h"

#include "cli/CliOptions.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    FuzzInitQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    QStringList arguments = FuzzText(data, size).split(QLatin1Char('\n'));
    arguments.prepend(QStringLiteral("slatehub-cli"));
    const TCliParseResult result = ParseCliArguments(arguments);
    CliCommandName(result.Options.Command);
    IsJobCommand(result.Options.Command);
    return 0;
}

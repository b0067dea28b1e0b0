// Every parser of a tablet's or adb's answer over the same text: each must take any output
// a tablet or a broken adb could print.

#include "FuzzSupport.h"

#include "device/DeviceParse.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    FuzzInitQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString output = FuzzText(data, size);
    OutputLines(output);
    const QString answer = StripDaemonLines(output);
    FirstLine(answer);
    ParseBattery(answer);
    ParseStorage(answer);
    ParseAppList(answer);
    for (const QString &part : SplitDetailAnswers(answer)) {
        FirstLine(part);
        ParseBattery(part);
        ParseStorage(part);
    }
    OffersExecOut(FirstLine(answer));
    for (const QString &value : ParseProperties(answer))
        OffersExecOut(value);
    IsPng(output.toUtf8());
    AdbErrorLine(output);
    QString reason;
    JudgePackageAnswer(output, &reason);
    JudgePushAnswer(output, &reason);
    JudgeMkDirAnswer(output, &reason);
    JudgeQuietAnswer(output, &reason);
    ParsePushSummary(output);
    AdbWarningLine(output);
    ParseSplitTraits(answer);
    ParseCreatedSession(answer);
    JudgeSessionAnswer(answer, &reason);
    ParseInstalledSplits(answer);
    return 0;
}

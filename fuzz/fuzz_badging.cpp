// "aapt dump badging" of an APK someone handed in. The icon converter is a stand-in that
// answers by the path, so every outcome of a conversion is reached without touching files.

#include "FuzzSupport.h"

#include "store/AppBusiness.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    FuzzInitQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString report = FuzzText(data, size);
    ParseBadging(report);
    const auto convert = [](const QString &iconPath, const QString &) {
        switch (qHash(iconPath) % 3) {
        case 0:
            return TIconOutcome::Converted;
        case 1:
            return TIconOutcome::NotExtracted;
        default:
            return TIconOutcome::Unreadable;
        }
    };
    bool iconFailed = false;
    ReadBadging(report, convert, &iconFailed);
    return 0;
}

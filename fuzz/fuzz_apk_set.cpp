// The readers of a split APK set: 7z's listing of a container anyone can hand the library,
// the checks that refuse it before anything is extracted, split names, the badging of a split
// and a .xapk's manifest.

#include "FuzzSupport.h"

#include "store/ApkSet.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    FuzzInitQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = FuzzText(data, size);
    const TArchiveListing listing = ParseArchiveListing(text);
    QStringList apks;
    QList<TObbFile> obbs;
    SetRefusalText(CheckSetListing(listing, &apks, &obbs));
    for (const QString &line : text.split(u'\n')) {
        ClassifySplit(line);
        IsApkSetName(line);
        IsPlainPackageName(line);
    }
    ParseSplitBadging(text);
    XapkManifestPackage(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}

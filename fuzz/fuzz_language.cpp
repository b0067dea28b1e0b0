// A language file, as the catalogue reads it: its texts are looked up and filled with
// arguments the way the windows and jobs fill them.

#include "FuzzSupport.h"

#include "common/TavLanguage.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    FuzzInitQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzWriteScratch(QStringLiteral("Language_FZ.ini"), data, size);
    TTavLanguage language(FuzzScratchDir());
    language.SetLanguage(QStringLiteral("FZ"));
    const QStringList args = {QStringLiteral("emulator-5554"), QStringLiteral("3")};
    TTavLanguage::Format(language.MAIN_TITLE(), args);
    TTavLanguage::Format(language.SYSTEM_TASK_STATE_FINISHED(), args);
    TTavLanguage::Format(
        language.ReadText(QStringLiteral("SYSTEM"), QStringLiteral("TASK_STATE_FINISHED"), {}), {});
    return 0;
}

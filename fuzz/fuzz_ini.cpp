// Config.ini as the operator may have left it: every read the program makes of it, then a
// write, which reads the file too and must keep its other lines.

#include "FuzzSupport.h"

#include "common/Config.h"
#include "common/Ini.h"
#include "device/CartConfig.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    FuzzInitQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString path = FuzzWriteScratch(QStringLiteral("Config.ini"), data, size);
    TConfig config = TConfig::OfFile(path);
    config.ReadLanguage();
    config.ReadPathName();
    const QStringList ports = config.ReadUsbPorts();
    TConfig::RankOf(ports, 3);
    config.ReadString(QStringLiteral("SYSTEM"), QStringLiteral(""), QString());
    try {
        config.WriteLanguage(QStringLiteral("EN"));
    } catch (const TIniWriteError &) {
        // A file that cannot be written is a refusal, not a fault.
    }
    config.ReadLanguage();
    // Whatever [CARTS] holds, an address handed to ssh never reads as one of its options.
    for (const TCartEntry &cart : ReadCarts(path).Carts) {
        if (!IsCartName(cart.Name) || cart.Address.Host.startsWith(u'-') ||
            cart.Address.User.startsWith(u'-'))
            std::abort();
    }
    return 0;
}

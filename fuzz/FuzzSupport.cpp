#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

void FuzzInitQt(int *argc, char ***argv) {
    // Lives until exit: libFuzzer ends the run with exit().
    static QCoreApplication app(*argc, *argv);
}

QString FuzzText(const uint8_t *data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

QString FuzzScratchDir() {
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        auto made = std::make_unique<QTemporaryDir>();
        if (!made->isValid())
            std::abort(); // a target without its file would fuzz nothing
        return made;
    }();
    return dir->path() + QLatin1Char('/');
}

QString FuzzWriteScratch(const QString &name, const uint8_t *data, size_t size) {
    const QString path = FuzzScratchDir() + name;
    QFile file(path);
    const qint64 length = static_cast<qint64>(size);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char *>(data), length) != length)
        std::abort();
    return path;
}

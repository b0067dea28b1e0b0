// Draws the application icon for the desktop's menu: the title panel's mark on its blue, as
// PNG files of the given sizes. Run at build time: make-icon FOLDER SIZE...
// writes FOLDER/SIZExSIZE/apps/slatehub.png (the hicolor layout).

#include "ui/Artwork.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fputs("usage: make-icon FOLDER SIZE...\n", stderr);
        return 2;
    }
    for (qsizetype i = 2; i < args.size(); ++i) {
        bool ok = false;
        const int size = args.at(i).toInt(&ok);
        if (!ok || size <= 0 || size > 1024) {
            std::fprintf(stderr, "make-icon: bad size %s\n", qPrintable(args.at(i)));
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args.at(1)).arg(size);
        if (!QDir().mkpath(folder) || !Artwork::ApplicationIconPixmap(size).save(
                                          folder + QStringLiteral("/slatehub.png"), "PNG")) {
            std::fprintf(stderr, "make-icon: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}

#include <QCoreApplication>

#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    // The program's caches (thumbnails) go to the account's cache folder: never the
    // developer's own from a test.
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

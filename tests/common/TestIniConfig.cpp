#include "../support/ChildRun.h"
#include "../support/PrintQt.h"
#include "common/Config.h"
#include "common/Global.h"
#include "common/Ini.h"
#include "common/SmallFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <vector>

namespace {

QStringList diagnostics;
void RecordDiagnostic(QtMsgType, const QMessageLogContext &, const QString &text) {
    diagnostics.append(text);
}

void WriteBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray ReadBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Utf16LeWithBom(const QString &text) {
    QStringEncoder encoder(QStringConverter::Utf16LE);
    return QByteArray("\xFF\xFE", 2) + QByteArray(encoder.encode(text));
}

const char *const Sample = "; settings written by hand\n"
                           "[System]\n"
                           "Language = \"EN\"  \n"
                           "Quoted='single'\n"
                           "Empty=\n"
                           "Blank=   \n"
                           "QuotedEmpty=\"\"\n"
                           "Inner = a \"b\" c\n"
                           "OnlyOpen=\"abc\n"
                           "Mixed=\"abc'\n"
                           "Padded =   x  y   \n"
                           "  Indented=yes\n"
                           "Equals=a=b\n"
                           ";Commented=no\n"
                           "no equals sign here\n"
                           "Name=中文名称\n"
                           "\n"
                           "[ Other ]\n"
                           "Key=1\n";

// What may stand where a small file is expected, each made in dir under name.
struct TPlace {
    const char *name;
    std::function<void(const QString &path)> make;
};

std::vector<TPlace> RefusedPlaces(const QString &dir) {
    return {
        {"FIFO", [](const QString &path) { ASSERT_EQ(mkfifo(qPrintable(path), 0600), 0); }},
        {"link to a FIFO",
         [dir](const QString &path) {
             const QString fifo = dir + QStringLiteral("/target-fifo");
             ASSERT_EQ(mkfifo(qPrintable(fifo), 0600), 0);
             ASSERT_TRUE(QFile::link(fifo, path));
         }},
        {"link to /dev/zero",
         [](const QString &path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); }},
        {"folder", [](const QString &path) { ASSERT_TRUE(QDir().mkpath(path)); }},
        {"one byte over the cap",
         [](const QString &path) {
             QByteArray bytes = "[SYSTEM]\nLANGUAGE=EN\n;";
             bytes += QByteArray(SmallFileMaxBytes + 1 - bytes.size(), 'x');
             WriteBytes(path, bytes);
         }},
    };
}

} // namespace

TEST(SmallFile, ReadsOnlyRegularFilesUnderTheCap) {
    QTemporaryDir dir;
    const QString regular = dir.filePath(QStringLiteral("regular"));
    WriteBytes(regular, "abc");
    const QString atCap = dir.filePath(QStringLiteral("at-cap"));
    WriteBytes(atCap, QByteArray(SmallFileMaxBytes, 'x'));
    ASSERT_TRUE(QFile::link(regular, dir.filePath(QStringLiteral("link"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("none")),
                            dir.filePath(QStringLiteral("dangling"))));
    struct TCase {
        QString path;
        TSmallFileStatus status;
        qsizetype size;
    };
    const std::vector<TCase> cases = {
        {regular, TSmallFileStatus::Read, 3},
        {dir.filePath(QStringLiteral("link")), TSmallFileStatus::Read, 3},
        {atCap, TSmallFileStatus::Read, SmallFileMaxBytes},
        {dir.filePath(QStringLiteral("none")), TSmallFileStatus::Missing, 0},
        {dir.filePath(QStringLiteral("dangling")), TSmallFileStatus::Missing, 0},
        {QStringLiteral("/dev/null"), TSmallFileStatus::NotRegular, 0},
    };
    for (const TCase &c : cases) {
        const TSmallFile file = ReadSmallFile(c.path);
        EXPECT_EQ(file.Status, c.status) << qPrintable(c.path);
        EXPECT_EQ(file.Bytes.size(), c.size) << qPrintable(c.path);
        EXPECT_EQ(file.Error.isEmpty(), c.status == TSmallFileStatus::Read) << qPrintable(c.path);
    }
    // A regular file that tells no size (procfs) is read all the same, and a cap cuts it.
    const TSmallFile status = ReadSmallFile(QStringLiteral("/proc/self/status"));
    EXPECT_EQ(status.Status, TSmallFileStatus::Read);
    EXPECT_TRUE(status.Bytes.contains("Pid:"));
    EXPECT_EQ(ReadSmallFile(QStringLiteral("/proc/self/status"), 16).Status,
              TSmallFileStatus::TooLarge);

    for (const TPlace &place : RefusedPlaces(dir.path())) {
        SCOPED_TRACE(place.name);
        const QString path = dir.filePath(QStringLiteral("refused"));
        place.make(path);
        const TChildEnd end = RunInChild([&] {
            const TSmallFile file = ReadSmallFile(path);
            return (file.Status == TSmallFileStatus::NotRegular ||
                    file.Status == TSmallFileStatus::TooLarge) &&
                   file.Bytes.isEmpty() && !file.Error.isEmpty();
        });
        EXPECT_EQ(end, TChildEnd::Passed) << ToString(end);
        QFile::remove(path);
        QDir(path).removeRecursively();
        QFile::remove(dir.filePath(QStringLiteral("target-fifo")));
    }
}

// Config.ini or a language file in such a place gives the defaults with one diagnostic that
// names the file, and is never replaced by a write.
TEST(Ini, RefusedFilesGiveTheDefaultsAndAreNotWritten) {
    QTemporaryDir dir;
    for (const TPlace &place : RefusedPlaces(dir.path())) {
        SCOPED_TRACE(place.name);
        const QString path = dir.filePath(QStringLiteral("Config.ini"));
        place.make(path);
        const QFileInfo before(path);
        const TChildEnd end = RunInChild([&] {
            diagnostics.clear();
            const QtMessageHandler former = qInstallMessageHandler(RecordDiagnostic);
            const TConfig config = TConfig::OfFile(path);
            bool ok = config.ReadLanguage() == QStringLiteral("CN") &&
                      config.ReadPathName() == QStringLiteral("syncfile");
            qInstallMessageHandler(former);
            ok = ok && diagnostics.size() == 1 && diagnostics[0].contains(path) &&
                 diagnostics[0].contains(QStringLiteral("defaults"));
            try {
                TConfig::OfFile(path).WriteLanguage(QStringLiteral("EN"));
                return false;
            } catch (const TIniWriteError &) {
            }
            return ok;
        });
        EXPECT_EQ(end, TChildEnd::Passed) << ToString(end);
        const QFileInfo after(path);
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.isFile(), before.isFile());
        EXPECT_EQ(after.size(), before.size());
        QFile::remove(path);
        QDir(path).removeRecursively();
        QFile::remove(dir.filePath(QStringLiteral("target-fifo")));
    }

    // A link to a regular file is read and written through.
    const QString target = dir.filePath(QStringLiteral("real.ini"));
    WriteBytes(target, "[SYSTEM]\nLANGUAGE=EN\n");
    const QString link = dir.filePath(QStringLiteral("Config.ini"));
    ASSERT_TRUE(QFile::link(target, link));
    TConfig config = TConfig::OfFile(link);
    EXPECT_EQ(config.ReadLanguage(), QStringLiteral("EN"));
    config.WriteLanguage(QStringLiteral("CN"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadBytes(target), "[SYSTEM]\nLANGUAGE=CN\n");
}

TEST(Ini, ReadSemantics) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Sample.ini"));
    WriteBytes(file, Sample);
    const QString dflt = QStringLiteral("<default>");
    struct TCase {
        const char *section, *key, *value;
    };
    const std::vector<TCase> cases = {
        {"SYSTEM", "LANGUAGE", "EN"}, // names without regard to case, quotes removed
        {"system", "language", "EN"},
        {"System", "Quoted", "single"},
        {"System", "Empty", ""}, // present but empty: not the default
        {"System", "Blank", ""},
        {"System", "QuotedEmpty", ""},
        {"System", "Inner", "a \"b\" c"}, // only a pair around the whole value goes
        {"System", "OnlyOpen", "\"abc"},
        {"System", "Mixed", "\"abc'"},
        {"System", "Padded", "x  y"},
        {"System", "Indented", "yes"},
        {"System", "Equals", "a=b"},
        {"System", "Commented", "<default>"},
        {"System", "no equals sign here", "<default>"},
        {"System", "Name", "中文名称"},
        {"System", "Key", "<default>"}, // belongs to another section
        {"OTHER", "key", "1"},
        {"Missing", "Key", "<default>"},
        {"System", "Missing", "<default>"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(IniReadString(file, QString::fromUtf8(c.section), QString::fromUtf8(c.key), dflt),
                  QString::fromUtf8(c.value));
    }
    EXPECT_EQ(IniReadString(dir.filePath(QStringLiteral("none.ini")), QStringLiteral("System"),
                            QStringLiteral("Language"), dflt),
              dflt);
}

TEST(Ini, EncodingsLineEndsAndLength) {
    QTemporaryDir dir;
    const QString text = QStringLiteral("[MAIN]\r\nTITLE=平板管理\r\nLAST=end");
    const std::vector<std::pair<const char *, QByteArray>> files = {
        {"utf8.ini", text.toUtf8()},
        {"utf8bom.ini", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"utf16le.ini", Utf16LeWithBom(text)},
    };
    for (const auto &[name, bytes] : files) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        WriteBytes(path, bytes);
        EXPECT_EQ(IniReadString(path, QStringLiteral("main"), QStringLiteral("title"), QString()),
                  QStringLiteral("平板管理"));
        EXPECT_EQ(IniReadString(path, QStringLiteral("MAIN"), QStringLiteral("LAST"), QString()),
                  QStringLiteral("end"));
    }

    const QString path = dir.filePath(QStringLiteral("long.ini"));
    WriteBytes(path, "[S]\nK=" + QByteArray(3000, 'x') + "\nJ=\"" + QByteArray(2047, 'y') + "\"\n");
    EXPECT_EQ(IniReadString(path, QStringLiteral("S"), QStringLiteral("K"), QString()).size(),
              IniMaxValueLength);
    EXPECT_EQ(IniReadString(path, QStringLiteral("S"), QStringLiteral("J"), QString()),
              QString(2047, u'y'));
}

TEST(Ini, WriteKeepsEveryOtherLine) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Config.ini"));
    WriteBytes(file, "; comment at the top\n"
                     "[SYSTEM]\n"
                     "  language = CN ; old\n"
                     "PATH_NAME=sync\n"
                     "\n"
                     "; usb order\n"
                     "[USB]\n"
                     "usb1=3\n");

    IniWriteString(file, QStringLiteral("system"), QStringLiteral("LANGUAGE"),
                   QStringLiteral("EN"));
    IniWriteString(file, QStringLiteral("SYSTEM"), QStringLiteral("THEME"), QStringLiteral("dark"));
    IniWriteString(file, QStringLiteral("USB"), QStringLiteral("usb2"), QStringLiteral(""));
    IniWriteString(file, QStringLiteral("NEW"), QStringLiteral("Key"), QStringLiteral("v"));
    EXPECT_EQ(ReadBytes(file), "; comment at the top\n"
                               "[SYSTEM]\n"
                               "  language =EN\n"
                               "PATH_NAME=sync\n"
                               "THEME=dark\n"
                               "\n"
                               "; usb order\n"
                               "[USB]\n"
                               "usb1=3\n"
                               "usb2=\n"
                               "\n"
                               "[NEW]\n"
                               "Key=v\n");
    EXPECT_EQ(IniReadString(file, QStringLiteral("SYSTEM"), QStringLiteral("LANGUAGE"), QString()),
              QStringLiteral("EN"));
    EXPECT_EQ(
        IniReadString(file, QStringLiteral("USB"), QStringLiteral("usb2"), QStringLiteral("-")),
        QString());
}

TEST(Ini, WriteCreatesFileAndKeepsLineEndsAndBom) {
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("fresh.ini"));
    IniWriteString(fresh, QStringLiteral("SYSTEM"), QStringLiteral("LANGUAGE"),
                   QStringLiteral("CN"));
    EXPECT_EQ(ReadBytes(fresh), "[SYSTEM]\nLANGUAGE=CN\n");

    const QString crlf = dir.filePath(QStringLiteral("crlf.ini"));
    WriteBytes(crlf, "\xEF\xBB\xBF[A]\r\nx=1\r\n");
    IniWriteString(crlf, QStringLiteral("A"), QStringLiteral("y"), QStringLiteral("名"));
    EXPECT_EQ(ReadBytes(crlf),
              QByteArray("\xEF\xBB\xBF[A]\r\nx=1\r\ny=") + QStringLiteral("名").toUtf8() + "\r\n");

    // A UTF-16 file is written back as UTF-8 with all its lines.
    const QString wide = dir.filePath(QStringLiteral("wide.ini"));
    WriteBytes(wide, Utf16LeWithBom(QStringLiteral("[MAIN]\r\nTITLE=平板\r\n")));
    IniWriteString(wide, QStringLiteral("MAIN"), QStringLiteral("HINT"), QStringLiteral("提示"));
    EXPECT_EQ(ReadBytes(wide), QStringLiteral("[MAIN]\r\nTITLE=平板\r\nHINT=提示\r\n").toUtf8());
}

TEST(Ini, FailedWriteThrowsAndKeepsTheFile) {
    QTemporaryDir dir;
    WriteBytes(dir.filePath(QStringLiteral("plain")), "x");
    const QString impossible = dir.filePath(QStringLiteral("plain/Config.ini"));
    try {
        IniWriteString(impossible, QStringLiteral("SYSTEM"), QStringLiteral("LANGUAGE"),
                       QStringLiteral("EN"));
        ADD_FAILURE() << "no exception";
    } catch (const TIniWriteError &error) {
        EXPECT_EQ(QString::fromStdString(error.what()),
                  QStringLiteral("Unable to write to ") + impossible);
        EXPECT_EQ(error.FileName(), impossible);
    }

    // A line break would smuggle lines of its own into the file.
    const QString file = dir.filePath(QStringLiteral("Config.ini"));
    WriteBytes(file, "[SYSTEM]\nLANGUAGE=CN\n");
    EXPECT_THROW(IniWriteString(file, QStringLiteral("SYSTEM"), QStringLiteral("LANGUAGE"),
                                QStringLiteral("EN\n[USB]\nusb1=9")),
                 TIniWriteError);
    EXPECT_THROW(
        IniWriteString(file, QStringLiteral("SYSTEM"), QStringLiteral("A=B"), QStringLiteral("x")),
        TIniWriteError);
    EXPECT_EQ(ReadBytes(file), "[SYSTEM]\nLANGUAGE=CN\n");
}

TEST(Config, FirstStartAndLanguage) {
    QTemporaryDir dir;
    const QString programDir = dir.path() + QLatin1Char('/');
    TConfig config(programDir);
    EXPECT_EQ(config.FileName(), programDir + QStringLiteral("Config.ini"));
    EXPECT_EQ(config.ReadLanguage(), QStringLiteral("CN"));
    EXPECT_EQ(config.ReadPathName(), QStringLiteral("syncfile"));
    EXPECT_TRUE(config.ReadUsbPorts().isEmpty());
    EXPECT_FALSE(QFile::exists(config.FileName()));

    config.WriteLanguage(config.ReadLanguage());
    EXPECT_EQ(ReadBytes(config.FileName()), "[SYSTEM]\nLANGUAGE=CN\n");
    config.WriteLanguage(QStringLiteral("en"));
    EXPECT_EQ(config.ReadLanguage(), QStringLiteral("en")); // used as it stands
    EXPECT_EQ(ReadBytes(config.FileName()), "[SYSTEM]\nLANGUAGE=en\n");

    TConfig unwritable(programDir + QStringLiteral("Config.ini/"));
    EXPECT_THROW(unwritable.WriteLanguage(QStringLiteral("EN")), TIniWriteError);
}

TEST(Config, PathName) {
    QTemporaryDir dir;
    const QString programDir = dir.path() + QLatin1Char('/');
    const struct {
        const char *line;
        const char *name;
        bool refused; // the default stands, with a diagnostic line that says why
    } cases[] = {
        {"PATH_NAME=   \n", "syncfile", false},
        {"PATH_NAME=\n", "syncfile", false},
        {"path_name =  share  \n", "share", false},
        {"OTHER=1\n", "syncfile", false},
        // Anything but one plain folder name would make recycle empty another folder.
        {"PATH_NAME=.\n", "syncfile", true},
        {"PATH_NAME=..\n", "syncfile", true},
        {"PATH_NAME=a/b\n", "syncfile", true},
        {"PATH_NAME=../x\n", "syncfile", true},
        {"PATH_NAME=a b\n", "syncfile", true},
        {"PATH_NAME=x'$(reboot)\n", "syncfile", true},
        {"PATH_NAME=x*\n", "syncfile", true},
        {"PATH_NAME=a\\b\n", "syncfile", true},
        {"PATH_NAME=.share_2-b\n", ".share_2-b", false},
        {"PATH_NAME=\xe5\x90\x8c\xe6\xad\xa5\n", "\xe5\x90\x8c\xe6\xad\xa5", false},
    };
    for (const auto &c : cases) {
        WriteBytes(programDir + QStringLiteral("Config.ini"), QByteArray("[SYSTEM]\n") + c.line);
        diagnostics.clear();
        const QtMessageHandler former = qInstallMessageHandler(RecordDiagnostic);
        EXPECT_EQ(TConfig(programDir).ReadPathName(), QString::fromUtf8(c.name)) << c.line;
        qInstallMessageHandler(former);
        EXPECT_EQ(diagnostics.size(), c.refused ? 1 : 0) << c.line;
        EXPECT_TRUE(!c.refused || diagnostics.value(0).contains(QStringLiteral("PATH_NAME")))
            << c.line;
    }
}

TEST(Config, UsbPortRanks) {
    QTemporaryDir dir;
    const QString programDir = dir.path() + QLatin1Char('/');
    struct TCase {
        const char *section;
        std::vector<std::pair<int, int>> ranks; // number, rank
    };
    const std::vector<TCase> cases = {
        {"usb1=\nusb2=3\nusb3=1\n", {{3, 1}, {1, 2}, {2, 0}, {0, 0}}},
        {"usb1=  4  \n", {{4, 1}, {1, 0}}},
        {"usb1=03\nusb2=5\n", {{3, 0}, {5, 2}}},
        {"USB1=7\nusb2=x\nusb3=8\n", {{7, 1}, {8, 3}}},
        {"usb1=1\nusb2=2\nusb3=3\nusb4=4\nusb5=5\nusb6=6\n", {{5, 5}, {6, 0}}},
        {"usb2=2\nusb1=1\n", {{1, 1}, {2, 2}}}, // key order, not line order
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.section);
        WriteBytes(programDir + QStringLiteral("Config.ini"), QByteArray("[USB]\n") + c.section);
        const QStringList ports = TConfig(programDir).ReadUsbPorts();
        for (const auto &[number, rank] : c.ranks)
            EXPECT_EQ(TConfig::RankOf(ports, number), rank) << number;
    }
}

TEST(Config, UsbPortsOfAnotherSectionAndWholeSections) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Config.ini"));
    WriteBytes(path, "\xEF\xBB\xBF[USB]\r\nusb1=1\r\n[usb2]\r\nusb1=\r\nusb2= 3-1 \r\nusb4=x\r\n"
                     "[PLACES]\r\n1-2.3.4 = 17\r\n;1-1=2\r\nno line\r\n = \"9\" \r\n"
                     "1-2.3.4=18\r\n[Other]\r\na=b\r\n[places]\r\nlate=1\r\n");
    const TConfig config = TConfig::OfFile(path);
    QStringList keys{QStringLiteral("stale")};
    EXPECT_EQ(config.ReadUsbPorts(QStringLiteral("USB2"), &keys),
              (QStringList{QStringLiteral("3-1"), QStringLiteral("x")}));
    EXPECT_EQ(keys, (QStringList{QStringLiteral("usb2"), QStringLiteral("usb4")}));
    EXPECT_EQ(config.ReadUsbPorts(), QStringList{QStringLiteral("1")});
    // Every entry of the first section of the name, in file order; a key written twice comes
    // twice, an empty key comes too.
    using TEntries = QList<QPair<QString, QString>>;
    EXPECT_EQ(config.ReadSection(QStringLiteral("places")),
              (TEntries{{QStringLiteral("1-2.3.4"), QStringLiteral("17")},
                        {QStringLiteral(""), QStringLiteral("9")},
                        {QStringLiteral("1-2.3.4"), QStringLiteral("18")}}));
    EXPECT_TRUE(config.ReadSection(QStringLiteral("missing")).isEmpty());
    EXPECT_TRUE(
        IniReadSection(dir.filePath(QStringLiteral("none.ini")), QStringLiteral("USB")).isEmpty());
    WriteBytes(path, Utf16LeWithBom(QStringLiteral("[USB]\r\nusb1=3-1\r\n")));
    EXPECT_EQ(config.ReadSection(QStringLiteral("USB")),
              (TEntries{{QStringLiteral("usb1"), QStringLiteral("3-1")}}));
}

TEST(Config, SyncFoldersFollowThePathName) {
    const QString former = SyncName;
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"", "syncfile"}, {"   ", "syncfile"}, {" share ", "share"}, {"同步", "同步"}};
    for (const auto &[pathName, name] : cases) {
        SetSyncName(QString::fromUtf8(pathName));
        const QString expected = QString::fromUtf8(name);
        EXPECT_EQ(SyncName, expected);
        EXPECT_EQ(SyncDir, expected + QStringLiteral("/"));
        EXPECT_EQ(SyncAppDir, expected + QStringLiteral("/app/"));
        EXPECT_EQ(SyncFileDir, expected + QStringLiteral("/file/"));
    }
    SetSyncName(former);
}
